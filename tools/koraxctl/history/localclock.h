// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "logline.h"

namespace koraxctl {

/// Turns the log's wall-clock stamps into real seconds in the host's local time (TZ honoured), as mktime
/// does, and back into ISO 8601 text with the offset.
class LocalClock {
public:
    /// What a stamp reads as.
    struct Reading {
        bool exists = false;     ///< false for a wall-clock time that local time skips (spring forward)
        bool ambiguous = false;  ///< a time in the hour that the end of summer time repeats
        std::time_t time = 0;
    };

    /// The instant of stamp. In a repeated hour both readings are real: the earlier one that does not go
    /// back from previous is taken (so a run of lines through the repeated hour stays in order), else the
    /// later one. previous < 0 means no line before.
    Reading toTime(const LogStamp& stamp, std::time_t previous);

    /// "YYYY-MM-DDTHH:MM:SS+HH:MM" in local time.
    static std::string iso(std::time_t time);
    /// The same into text (at least 26 bytes), without a string.
    static void iso(std::time_t time, char* text, std::size_t size);
    /// The same for instants that come mostly in order, many to a day (a long list's): local time is asked
    /// once per plain day (one whose offset does not change), the fields of the rest worked out from it.
    void isoInOrder(std::time_t time, char* text, std::size_t size);
    /// "YYYY-MM-DD HH:MM:SS +HHMM" in local time, for people.
    static std::string shown(std::time_t time);

private:
    // The one writer of the ISO text, from local time's fields.
    static void isoOf(const std::tm& tm, char* text, std::size_t size);
    void learnIsoDay(std::time_t time);

    bool IsoPlain = false;
    std::time_t IsoDayStart = 0;
    std::tm IsoDay{};  ///< local time at IsoDayStart, 00:00:00 of a plain day

    // The day last worked out: lines of one day share it, and mktime is the costly part of a line.
    bool CacheValid = false;
    int CacheYear = 0, CacheMonth = 0, CacheDay = 0;
    std::time_t CacheStart = 0;  ///< the instant of 00:00:00 on a plain day (no change of offset in it)
};

}  // namespace koraxctl
