// SPDX-License-Identifier: MIT
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "hostrecords.h"
#include "outagehistory.h"

// What the history tests share: a time zone with summer time, a host whose boots the test writes, and
// outages made by hand.

/// Sets TZ for the life of the object (Europe/Berlin by default) and puts the old one back.
class TimeZone {
public:
    explicit TimeZone(const char* zone = "Europe/Berlin");
    ~TimeZone();
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    bool Had;
    std::string Old;
};

/// The instant of a local "YYYY-MM-DD HH:MM:SS" (an hour that is not repeated).
std::time_t localTime(const std::string& text);

/// An outage of seconds from start, with battery low batteryLowAfter seconds in (-1: none), ended so.
koraxctl::Outage outageOf(std::time_t start, long long seconds, long long batteryLowAfter, koraxctl::Ending ended);

/// A host with the boots and the daemon that a test gives it; this machine's are never read.
class FakeHost : public koraxctl::HostRecords {
public:
    koraxctl::BootRecords records;
    bool running = false;
    int asked = 0;  ///< how often the boots were asked for

    /// Known boots at the local times given, the records covering everything from 2000 on.
    static FakeHost withBoots(const std::vector<std::string>& boots);

    koraxctl::BootRecords bootRecords() override
    {
        ++asked;
        return records;
    }
    bool daemonRunning() override { return running; }
    std::time_t clock = -1;  ///< now(): -1 gives an ongoing outage no time past its last line
    std::time_t now() override { return clock; }
};
