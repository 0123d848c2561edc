// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

namespace koraxctl {

/// The wall-clock time of a log line's 20-character stamp "HH:MM:SS YYYY-MM-DD ", as written.
struct LogStamp {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

/// One line of the daemon's log, read without its line feed.
struct LogLine {
    enum class Kind { State, Dated, Bad };
    Kind kind = Kind::Bad;
    LogStamp stamp;
    bool PRI_POW = false, SEC_POW = false, BAT_LOW = false;  ///< a state line's conditions
    std::string message;                                     ///< a dated entry's message
    const char* problem = "";                                ///< why a line is Bad, for a person
};

/// The message of the dated entry that the shutdown sequence writes.
constexpr const char* ShutdownMessage = "KORAX shutdown has started";


/// Reads one line (bytes up to, not including, its line feed) as a state line or a dated entry; anything
/// else is Bad with a problem. Never reads past size; any bytes at all are allowed.
LogLine parseLogLine(const char* data, std::size_t size);

}  // namespace koraxctl
