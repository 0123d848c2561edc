// SPDX-License-Identifier: MIT
#include "localclock.h"

#include <cstdio>

namespace koraxctl {

namespace {

// tm counts years from 1900 and months from 0, so the stamp's fields are shifted before they are
// compared.
bool sameWallClock(const std::tm& a, const LogStamp& s)
{
    return a.tm_year == s.year - 1900 && a.tm_mon == s.month - 1 && a.tm_mday == s.day && a.tm_hour == s.hour &&
           a.tm_min == s.minute && a.tm_sec == s.second;
}

// The instants whose local time reads as stamp: none, one, or two in a repeated hour. mktime is asked with
// summer time off and on; a reading counts only if local time gives the same wall clock back.
int readings(const LogStamp& stamp, std::time_t out[2])
{
    int count = 0;
    // Asking with summer time both off and on lets mktime give both instants of a repeated hour. A
    // skipped time comes back normalised to another wall clock and fails the check below.
    for (int isdst : {0, 1}) {
        std::tm tm{};
        tm.tm_year = stamp.year - 1900;
        tm.tm_mon = stamp.month - 1;
        tm.tm_mday = stamp.day;
        tm.tm_hour = stamp.hour;
        tm.tm_min = stamp.minute;
        // A leap second is read as :59, and one second is added to the instant afterwards. Left as
        // 60, mktime would roll it into the next minute and the wall-clock check would reject it.
        tm.tm_sec = stamp.second == 60 ? 59 : stamp.second;
        tm.tm_isdst = isdst;
        const std::time_t t = std::mktime(&tm);
        std::tm back{};
        if (t == static_cast<std::time_t>(-1) || !localtime_r(&t, &back)) continue;
        LogStamp plain = stamp;
        if (plain.second == 60) plain.second = 59;
        if (!sameWallClock(back, plain)) continue;
        const std::time_t value = stamp.second == 60 ? t + 1 : t;
        // Outside a repeated hour both tries usually land on the same instant, and the duplicate
        // is dropped so the count stays 1.
        if (count == 1 && out[0] == value) continue;
        out[count++] = value;
    }
    if (count == 2 && out[1] < out[0]) std::swap(out[0], out[1]);
    return count;
}

}  // namespace

LocalClock::Reading LocalClock::toTime(const LogStamp& stamp, std::time_t previous)
{
    Reading reading;
    const int offset = stamp.hour * 3600 + stamp.minute * 60 + stamp.second;
    // On the cached plain day the instant is midnight plus the seconds into the day: 13:05:10 adds
    // 47110 to CacheStart.
    if (CacheValid && stamp.day == CacheDay && stamp.month == CacheMonth && stamp.year == CacheYear) {
        reading.exists = true;
        reading.time = CacheStart + offset;
        return reading;
    }
    std::time_t found[2];
    const int count = readings(stamp, found);
    if (count == 0) return reading;
    reading.exists = true;
    if (count == 2) {
        reading.ambiguous = true;
        // If the earlier reading would go back before the previous line, the later one is taken. A
        // line at 02:30 after one at 02:50 of the first pass therefore reads in the second pass.
        reading.time = previous >= 0 && found[0] < previous ? found[1] : found[0];
        return reading;
    }
    reading.time = found[0];
    // Keep the day when it is plain, its first and last second each one reading, 86399 s apart: no change of
    // offset in it (no zone changes its offset twice in a day).
    LogStamp first = stamp, last = stamp;
    first.hour = first.minute = first.second = 0;
    last.hour = 23;
    last.minute = last.second = 59;
    std::time_t a[2], b[2];
    // The last condition checks that this stamp's own reading lies exactly offset seconds after
    // midnight, so cached results match what mktime gives.
    if (readings(first, a) == 1 && readings(last, b) == 1 && b[0] - a[0] == 86399 && reading.time - a[0] == offset) {
        CacheValid = true;
        CacheYear = stamp.year, CacheMonth = stamp.month, CacheDay = stamp.day;
        CacheStart = a[0];
    }
    return reading;
}

namespace {

std::string format(const std::tm& tm, const char* layout, bool colon)
{
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, layout, &tm);
    long offset = tm.tm_gmtoff;
    const char sign = offset < 0 ? '-' : '+';
    if (offset < 0) offset = -offset;
    char zone[16];
    // Hours and minutes of the offset: 19800 s gives 19800 / 3600 = 5 and 19800 / 60 % 60 = 30, so
    // "+05:30", or "+0530" without the colon.
    std::snprintf(zone, sizeof zone, colon ? "%c%02ld:%02ld" : "%c%02ld%02ld", sign, offset / 3600, offset / 60 % 60);
    return std::string(text, n) + zone;
}

}  // namespace

void LocalClock::isoOf(const std::tm& tm, char* text, std::size_t size)
{
    const int year = tm.tm_year + 1900;
    const long offset = tm.tm_gmtoff < 0 ? -tm.tm_gmtoff : tm.tm_gmtoff;
    // The hand-written path needs 25 characters and a NUL, and a year of four digits. Otherwise
    // strftime writes the text and snprintf cuts it to size.
    if (size < 26 || year > 9999 || year < 0) {
        const std::string whole = format(tm, "%Y-%m-%dT%H:%M:%S", true);
        std::snprintf(text, size, "%s", whole.c_str());
        return;
    }
    // Digits by hand: printf was most of the time of a long list.
    char* p = text;
    // Writes exactly count digits from the right, zero-padded, and drops any higher digits.
    const auto digits = [&p](long long value, int count) {
        for (int i = count - 1; i >= 0; --i, value /= 10) p[i] = static_cast<char>('0' + value % 10);
        p += count;
    };
    digits(year, 4), *p++ = '-', digits(tm.tm_mon + 1, 2), *p++ = '-', digits(tm.tm_mday, 2);
    *p++ = 'T', digits(tm.tm_hour, 2), *p++ = ':', digits(tm.tm_min, 2), *p++ = ':', digits(tm.tm_sec, 2);
    *p++ = tm.tm_gmtoff < 0 ? '-' : '+', digits(offset / 3600, 2), *p++ = ':', digits(offset / 60 % 60, 2);
    *p = '\0';
}

std::string LocalClock::iso(std::time_t time)
{
    char text[64];
    iso(time, text, sizeof text);
    return text;
}

void LocalClock::iso(std::time_t time, char* text, std::size_t size)
{
    std::tm tm{};
    localtime_r(&time, &tm);
    isoOf(tm, text, size);
}

void LocalClock::isoInOrder(std::time_t time, char* text, std::size_t size)
{
    // A time outside the learned plain day takes the full localtime path and relearns its day.
    // Inside it, only the clock fields are worked out, and the date and offset come from IsoDay.
    if (!IsoPlain || time < IsoDayStart || time >= IsoDayStart + 86400) {
        iso(time, text, size);
        learnIsoDay(time);
        return;
    }
    const long long in = time - IsoDayStart;
    std::tm tm = IsoDay;
    tm.tm_hour = static_cast<int>(in / 3600);
    tm.tm_min = static_cast<int>(in / 60 % 60);
    tm.tm_sec = static_cast<int>(in % 60);
    isoOf(tm, text, size);
}

void LocalClock::learnIsoDay(std::time_t time)
{
    IsoPlain = false;
    std::tm tm{}, first{}, last{};
    if (!localtime_r(&time, &tm)) return;
    // Subtracting the wall-clock seconds gives midnight only if the offset did not change that
    // day; the checks below confirm it.
    const std::time_t start = time - (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
    const std::time_t end = start + 86399;
    if (!localtime_r(&start, &first) || !localtime_r(&end, &last)) return;
    // A day counts as plain only when its first and last seconds read 00:00:00 and 23:59:59 on the
    // same date, with the same offset as the given time.
    IsoPlain = first.tm_hour == 0 && first.tm_min == 0 && first.tm_sec == 0 && last.tm_hour == 23 &&
               last.tm_min == 59 && last.tm_sec == 59 && first.tm_mday == tm.tm_mday && last.tm_mday == tm.tm_mday &&
               first.tm_gmtoff == tm.tm_gmtoff && last.tm_gmtoff == tm.tm_gmtoff;
    IsoDayStart = start;
    IsoDay = first;
}

std::string LocalClock::shown(std::time_t time)
{
    std::tm tm{};
    localtime_r(&time, &tm);
    // The trailing space in the layout separates the time from the zone that format appends, as in
    // "+0530".
    return format(tm, "%Y-%m-%d %H:%M:%S ", false);
}

}  // namespace koraxctl
