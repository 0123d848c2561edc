// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "cconfigreader.h"

/// The mark that the daemon leaves when its own shutdown sequence halts the host: when the shutdown bytes went
/// to the board, and the daemon's RestartOnMains and Sleep, as a small settings file read back with the
/// daemon's own parser. The one on /run is for the host's last shutdown stage (still there when it runs, gone
/// at the next boot); a second one on disk tells the daemon of the next boot that its own halt came before.
class HaltMark {
public:
    /// No path: write() and clear() do nothing (the rehearsal, the benchmarks).
    HaltMark() = default;

    /// The file to write; "" for none.
    void setPath(std::string path) { Path = std::move(path); }
    const std::string& path() const { return Path; }

    /// Writes the mark (through a temporary file and a rename, so the last stage never reads half of it):
    /// sentAt, seconds on the boot clock, and the values of RestartOnMains and Sleep in settings. A mark
    /// that cannot be written gives one line on standard error; the shutdown goes on.
    void write(double sentAt, const VarMap& settings) const;
    /// Adds the keys of note to the mark that is there (read back, extended, written whole through a temporary
    /// file and a rename, each synced to disk before it returns): the last stage's note for the next boot.
    /// 0, or the OS error (ENOENT: no mark to add to; EPERM: a folder that others may change, said on
    /// standard error).
    int amend(const VarMap& note) const;
    /// Removes the mark (mains came back before the host went down, or the next boot has taken it).
    void clear() const;
    /// Whether the file is there.
    bool exists() const;

    /// The mark's table as the daemon wrote it; empty when the file is missing or cannot be read.
    static VarMap read(const std::string& path);

private:
    // Writes text as the mark, through a temporary file and a rename; durable: synced to disk, the folder
    // too. 0, the OS error, or -1 for a folder that is not root's alone (said on standard error).
    int writeText(const std::string& text, bool durable) const;

    std::string Path;
};

/// The mark's keys beside RestartOnMains and Sleep: when the shutdown bytes were sent, in seconds on the boot clock.
constexpr const char* HaltMarkSentAtKey = "ShutdownBytesSentAt";

/// The last stage's note in the kept mark, key and value: its time ran out before it could restart the
/// host, which powered off (still on battery, or on mains before RestartOnMains was over). The next boot
/// came later, by hand or by the board, and is no restart on mains.
constexpr const char* HaltMarkNoteKey = "LastStage";
constexpr const char* HaltMarkPoweredOff = "poweroff";

/// Seconds on the boot clock (CLOCK_BOOTTIME): the clock that the daemon and the last stage share, which
/// no clock setting moves and which goes on in suspend.
double bootClockSeconds();
