// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "cconfigreader.h"
#include "cmonitor.h"

/// The seconds that systemd-shutdown gives its hooks, this stage among them, from their start to the
/// power-off: DEFAULT_TIMEOUT_USEC, compiled into systemd (90 s in Debian 12's systemd 252). Neither
/// DefaultTimeoutStopSec nor the kernel's command line changes it (docs/laststage.md).
constexpr double LastStageTimeLimit = 90;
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
    /// Whether latestRestart() fits in LastStageTimeLimit: the stage itself begins some seconds after the
    /// bytes, so what fits counted from them fits counted from the stage's start.
    bool fitsTimeLimit() const { return latestRestart() <= LastStageTimeLimit; }

    /// Polls the board through monitor, pausing with pause(seconds) and reading the boot clock with now(),
    /// until primary power is present at or after bytesSentAt() + restartDelay(); a board that does not
    /// answer counts as battery only. Says once on console what it waits for. Returns LeaveAlone at once
    /// unless wanted(). Returns only when it is time to reboot: otherwise it waits for as long as the host
    /// stays up (the board cutting power, or systemd giving up on its hooks, ends it).
    Outcome run(CMonitor& monitor, const std::function<double()>& now, const std::function<void(unsigned)>& pause,
                std::FILE* console) const;

private:
    bool Halting;
    bool Marked;
    bool Enabled;
    double Delay;
    double SentAt;
    unsigned Period;
};
