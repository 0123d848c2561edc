// SPDX-License-Identifier: MIT
// koraxctl history: the line parser, the outages that small logs tell of with their exact figures, local
// time across summer time, the findings against the settings, and the host's boot records as text.
#include <gtest/gtest.h>
#include <utmpx.h>

#include <cstring>

#include "historyfixture.h"
#include "historyreport.h"
#include "logline.h"
#include "outagehistory.h"

using koraxctl::LogLine;

namespace {

// --- the line parser ---

struct LineCase {
    const char* name;
    std::string line;
    LogLine::Kind kind;
    const char* conditions;  // for a state line: P, S, B for the flags set
    const char* problem;     // for a bad line: a part of its problem
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class HistoryLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(HistoryLine, ReadsTheTwoFormsAndNothingElse)
{
    const LineCase& c = GetParam();
    const LogLine line = koraxctl::parseLogLine(c.line.data(), c.line.size());
    ASSERT_EQ(static_cast<int>(line.kind), static_cast<int>(c.kind)) << line.problem;
    if (c.kind == LogLine::Kind::State) {
        std::string flags =
            std::string(line.PRI_POW ? "P" : "") + (line.SEC_POW ? "S" : "") + (line.BAT_LOW ? "B" : "");
        EXPECT_EQ(flags, c.conditions);
        EXPECT_EQ(line.stamp.year, 2026);
        EXPECT_EQ(line.stamp.month, 3);
        EXPECT_EQ(line.stamp.day, 1);
        EXPECT_EQ(line.stamp.hour, 10);
        EXPECT_EQ(line.stamp.minute, 4);
        EXPECT_EQ(line.stamp.second, 5);
    }
    if (c.kind == LogLine::Kind::Bad) {
        EXPECT_NE(std::strstr(line.problem, c.problem), nullptr) << line.problem;
    }
}

using K = LogLine::Kind;
INSTANTIATE_TEST_SUITE_P(
    Lines, HistoryLine,
    ::testing::Values(LineCase{"no_condition", "10:04:05 2026-03-01 ", K::State, "", ""},
                      LineCase{"mains", "10:04:05 2026-03-01 PRI_POW SEC_POW ", K::State, "PS", ""},
                      LineCase{"battery", "10:04:05 2026-03-01 SEC_POW ", K::State, "S", ""},
                      LineCase{"battery_low", "10:04:05 2026-03-01 SEC_POW BAT_LOW ", K::State, "SB", ""},
                      LineCase{"all_three", "10:04:05 2026-03-01 PRI_POW SEC_POW BAT_LOW ", K::State, "PSB", ""},
                      LineCase{"shutdown_entry", "10:04:05 2026-03-01  KORAX shutdown has started", K::Dated, "", ""},
                      LineCase{"names_out_of_order", "10:04:05 2026-03-01 SEC_POW PRI_POW ", K::Bad, "", "neither"},
                      LineCase{"name_twice", "10:04:05 2026-03-01 PRI_POW PRI_POW ", K::Bad, "", "neither"},
                      LineCase{"name_without_its_space", "10:04:05 2026-03-01 PRI_POW", K::Bad, "", "neither"},
                      LineCase{"carriage_return", "10:04:05 2026-03-01 SEC_POW \r", K::Bad, "", "neither"},
                      LineCase{"stamp_without_its_space", "10:04:05 2026-03-01", K::Bad, "", "too short"},
                      LineCase{"other_stamp_layout", "2026-03-01 10:04:05 SEC_POW ", K::Bad, "", "no time stamp"},
                      LineCase{"letter_in_stamp", "1O:04:05 2026-03-01 SEC_POW ", K::Bad, "", "no time stamp"},
                      LineCase{"no_such_day", "10:04:05 2026-02-29 SEC_POW ", K::Bad, "", "no real date"},
                      LineCase{"hour_25", "25:04:05 2026-03-01 SEC_POW ", K::Bad, "", "no real date"},
                      LineCase{"nul_byte", std::string("10:04:05 2026-03-01 SEC_POW \0", 29), K::Bad, "", "NUL"},
                      LineCase{"empty", "", K::Bad, "", "too short"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- outages from small logs ---

struct OutageCase {
    const char* name;
    std::string log;
    std::vector<std::string> boots;  // local times; empty with bootsKnown false: no records at all
    bool bootsKnown;
    bool ownLog;  // false: a log from elsewhere, no host records
    bool daemonRunning;
    std::vector<std::string> outages;  // "start end seconds battery_low_after ended restarts"
    std::size_t shutdowns;
    std::size_t problems;
};

void PrintTo(const OutageCase& c, std::ostream* os) { *os << c.name; }

std::string described(const koraxctl::Outage& o)
{
    return koraxctl::LocalClock::iso(o.start) + " " + koraxctl::LocalClock::iso(o.end) + " " +
           std::to_string(o.seconds) + " " + std::to_string(o.batteryLowAfter) + " " + koraxctl::endingName(o.ended) +
           " " + std::to_string(o.restarts) + (o.restartedOnMains ? " restarted-on-mains" : "");
}

// Feeds a log, given as text, line by line.
void feed(koraxctl::OutageHistory& history, const std::string& log, const std::string& name = "koraxmonitor.log")
{
    history.beginFile(name, true);
    std::size_t at = 0;
    while (at < log.size()) {
        const std::size_t end = log.find('\n', at);
        if (end == std::string::npos) {
            history.line(log.data() + at, log.size() - at, false);
            break;
        }
        history.line(log.data() + at, end - at, true);
        at = end + 1;
    }
}

class HistoryOutages : public ::testing::TestWithParam<OutageCase> {
protected:
    TimeZone Berlin;
};

TEST_P(HistoryOutages, TellEachWithItsFigures)
{
    const OutageCase& c = GetParam();
    FakeHost host = FakeHost::withBoots(c.boots);
    host.records.known = c.bootsKnown;
    const koraxctl::BootRecords records = host.bootRecords();
    koraxctl::OutageHistory history(c.ownLog ? &records : nullptr, -1);
    feed(history, c.log);
    history.finish(c.daemonRunning);
    std::vector<std::string> got;
    for (const koraxctl::Outage& o : history.outages()) got.push_back(described(o));
    EXPECT_EQ(got, c.outages);
    EXPECT_EQ(history.shutdowns(), c.shutdowns);
    EXPECT_EQ(history.problems().size(), c.problems);
}

const std::string Mains = "PRI_POW SEC_POW \n";
const std::string Battery = "SEC_POW \n";
const std::string Low = "SEC_POW BAT_LOW \n";
const std::string Shutdown = " KORAX shutdown has started\n";
const std::string Restarted = " KORAX restarted on mains after its shutdown\n";

// A line of the log at a time of 1 March 2026 (CET, +01:00).
std::string at(const char* time, const std::string& rest) { return std::string(time) + " 2026-03-01 " + rest; }

INSTANTIATE_TEST_SUITE_P(
    Logs, HistoryOutages,
    ::testing::Values(
        OutageCase{"mains_back",
                   at("10:00:00", Mains) + at("10:00:30", Battery) + at("10:05:30", Mains),
                   {"2026-02-28 08:00:00"},
                   true,
                   true,
                   true,
                   {"2026-03-01T10:00:30+01:00 2026-03-01T10:05:30+01:00 300 -1 mains 0"},
                   0,
                   0},
        OutageCase{"battery_low_then_shutdown_then_boot_on_mains",
                   at("10:00:00", Mains) + at("10:01:00", Battery) + at("10:08:00", Low) + at("10:11:00", Shutdown) +
                       at("10:30:05", Mains),
                   {"2026-02-28 08:00:00", "2026-03-01 10:29:50"},
                   true,
                   true,
                   true,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:11:00+01:00 600 420 shutdown 0"},
                   1,
                   0},
        OutageCase{"shutdown_then_restarted_on_mains",
                   at("10:00:00", Mains) + at("10:01:00", Battery) + at("10:11:00", Shutdown) +
                       at("10:30:05", Restarted) + at("10:30:05", Mains),
                   {"2026-02-28 08:00:00", "2026-03-01 10:29:50"},
                   true,
                   true,
                   true,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:11:00+01:00 600 -1 shutdown 0 restarted-on-mains"},
                   1,
                   0},
        // Lines on battery while the host went down still belong to the shutdown's outage.
        OutageCase{"shutdown_battery_low_then_restarted_on_mains",
                   at("10:01:00", Battery) + at("10:02:00", Shutdown) + at("10:02:10", Low) +
                       at("10:40:00", Restarted) + at("10:40:00", Mains) + at("10:50:00", Battery) +
                       at("10:51:00", Mains),
                   {"2026-02-28 08:00:00", "2026-03-01 10:39:30"},
                   true,
                   true,
                   true,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:02:00+01:00 60 -1 shutdown 0 restarted-on-mains",
                    "2026-03-01T10:50:00+01:00 2026-03-01T10:51:00+01:00 60 -1 mains 0"},
                   1,
                   0},
        // Only after a shutdown: one that did not end an outage is not marked, nor is the outage before it.
        OutageCase{"restart_entry_without_a_shutdown_marks_nothing",
                   at("10:01:00", Battery) + at("10:05:00", Mains) + at("10:30:05", Restarted) + at("10:30:05", Mains),
                   {"2026-02-28 08:00:00", "2026-03-01 10:29:50"},
                   true,
                   true,
                   true,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:05:00+01:00 240 -1 mains 0"},
                   0,
                   0},
        OutageCase{"shutdown_that_did_not_halt_stays_one_outage",
                   at("10:01:00", Battery) + at("10:02:00", Shutdown) + at("10:03:00", Low) + at("10:10:00", Mains),
                   {},
                   true,
                   true,
                   true,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:02:00+01:00 60 -1 shutdown 0"},
                   1,
                   0},
        OutageCase{"restarts_on_mains_are_no_outage",
                   at("10:00:00", Mains) + at("10:02:00", Mains) + at("10:03:00", Mains),
                   {},
                   true,
                   true,
                   true,
                   {},
                   0,
                   0},
        OutageCase{"daemon_restarted_in_an_outage_without_a_boot",
                   at("10:01:00", Battery) + at("10:03:00", Battery) + at("10:06:00", Mains),
                   {},
                   true,
                   true,
                   true,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:06:00+01:00 300 -1 mains 1"},
                   0,
                   0},
        OutageCase{"daemon_started_again_in_an_outage_and_no_boot_records",
                   at("10:01:00", Battery) + at("10:03:00", Battery) + at("10:06:00", Mains),
                   {},
                   false,
                   true,
                   true,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:01:00+01:00 0 -1 unknown 0",
                    "2026-03-01T10:03:00+01:00 2026-03-01T10:06:00+01:00 180 -1 mains 0"},
                   0,
                   0},
        OutageCase{"host_down_then_boot_on_mains",
                   at("10:00:00", Mains) + at("10:01:00", Battery) + at("10:20:00", Low) + at("11:00:10", Mains),
                   {"2026-03-01 11:00:00"},
                   true,
                   true,
                   false,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:20:00+01:00 1140 1140 host-down 0"},
                   0,
                   0},
        OutageCase{"host_down_then_boot_on_battery",
                   at("10:01:00", Battery) + at("10:10:20", Battery) + at("10:12:20", Mains),
                   {"2026-03-01 10:10:00"},
                   true,
                   true,
                   false,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:01:00+01:00 0 -1 host-down 0",
                    "2026-03-01T10:10:20+01:00 2026-03-01T10:12:20+01:00 120 -1 mains 0"},
                   0,
                   0},
        OutageCase{"log_ends_in_it_while_the_daemon_runs",
                   at("10:00:00", Mains) + at("10:01:00", Battery) + at("10:02:00", Low),
                   {"2026-03-01 09:00:00"},
                   true,
                   true,
                   true,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:02:00+01:00 60 60 ongoing 0"},
                   0,
                   0},
        OutageCase{"log_ends_in_it_and_the_daemon_is_gone",
                   at("10:01:00", Battery) + at("10:02:00", Low),
                   {"2026-03-01 09:00:00"},
                   true,
                   true,
                   false,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:02:00+01:00 60 60 unknown 0"},
                   0,
                   0},
        OutageCase{"log_ends_in_it_and_the_host_booted_since",
                   at("10:01:00", Battery) + at("10:02:00", Low),
                   {"2026-03-01 12:00:00"},
                   true,
                   true,
                   true,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:02:00+01:00 60 60 host-down 0"},
                   0,
                   0},
        OutageCase{"another_hosts_log_ends_in_it",
                   at("10:01:00", Battery) + at("10:02:00", Low),
                   {"2026-03-01 12:00:00"},
                   true,
                   false,
                   true,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:02:00+01:00 60 60 unknown 0"},
                   0,
                   0},
        OutageCase{"spring_forward_counts_real_seconds",
                   "01:59:00 2026-03-29 " + Battery + "03:01:00 2026-03-29 " + Mains,
                   {},
                   true,
                   true,
                   false,
                   {"2026-03-29T01:59:00+01:00 2026-03-29T03:01:00+02:00 120 -1 mains 0"},
                   0,
                   0},
        OutageCase{"repeated_hour_read_in_order",
                   "01:30:00 2026-10-25 " + Mains + "02:50:00 2026-10-25 " + Battery + "02:10:00 2026-10-25 " + Mains,
                   {},
                   true,
                   true,
                   false,
                   {"2026-10-25T02:50:00+02:00 2026-10-25T02:10:00+01:00 1200 -1 mains 0"},
                   0,
                   0},
        OutageCase{"clock_jumps_back",
                   at("10:00:00", Battery) + at("09:58:00", Low) + at("10:01:00", Mains),
                   {},
                   true,
                   true,
                   false,
                   {"2026-03-01T10:00:00+01:00 2026-03-01T10:01:00+01:00 180 0 mains 0"},
                   0,
                   1},
        OutageCase{"bad_lines_are_passed_over",
                   at("10:00:00", Battery) + "garbage\n" + at("10:00:10", "SEC_POW BAT_LOW") + "\n" +
                       at("10:01:00", Mains) + "10:02:00 2026-03-01 SEC_P",
                   {},
                   true,
                   true,
                   false,
                   {"2026-03-01T10:00:00+01:00 2026-03-01T10:01:00+01:00 60 -1 mains 0"},
                   0,
                   3},
        // A line cut by a full disk, and the next line on a line of its own as the daemon writes it after a
        // cut: the fragment is one bad line, and the outage that followed is still told.
        OutageCase{"cut_line_before_an_outage",
                   at("10:00:00", Mains) + "10:10:5\n" + at("10:10:56", Battery) + at("10:15:00", Mains),
                   {},
                   true,
                   true,
                   false,
                   {"2026-03-01T10:10:56+01:00 2026-03-01T10:15:00+01:00 244 -1 mains 0"},
                   0,
                   1},
        OutageCase{"shutdown_with_mains_present",
                   at("10:00:00", Mains) + at("10:05:00", Shutdown) + at("10:05:00", Mains),
                   {},
                   true,
                   true,
                   false,
                   {},
                   1,
                   0},
        OutageCase{"first_line_already_battery_low",
                   at("10:00:00", Low) + at("10:00:40", Mains),
                   {},
                   true,
                   true,
                   false,
                   {"2026-03-01T10:00:00+01:00 2026-03-01T10:00:40+01:00 40 0 mains 0"},
                   0,
                   0},
        OutageCase{"no_power_at_all_keeps_the_outage",
                   at("10:00:00", Battery) + at("10:00:20", "\n") + at("10:00:50", Mains),
                   {},
                   true,
                   true,
                   false,
                   {"2026-03-01T10:00:00+01:00 2026-03-01T10:00:50+01:00 50 -1 mains 0"},
                   0,
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HistoryOutageStream, AnOutageAcrossARotationIsOne)
{
    TimeZone berlin;
    FakeHost host = FakeHost::withBoots({});
    const koraxctl::BootRecords records = host.bootRecords();
    koraxctl::OutageHistory history(&records, -1);
    feed(history, at("10:00:00", Mains) + at("10:01:00", Battery), "koraxmonitor.log.1");
    feed(history, at("10:04:00", Low) + at("10:09:00", Mains), "koraxmonitor.log");
    history.finish(false);
    ASSERT_EQ(history.outages().size(), 1u);
    EXPECT_EQ(described(history.outages()[0]), "2026-03-01T10:01:00+01:00 2026-03-01T10:09:00+01:00 480 180 mains 0");
    EXPECT_EQ(history.files()[history.outages()[0].file].path, "koraxmonitor.log.1");
    EXPECT_EQ(history.outages()[0].line, 2u);
}

TEST(HistoryOutageStream, SinceLeavesOutEarlierOutagesAndShutdowns)
{
    TimeZone berlin;
    koraxctl::OutageHistory history(nullptr, localTime("2026-03-01 11:00:00"));
    feed(history, at("10:01:00", Battery) + at("10:02:00", Shutdown) + at("10:30:00", Mains) + at("11:01:00", Battery) +
                      at("11:02:00", Mains));
    history.finish(false);
    ASSERT_EQ(history.outages().size(), 1u);
    EXPECT_EQ(described(history.outages()[0]), "2026-03-01T11:01:00+01:00 2026-03-01T11:02:00+01:00 60 -1 mains 0");
    EXPECT_EQ(history.shutdowns(), 0u);
}

TEST(HistoryOutageStream, KeepsTheLatestButCountsAndJudgesThemAll)
{
    TimeZone berlin;
    FakeHost host = FakeHost::withBoots({"2026-03-01 10:30:00"});
    const koraxctl::BootRecords records = host.bootRecords();
    koraxctl::OutageHistory history(&records, -1, 2);
    // Four outages: 60 s to mains, 600 s with the host going down, 30 s with battery low at 10 s, 120 s.
    feed(history, at("10:00:00", Battery) + at("10:01:00", Mains) + at("10:10:00", Battery) + at("10:20:00", Low) +
                      at("10:31:00", Mains) + at("10:40:00", Battery) + at("10:40:10", Low) + at("10:40:30", Mains) +
                      at("10:50:00", Battery) + at("10:52:00", Mains));
    history.finish(false);
    ASSERT_EQ(history.outages().size(), 2u);
    EXPECT_EQ(history.outages()[0].start, localTime("2026-03-01 10:40:00"));
    const koraxctl::HistoryTotals& totals = history.totals();
    EXPECT_EQ(totals.transfers, 4u);
    EXPECT_EQ(totals.secondsOnBattery, 60 + 600 + 30 + 120);
    EXPECT_EQ(totals.longest->seconds, 600);
    EXPECT_EQ(totals.hostDowns, 1u);
    ASSERT_EQ(history.hostDowns().size(), 1u);
    EXPECT_EQ(history.hostDowns()[0].start, localTime("2026-03-01 10:10:00"));
    EXPECT_EQ(totals.shortestToBatteryLow->batteryLowAfter, 10);
    EXPECT_EQ(totals.lastReturn->end, localTime("2026-03-01 10:52:00"));
}

TEST(HistoryClock, NamesALocalTimeThatDoesNotExist)
{
    TimeZone berlin;
    koraxctl::OutageHistory history(nullptr, -1);
    feed(history, "02:30:00 2026-03-29 " + Battery);
    history.finish(false);
    EXPECT_TRUE(history.outages().empty());
    ASSERT_EQ(history.problems().size(), 1u);
    EXPECT_EQ(history.files()[0].badLines, 1u);
    EXPECT_NE(history.problems()[0].text.find("does not exist"), std::string::npos);
}

TEST(HistoryClock, UtcHasNoRepeatedHour)
{
    TimeZone utc("UTC");
    koraxctl::OutageHistory history(nullptr, -1);
    feed(history, "02:50:00 2026-10-25 " + Battery + "02:10:00 2026-10-25 " + Mains);
    history.finish(false);
    ASSERT_EQ(history.outages().size(), 1u);
    // In UTC the second line is 40 minutes earlier: a clock that went back, reported and counted as 0 s.
    EXPECT_EQ(history.outages()[0].seconds, 0);
    EXPECT_EQ(history.problems().size(), 1u);
}

// --- findings against the settings ---

struct FindingCase {
    const char* name;
    std::string log;
    double TurnOffTime;
    std::string Sleep;  // as written in the settings
    bool settingsRead;
    std::vector<std::string> findings;  // "error: a part of the text" or "warning: ..."
};

void PrintTo(const FindingCase& c, std::ostream* os) { *os << c.name; }

class HistoryFindings : public ::testing::TestWithParam<FindingCase> {
protected:
    TimeZone Berlin;
};

TEST_P(HistoryFindings, SayWhatToChange)
{
    const FindingCase& c = GetParam();
    FakeHost host = FakeHost::withBoots({"2026-03-01 11:00:00"});
    const koraxctl::BootRecords records = host.bootRecords();
    koraxctl::OutageHistory history(&records, -1);
    feed(history, c.log);
    history.finish(false);
    koraxctl::HistorySettings settings;
    settings.read = c.settingsRead;
    settings.path = "config.korax";
    settings.TurnOffTime = c.TurnOffTime;
    settings.SleepTime = std::atof(c.Sleep.c_str());
    settings.pause = static_cast<unsigned>(std::max(0, std::atoi(c.Sleep.c_str())));
    const std::vector<koraxctl::Finding> findings = koraxctl::historyFindings(history, settings);
    ASSERT_EQ(findings.size(), c.findings.size());
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const std::string got =
            std::string(findings[i].severity == koraxctl::Severity::Error ? "error: " : "warning: ") +
            findings[i].message;
        const std::string& want = c.findings[i];
        EXPECT_EQ(got.substr(0, want.find(':')), want.substr(0, want.find(':'))) << got;
        EXPECT_NE(got.find(want.substr(want.find(':') + 2)), std::string::npos) << got;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, HistoryFindings,
    ::testing::Values(
        FindingCase{"none", at("10:01:00", Battery) + at("10:08:00", Low) + at("10:09:00", Mains), 300, "5", true, {}},
        FindingCase{"host_down_names_outage_length_and_turn_off_time",
                    at("10:01:00", Battery) + at("10:20:00", Low) + at("11:00:10", Mains),
                    1200,
                    "5",
                    true,
                    {"error: the outage of 2026-03-01 10:01:00 +0100 lasted 19 min 0 s and ended with the host down",
                     "warning: TurnOffTime 1200 s is longer than the 1140 s from the start of the outage of "
                     "2026-03-01 10:01:00 +0100 to battery low"}},
        FindingCase{"host_down_without_settings",
                    at("10:01:00", Battery) + at("11:00:10", Mains),
                    0,
                    "",
                    false,
                    {"error: (no settings read)"}},
        FindingCase{"turn_off_time_past_the_shortest_battery_low",
                    at("10:01:00", Battery) + at("10:08:00", Low) + at("10:09:00", Mains) + at("10:30:00", Battery) +
                        at("10:34:00", Low) + at("10:40:00", Mains),
                    300,
                    "5",
                    true,
                    {"warning: set TurnOffTime below 240 s"}},
        FindingCase{"sleep_that_overshoots_by_more_than_a_period",
                    at("10:01:00", Battery) + at("10:02:00", Mains),
                    60,
                    "7",
                    true,
                    {"warning: the halt begins up to 70 s after mains fails, 10 s past TurnOffTime"}},
        FindingCase{"sleep_longer_than_the_turn_off_time",
                    at("10:01:00", Battery) + at("10:02:00", Mains),
                    60,
                    "100",
                    true,
                    {"warning: the halt begins up to 200 s after mains fails"}},
        FindingCase{
            "sleep_that_divides_the_turn_off_time", at("10:01:00", Battery) + at("10:02:00", Mains), 60, "5", true, {}},
        FindingCase{"shutdown_on_mains_with_turn_off_time_zero",
                    at("10:00:00", Mains) + at("10:00:00", Shutdown),
                    0,
                    "5",
                    true,
                    {"error: with no outage under way"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the host's boot records, as the real source reads them ---

TEST(HistoryBootRecords, WtmpBootTimeRecordsFromItsFirstRecordOn)
{
    std::string bytes;
    const auto add = [&](short type, std::time_t when) {
        utmpx record;
        std::memset(&record, 0, sizeof record);
        record.ut_type = type;
        record.ut_tv.tv_sec = static_cast<decltype(record.ut_tv.tv_sec)>(when);
        bytes.append(reinterpret_cast<const char*>(&record), sizeof record);
    };
    add(USER_PROCESS, 1000);
    add(BOOT_TIME, 2000);
    add(RUN_LVL, 2001);
    add(BOOT_TIME, 5000);
    bytes += "cut";  // a record cut short at the end is not read
    const koraxctl::BootRecords records = koraxctl::bootsFromWtmp(bytes);
    EXPECT_TRUE(records.known);
    EXPECT_EQ(records.since, 1000);
    EXPECT_EQ(records.boots, (std::vector<std::time_t>{2000, 5000}));
    EXPECT_FALSE(koraxctl::bootsFromWtmp("").known);
}

}  // namespace
