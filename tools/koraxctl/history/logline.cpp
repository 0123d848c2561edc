// SPDX-License-Identifier: MIT
// The two line forms of the daemon's log: a state line is the stamp and the names of the conditions
// present, each followed by a space, in the order PRI_POW, SEC_POW, BAT_LOW; a dated entry is the stamp, one
// more space and a message.
#include "logline.h"

#include <cstring>

namespace koraxctl {

namespace {

constexpr std::size_t StampLength = 20;

// Two or four decimal digits at data, into value; false when any is not a digit.
bool digits(const char* data, int count, int& value)
{
    value = 0;
    for (int i = 0; i < count; ++i) {
        const char c = data[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

int daysIn(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// "HH:MM:SS YYYY-MM-DD " as strftime "%T %F " writes it; the fields must be a real date and time.
const char* parseStamp(const char* s, LogStamp& stamp)
{
    if (s[2] != ':' || s[5] != ':' || s[8] != ' ' || s[13] != '-' || s[16] != '-' || s[19] != ' ')
        return "no time stamp (HH:MM:SS YYYY-MM-DD)";
    if (!digits(s, 2, stamp.hour) || !digits(s + 3, 2, stamp.minute) || !digits(s + 6, 2, stamp.second) ||
        !digits(s + 9, 4, stamp.year) || !digits(s + 14, 2, stamp.month) || !digits(s + 17, 2, stamp.day))
        return "no time stamp (HH:MM:SS YYYY-MM-DD)";
    // 60 is a leap second, which strftime can print.
    if (stamp.hour > 23 || stamp.minute > 59 || stamp.second > 60 || stamp.month < 1 || stamp.month > 12 ||
        stamp.day < 1 || stamp.day > daysIn(stamp.year, stamp.month))
        return "a time stamp that is no real date and time";
    return nullptr;
}

bool startsWith(const char* data, std::size_t size, const char* word, std::size_t length)
{
    return size >= length && std::memcmp(data, word, length) == 0;
}

}  // namespace

LogLine parseLogLine(const char* data, std::size_t size)
{
    LogLine line;
    if (std::memchr(data, '\0', size)) {
        line.problem = "NUL bytes in the line";
        return line;
    }
    if (size < StampLength) {
        line.problem = "too short for a time stamp";
        return line;
    }
    if (const char* problem = parseStamp(data, line.stamp)) {
        line.problem = problem;
        return line;
    }
    const char* rest = data + StampLength;
    std::size_t left = size - StampLength;
    if (left > 0 && rest[0] == ' ') {
        line.kind = LogLine::Kind::Dated;
        line.message.assign(rest + 1, left - 1);
        return line;
    }
    // The names come in one order only, each at most once, each with its space.
    if (startsWith(rest, left, "PRI_POW ", 8)) line.PRI_POW = true, rest += 8, left -= 8;
    if (startsWith(rest, left, "SEC_POW ", 8)) line.SEC_POW = true, rest += 8, left -= 8;
    if (startsWith(rest, left, "BAT_LOW ", 8)) line.BAT_LOW = true, rest += 8, left -= 8;
    if (left != 0) {
        line = LogLine();
        line.problem = "neither a state line nor a dated entry";
        return line;
    }
    line.kind = LogLine::Kind::State;
    return line;
}

}  // namespace koraxctl
