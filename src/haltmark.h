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
    /// Removes the mark (mains came back before the host went down, or the next boot has taken it).
    void clear() const;
    /// Whether the file is there.
    bool exists() const;

    /// The mark's table as the daemon wrote it; empty when the file is missing or cannot be read.
    static VarMap read(const std::string& path);

private:
    std::string Path;
};

/// The mark's keys beside RestartOnMains and Sleep: when the shutdown bytes were sent, in seconds on the boot clock.
constexpr const char* HaltMarkSentAtKey = "ShutdownBytesSentAt";

/// Seconds on the boot clock (CLOCK_BOOTTIME): the clock that the daemon and the last stage share, which
/// no clock setting moves and which goes on in suspend.
double bootClockSeconds();
