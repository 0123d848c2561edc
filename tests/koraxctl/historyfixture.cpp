// SPDX-License-Identifier: MIT
#include "historyfixture.h"

#include <cstdio>

// Saves TZ, or that it was unset, and calls tzset so that mktime and localtime follow the new zone
// until the destructor restores it.
TimeZone::TimeZone(const char* zone)
{
    const char* old = std::getenv("TZ");
    Had = old != nullptr;
    if (Had) Old = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
}

TimeZone::~TimeZone()
{
    if (Had)
        ::setenv("TZ", Old.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

std::time_t localTime(const std::string& text)
{
    std::tm tm{};
    // Reads "YYYY-MM-DD hh:mm:ss"; fields it fails to read stay zero.
    std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                &tm.tm_sec);
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // tm_isdst -1 lets mktime work out daylight saving itself; "2000-01-01 00:00:00" gives tm_year
    // 100 and tm_mon 0.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

FakeHost FakeHost::withBoots(const std::vector<std::string>& boots)
{
    FakeHost host;
    host.records.known = true;
    host.records.since = localTime("2000-01-01 00:00:00");
    host.records.source = "the test's boots";
    for (const std::string& boot : boots) host.records.boots.push_back(localTime(boot));
    return host;
}

koraxctl::Outage outageOf(std::time_t start, long long seconds, long long batteryLowAfter, koraxctl::Ending ended)
{
    koraxctl::Outage o;
    o.start = start;
    o.seconds = seconds;
    // end is derived as start plus seconds, so the two always agree.
    o.end = start + seconds;
    o.batteryLowAfter = batteryLowAfter;
    o.ended = ended;
    return o;
}
