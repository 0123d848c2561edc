// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "cconfigreader.h"
#include "cmonitor.h"

/// The file system work of the last stage's note, passed in as its clock is: the stage links
/// platform/hostremount.h's, tests a record of their own.
struct StageRemount {
    /// Makes the file system that holds the folder writable: 0, or the OS error; the flag says whether it
    /// was read-only and was remounted.
    std::function<int(const std::string& folder, bool& remounted)> writable;
    /// Makes it read-only again: 0, or the OS error.
    std::function<int(const std::string& folder)> readOnly;
};

/// Seconds that systemd-shutdown gives its hooks before it goes on with the power-off: its built-in 90 s,
/// whatever DefaultTimeoutStopSec says (systemd 252's systemd-shutdown passes the constant).
constexpr double ShutdownHookSeconds = 90;
/// How long before that the stage gives up, so that its note is written while it may still write: the
/// remount, the write and its sync, the remount back, on a slow SD card.
constexpr double NoteMarginSeconds = 10;
/// The seconds that systemd-shutdown gives its hooks, this stage among them, from their start to the
/// power-off: DEFAULT_TIMEOUT_USEC, compiled into systemd (90 s in Debian 12's systemd 252). Neither
/// DefaultTimeoutStopSec nor the kernel's command line changes it (docs/laststage.md).
constexpr double LastStageTimeLimit = ShutdownHookSeconds;
/// How long the stage waits for mains at most: it gives up NoteMarginSeconds before that limit.
constexpr double LastStageWait = ShutdownHookSeconds - NoteMarginSeconds;
/// What a restart needs within that time beyond RestartOnMains and one poll: the pause rounded up to whole
/// seconds, a poll of a slow or silent board, and reboot(2) itself.
constexpr double LastStageMargin = 5;

/// The host's last shutdown stage after a halt by the daemon: polls the board and decides between letting
/// the host power off and restarting it on mains. The clock, the pause and the console are passed in, and
/// the outcome is returned, so that the decision runs in tests without anything being halted or rebooted.
class LastStage {
public:
    /// What the caller does once run() returns.
    enum class Outcome {
        LeaveAlone,  ///< let the host go down as it was asked to (not the daemon's halt, or not wanted)
        Reboot,      ///< primary power is back and the delay after the shutdown bytes has passed
        PowerOff,    ///< its time ran out first: leave the note for the next boot, then let the host power off
    };

    /// mark: the halt mark's table (empty: there was none); verb: what systemd-shutdown passes its hooks
    /// ("poweroff", "halt", "reboot", "kexec").
    LastStage(VarMap mark, std::string verb);

    /// Whether there is anything to wait for: a halt or power-off, after the daemon's own shutdown
    /// sequence, with RestartOnMains set.
    bool wanted() const;
    /// RestartOnMains of the mark: the least time from the shutdown bytes to the restart, in seconds.
    double restartDelay() const { return Delay; }
    /// The pause between polls, in seconds: atoi of Sleep, at least 1.
    unsigned pollPeriod() const { return Period; }
    /// The boot clock's time of the shutdown bytes, in seconds.
    double bytesSentAt() const { return SentAt; }
    /// How long after the shutdown bytes the stage may take to restart a host whose mains is back when
    /// RestartOnMains has passed: that delay (at least 0), one poll period and LastStageMargin. NaN for a
    /// delay of NaN, which never restarts.
    double latestRestart() const;
    /// Whether latestRestart() fits in LastStageWait: the stage itself begins some seconds after the bytes,
    /// so what fits counted from them fits counted from the stage's start.
    bool fitsTimeLimit() const { return latestRestart() <= LastStageWait; }
    /// The boot clock's time at which run() stops waiting with PowerOff, a little before systemd-shutdown
    /// stops waiting for it; never (infinity) unless set.
    void setGiveUpAt(double at) { GiveUpAt = at; }
    double giveUpAt() const { return GiveUpAt; }

    /// Polls the board through monitor, pausing with pause(seconds) and reading the boot clock with now(),
    /// until primary power is present at or after bytesSentAt() + restartDelay() (Reboot), or until
    /// giveUpAt() (PowerOff, said on console); a board that does not answer counts as battery only. Says
    /// once on console what it waits for. Returns LeaveAlone at once unless wanted(). Without giveUpAt() it
    /// waits for as long as the host stays up (the board cutting power, or systemd giving up on its hooks,
    /// ends it).
    Outcome run(CMonitor& monitor, const std::function<double()>& now, const std::function<void(unsigned)>& pause,
                std::FILE* console) const;

    /// After PowerOff: adds the note HaltMarkNoteKey=HaltMarkPoweredOff to the kept mark at keptPath, the
    /// file system that holds it made writable through remount for the write and read-only again after it,
    /// so that the next boot's daemon does not take that boot for a restart on mains. Only to a kept mark of
    /// this halt (the same time of the bytes). Says on console what it did, or why it could not. Returns
    /// whether the note is on disk.
    bool leaveNote(const std::string& keptPath, const StageRemount& remount, const std::function<double()>& now,
                   std::FILE* console) const;

private:
    bool Halting;
    bool Marked;
    bool Enabled;
    double Delay;
    double SentAt;
    unsigned Period;
    double GiveUpAt = std::numeric_limits<double>::infinity();
};
