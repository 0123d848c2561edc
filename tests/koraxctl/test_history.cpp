// SPDX-License-Identifier: MIT
// koraxctl history: the line parser, the outages that small logs tell of with their exact figures, local
// time across summer time, the findings against the settings, and the host's boot records as text.
#include <gtest/gtest.h>
#include <utmpx.h>

#include <cmath>
#include <cstring>

#include "historyfixture.h"
#include "historyreport.h"
#include "logline.h"
#include "outagehistory.h"

using koraxctl::LogLine;

namespace {

// --- the line parser ---

struct LineCase {
    // Case name, printed by PrintTo and turned into the test's name by the generator lambda at the
    // end of the instantiation, so each one must be unique and made only of letters, digits and
    // underscores, as GoogleTest requires.
    const char* name;
    // Kept as std::string and not as a C string, so that the nul_byte case keeps its embedded NUL:
    // that case builds 29 bytes explicitly, and the test passes data() and size().
    std::string line;
    // Expected kind. Dated is a stamp followed by free text, State is a stamp followed by
    // condition names, and Bad is anything the parser rejects.
    LogLine::Kind kind;
    // Letters are listed in the order P, S, B, because the test builds its string in that fixed
    // order: "SB" is valid, "BS" would never match.
    const char* conditions;  // for a state line: P, S, B for the flags set
    // Matched with strstr against the parser's problem text, so only a fragment is needed. It is
    // ignored for State and Dated cases.
    const char* problem;     // for a bad line: a part of its problem
};

// GoogleTest finds this overload by argument-dependent lookup, since it is in the same namespace
// as LineCase. It prints only the name in failure output instead of a byte dump of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

// Empty fixture: it only binds LineCase as the parameter type of the TEST_P below.
class HistoryLine : public ::testing::TestWithParam<LineCase> {};

// Each case is parsed once. The kind must match first, then the flags and stamp for State, or the
// problem fragment for Bad.
TEST_P(HistoryLine, ReadsTheTwoFormsAndNothingElse)
{
    const LineCase& c = GetParam();
    // Pointer and length are passed instead of a terminated string, so bytes after an embedded NUL
    // still reach the parser and the nul_byte case can be reported as such.
    const LogLine line = koraxctl::parseLogLine(c.line.data(), c.line.size());
    // Both kinds are cast to int so that a mismatch prints as plain numbers. Streaming
    // line.problem shows why the parser chose its kind.
    ASSERT_EQ(static_cast<int>(line.kind), static_cast<int>(c.kind)) << line.problem;
    // Only a State line carries flags and a parsed stamp worth checking.
    if (c.kind == LogLine::Kind::State) {
        // Rebuilds the flag letters from the three booleans in P, S, B order, so that they can be
        // compared with the case's string as a whole. For example, SEC_POW and BAT_LOW set give
        // "SB".
        std::string flags =
            std::string(line.PRI_POW ? "P" : "") + (line.SEC_POW ? "S" : "") + (line.BAT_LOW ? "B" : "");
        EXPECT_EQ(flags, c.conditions);
        // Every State case uses the stamp "10:04:05 2026-03-01", so each field is checked against
        // those fixed numbers: year 2026, month 3, day 1, 10 h 4 min 5 s.
        EXPECT_EQ(line.stamp.year, 2026);
        EXPECT_EQ(line.stamp.month, 3);
        EXPECT_EQ(line.stamp.day, 1);
        EXPECT_EQ(line.stamp.hour, 10);
        EXPECT_EQ(line.stamp.minute, 4);
        EXPECT_EQ(line.stamp.second, 5);
    }
    // For a rejected line the parser must say why. The case's fragment has to appear somewhere in
    // line.problem.
    if (c.kind == LogLine::Kind::Bad) {
        // strstr returns null when the fragment is absent, which fails here and prints the full
        // problem text.
        EXPECT_NE(std::strstr(line.problem, c.problem), nullptr) << line.problem;
    }
}

using K = LogLine::Kind;
// The accepted forms, as these cases show: a stamp "HH:MM:SS YYYY-MM-DD" and one space, then
// either nothing, or PRI_POW, SEC_POW and BAT_LOW in that order, each one at most once and each
// followed by its own space; or a second space and free text (Dated). Names out of order,
// repeated, without their trailing space, or followed by a carriage return give "neither". A
// 19-byte stamp without its space gives "too short", as does an empty line. A date-first layout,
// or the letter O in place of a zero, gives "no time stamp". 29 February 2026 (not a leap year)
// and hour 25 give "no real date".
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
    // Case name, used for printing and for the generated test name, as in LineCase.
    const char* name;
    // Whole log as text. feed splits it at each '\n' and hands the last piece over as unterminated
    // when no newline ends it.
    std::string log;
    std::vector<std::string> boots;  // local times; empty with bootsKnown false: no records at all
    // Copied into host.records.known before the records are taken. Cases with false expect no
    // "proof boot" to be drawn from the boot times.
    bool bootsKnown;
    bool ownLog;  // false: a log from elsewhere, no host records
    // Passed to finish. When the log ends inside an outage, true gives "ongoing" ending at the
    // finish time, and false gives "unknown" with "at-least", as the two log_ends_in_it cases
    // expect.
    bool daemonRunning;
    std::vector<std::string> outages;  // "start end seconds battery_low_after ended restarts"
    // Expected number of shutdown entries counted. It can be non-zero with no outage, as in
    // shutdown_with_mains_present.
    std::size_t shutdowns;
    // Expected number of problems: bad lines, a clock going back, a cut line, NUL bytes.
    std::size_t problems;
    // The settings given, which the endings are held against; none unless withSettings.
    bool withSettings = false;
    // Defaults let most cases omit the last five members in their aggregate initializers. They
    // reach the history only through countdownOf, with withSettings as its known flag.
    double TurnOffTime = 0;
    // Sleep period in seconds. countdownOf also derives the whole-second pause from it.
    double Sleep = 5;
    double LowBatteryTurnOffTime = NAN;  // NaN: not set
    // Seconds of mains needed before the held battery time is given back. The held-after-flicker
    // cases set 60 and expect "held 55" after 20 s of mains.
    double MainsSteadyTime = 0;
};

// Same role as the LineCase overload: only the case name is printed in failures.
void PrintTo(const OutageCase& c, std::ostream* os) { *os << c.name; }

// "start end seconds battery_low_after ended restarts", then what is not plain: "at-least", "halt N" (seconds
// to the shutdown entry), "proof WHAT", "halt-failed WHAT", "next N" (seconds to the next line),
// "restarted-on-mains", "powered-off".
std::string described(const koraxctl::Outage& o)
{
    // The six fields always present. iso prints the local offset (for example +01:00), seconds is
    // the outage's length, batteryLowAfter is -1 when no battery low was seen, and restarts counts
    // daemon starts inside the outage. For mains_back that is 10:00:30 to 10:05:30, 300 s, -1,
    // "mains", 0.
    std::string text = koraxctl::LocalClock::iso(o.start) + " " + koraxctl::LocalClock::iso(o.end) + " " +
                       std::to_string(o.seconds) + " " + std::to_string(o.batteryLowAfter) + " " +
                       koraxctl::endingName(o.ended) + " " + std::to_string(o.restarts);
    // Marks the length as a lower bound: the log stopped before the outage's real end was seen.
    if (o.atLeast) text += " at-least";
    // Negative means there was no shutdown entry. Otherwise it is seconds from the outage's start
    // to the entry; for example, 10:01:00 to 10:11:00 gives "halt 600".
    if (o.haltAfter >= 0) text += " halt " + std::to_string(o.haltAfter);
    // The evidence that the host went down without an entry (for example boot, cut-line,
    // nul-bytes, past-countdown) is written only when there is some.
    if (o.proof != koraxctl::Evidence::None) text += std::string(" proof ") + koraxctl::evidenceName(o.proof);
    // Evidence that a shutdown entry was not followed by a real halt, for example
    // mains-without-boot or restart-without-boot.
    if (o.haltFailed != koraxctl::Evidence::None)
        text += std::string(" halt-failed ") + koraxctl::evidenceName(o.haltFailed);
    // Seconds from the outage's start to the daemon's next line. In host_down_then_boot_on_mains,
    // 10:01:00 to 11:00:10 gives "next 3550".
    if (o.nextLineAfter >= 0) text += " next " + std::to_string(o.nextLineAfter);
    // Set when a "restarted on mains after its shutdown" entry followed this outage's shutdown.
    // The cases without a preceding shutdown expect no mark.
    if (o.restartedOnMains) text += " restarted-on-mains";
    // Set by the "booted after powering off" entry after this outage's shutdown. Both cases,
    // booted on mains and on battery, expect it.
    if (o.poweredOff) text += " powered-off";
    // Countdown is the expected cause and is left out along with None, so only unusual halts add
    // text: battery-low, held-after-flicker, or sooner-than-the-countdown.
    if (o.cause != koraxctl::HaltCause::None && o.cause != koraxctl::HaltCause::Countdown)
        text += std::string(" cause ") + koraxctl::haltCauseName(o.cause);
    // Seconds of battery time held over from an earlier outage that mains did not clear; for
    // example, "held 55" after 55 s on battery and 20 s of mains.
    if (o.heldBefore > 0) text += " held " + std::to_string(o.heldBefore);
    // Offset into the outage where a short battery low began, then how long it lasted. Battery at
    // 10:00:00, low at 10:00:01, battery again at 10:00:05 gives "glitch 1 4".
    if (o.glitchAfter >= 0) text += " glitch " + std::to_string(o.glitchAfter) + " " + std::to_string(o.glitchSeconds);
    return text;
}

// Builds the countdown from loose figures, filling the aggregate in the member order its
// initializer takes. The fourth member is the whole-second pause, computed as settings.pause is in
// HistoryFindings: Sleep 5 gives 5, 5.9 gives 5, and a negative Sleep gives 0.
koraxctl::Countdown countdownOf(bool known, double TurnOffTime, double Sleep, double LowBatteryTurnOffTime = NAN,
                                double MainsSteadyTime = 0)
{
    // static_cast<int> truncates toward zero, and std::max with 0 keeps negatives from wrapping
    // around when cast to unsigned.
    return {known,
            TurnOffTime,
            Sleep,
            static_cast<unsigned>(std::max(0, static_cast<int>(Sleep))),
            LowBatteryTurnOffTime,
            MainsSteadyTime};
}

// Feeds a log, given as text, line by line.
void feed(koraxctl::OutageHistory& history, const std::string& log, const std::string& name = "koraxmonitor.log")
{
    // Opens a file before its lines. Later lines are credited to it, which is how the rotation
    // test finds the path an outage began in.
    history.beginFile(name, true);
    // Byte offset of the next unread line. An empty log makes no line calls at all.
    std::size_t at = 0;
    while (at < log.size()) {
        const std::size_t end = log.find('\n', at);
        // The last piece has no newline: it goes over with false, which is how the cases model a
        // line the log ended in the middle of, such as a_cut_last_line_ends_the_log_host_down.
        if (end == std::string::npos) {
            history.line(log.data() + at, log.size() - at, false);
            break;
        }
        // The newline itself is left out of the length and true says one ended the line, so
        // "SEC_POW \n" arrives as 8 bytes. A log ending in '\n' stops with at equal to size,
        // without sending an empty piece.
        history.line(log.data() + at, end - at, true);
        at = end + 1;
    }
}

// Outage fixture. Its only state is the time zone the expected strings are written in.
class HistoryOutages : public ::testing::TestWithParam<OutageCase> {
protected:
    // Lives for each test. It is the zone under which the expected offsets hold: +01:00 in early
    // March, +02:00 after the 29 March change.
    TimeZone Berlin;
};

// Each case runs a whole log through a fresh history and compares every described outage, the
// shutdown count and the number of problems.
TEST_P(HistoryOutages, TellEachWithItsFigures)
{
    const OutageCase& c = GetParam();
    // Boot times are given as local times; bootsKnown then overrides whether the records count as
    // known.
    FakeHost host = FakeHost::withBoots(c.boots);
    host.records.known = c.bootsKnown;
    // A local copy. The history keeps only its address, and because records is declared before
    // history it is destroyed after it.
    const koraxctl::BootRecords records = host.bootRecords();
    // Logs read away from the host get no records. The -1 is where the since test passes a local
    // time; here no earlier outages are left out.
    koraxctl::OutageHistory history(c.ownLog ? &records : nullptr, -1);
    // Set before any line is fed, so judging against TurnOffTime and Sleep applies from the first
    // outage on.
    history.setCountdown(
        countdownOf(c.withSettings, c.TurnOffTime, c.Sleep, c.LowBatteryTurnOffTime, c.MainsSteadyTime));
    feed(history, c.log);
    // 10:30:00 is the time an outage still open ends at when the daemon runs: 10:01:00 to 10:30:00
    // gives the 1740 s of log_ends_in_it_while_the_daemon_runs.
    history.finish(c.daemonRunning, localTime("2026-03-01 10:30:00"));
    std::vector<std::string> got;
    // Described in the order outages() returns them, and compared as a whole vector, so count and
    // order both matter.
    for (const koraxctl::Outage& o : history.outages()) got.push_back(described(o));
    EXPECT_EQ(got, c.outages);
    EXPECT_EQ(history.shutdowns(), c.shutdowns);
    EXPECT_EQ(history.problems().size(), c.problems);
}

// Log line bodies to follow a stamp and its space. Mains has both power flags, Battery only
// SEC_POW, Low adds BAT_LOW, and each ends in '\n'.
const std::string Mains = "PRI_POW SEC_POW \n";
const std::string Battery = "SEC_POW \n";
const std::string Low = "SEC_POW BAT_LOW \n";
// The entries start with a space, so after at() adds the stamp's own space there are two spaces,
// which is the Dated form the parser accepts.
const std::string Shutdown = " KORAX shutdown has started\n";
const std::string Restarted = " KORAX restarted on mains after its shutdown\n";
const std::string PoweredOff = " KORAX booted after powering off at its shutdown\n";

// The outage of the logs below whose line of 10:12 was cut short by a power cut, mains seen at 11:00.
const char* const CutAtTenTen =
    "2026-03-01T10:10:00+01:00 2026-03-01T10:10:00+01:00 0 -1 host-down 0 at-least proof cut-line next 3000";

// A line of the log at a time of 1 March 2026 (CET, +01:00).
std::string at(const char* time, const std::string& rest) { return std::string(time) + " 2026-03-01 " + rest; }

// Fields in order: name, log, boot times, bootsKnown, ownLog, daemonRunning, described outages,
// shutdowns, problems, then optionally withSettings, TurnOffTime, Sleep, LowBatteryTurnOffTime,
// MainsSteadyTime. In battery_low_then_shutdown_then_boot_on_mains, battery is at 10:01:00, low at
// 10:08:00 (420 s), and the entry at 10:11:00 ends it at 600 s with "halt 600". spring_forward
// counts 01:59 CET to 03:01 CEST as 120 real seconds. repeated_hour reads 02:50 CEST then 02:10
// CET, which is 1200 s. clock_jumps_back counts one problem and gives battery low 0.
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
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:11:00+01:00 600 420 shutdown 0 halt 600"},
                   1,
                   0},
        OutageCase{"shutdown_then_restarted_on_mains",
                   at("10:00:00", Mains) + at("10:01:00", Battery) + at("10:11:00", Shutdown) +
                       at("10:30:05", Restarted) + at("10:30:05", Mains),
                   {"2026-02-28 08:00:00", "2026-03-01 10:29:50"},
                   true,
                   true,
                   true,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:11:00+01:00 600 -1 shutdown 0 halt 600 restarted-on-mains"},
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
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:02:10+01:00 70 70 shutdown 0 halt 60 restarted-on-mains",
                    "2026-03-01T10:50:00+01:00 2026-03-01T10:51:00+01:00 60 -1 mains 0"},
                   1,
                   0},
        // The entry is the next boot's: where the host's records cover the time and list no boot, mains more
        // than 90 s after the shutdown entry does not make it a halt that did not happen.
        OutageCase{"restart_entry_counts_as_the_boot",
                   at("10:01:00", Battery) + at("10:11:00", Shutdown) + at("10:30:05", Restarted) +
                       at("10:30:05", Mains),
                   {"2026-02-28 08:00:00"},
                   true,
                   true,
                   true,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:11:00+01:00 600 -1 shutdown 0 halt 600 restarted-on-mains"},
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
        // The last stage's time ran out and the host powered off: the next boot, on mains, is no restart on
        // mains, but it is the boot that shows the halt happened, and mains is back with it.
        OutageCase{"shutdown_then_booted_after_power_off_on_mains",
                   at("10:01:00", Battery) + at("10:11:00", Shutdown) + at("10:30:05", PoweredOff) +
                       at("10:30:05", Mains) + at("10:40:00", Battery) + at("10:41:00", Mains),
                   {"2026-02-28 08:00:00"},
                   true,
                   true,
                   true,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:11:00+01:00 600 -1 shutdown 0 halt 600 powered-off",
                    "2026-03-01T10:40:00+01:00 2026-03-01T10:41:00+01:00 60 -1 mains 0"},
                   1,
                   0},
        // Booted on battery: the shutdown's outage ends at the entry without mains, and a new one begins.
        OutageCase{"shutdown_then_booted_after_power_off_on_battery",
                   at("10:01:00", Battery) + at("10:11:00", Shutdown) + at("10:30:05", PoweredOff) +
                       at("10:30:05", Battery) + at("10:35:05", Mains),
                   {},
                   false,
                   false,
                   true,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:11:00+01:00 600 -1 shutdown 0 halt 600 powered-off",
                    "2026-03-01T10:30:05+01:00 2026-03-01T10:35:05+01:00 300 -1 mains 0"},
                   1,
                   0},
        OutageCase{"power_off_entry_without_a_shutdown_marks_nothing",
                   at("10:01:00", Battery) + at("10:05:00", Mains) + at("10:30:05", PoweredOff) +
                       at("10:30:05", Mains),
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
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:03:00+01:00 120 120 shutdown 0 halt 60 halt-failed "
                    "mains-without-boot"},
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
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:06:00+01:00 300 -1 mains 1"},
                   0,
                   0},
        OutageCase{"host_down_then_boot_on_mains",
                   at("10:00:00", Mains) + at("10:01:00", Battery) + at("10:20:00", Low) + at("11:00:10", Mains),
                   {"2026-03-01 11:00:00"},
                   true,
                   true,
                   false,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:20:00+01:00 1140 1140 host-down 0 at-least proof boot "
                    "next 3550"},
                   0,
                   0},
        OutageCase{"host_down_then_boot_on_battery",
                   at("10:01:00", Battery) + at("10:10:20", Battery) + at("10:12:20", Mains),
                   {"2026-03-01 10:10:00"},
                   true,
                   true,
                   false,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:01:00+01:00 0 -1 host-down 0 at-least proof boot next 560",
                    "2026-03-01T10:10:20+01:00 2026-03-01T10:12:20+01:00 120 -1 mains 0"},
                   0,
                   0},
        OutageCase{"log_ends_in_it_while_the_daemon_runs",
                   at("10:00:00", Mains) + at("10:01:00", Battery) + at("10:02:00", Low),
                   {"2026-03-01 09:00:00"},
                   true,
                   true,
                   true,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:30:00+01:00 1740 60 ongoing 0"},
                   0,
                   0},
        OutageCase{"log_ends_in_it_and_the_daemon_is_gone",
                   at("10:01:00", Battery) + at("10:02:00", Low),
                   {"2026-03-01 09:00:00"},
                   true,
                   true,
                   false,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:02:00+01:00 60 60 unknown 0 at-least"},
                   0,
                   0},
        OutageCase{"log_ends_in_it_and_the_host_booted_since",
                   at("10:01:00", Battery) + at("10:02:00", Low),
                   {"2026-03-01 12:00:00"},
                   true,
                   true,
                   true,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:02:00+01:00 60 60 host-down 0 at-least proof boot"},
                   0,
                   0},
        OutageCase{"another_hosts_log_ends_in_it",
                   at("10:01:00", Battery) + at("10:02:00", Low),
                   {"2026-03-01 12:00:00"},
                   true,
                   false,
                   true,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:02:00+01:00 60 60 unknown 0 at-least"},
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
                   at("10:00:00", Battery) + "garbage\n" + at("10:00:10", "SEC_POW  BAT_LOW ") + "\n" +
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
                   0},
        // A Pi that died on battery and booted on mains 2 h later, its log read elsewhere: no daemon counting
        // TurnOffTime 600 s stays 2 h on battery without a shutdown entry.
        OutageCase{"past_the_countdown_is_never_mains",
                   at("10:00:00", Mains) + at("10:01:00", Battery) + at("12:04:00", Mains),
                   {},
                   false,
                   false,
                   false,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:01:00+01:00 0 -1 unknown 0 at-least proof past-countdown "
                    "next 7380"},
                   0,
                   0,
                   true,
                   600,
                   5},
        // TurnOffTime 600 with Sleep 5: 120 passes to the halt, so 121 periods of 5.1 s and 5 s besides,
        // 622.1 s; at 622 s mains is still mains, at 623 s it cannot be.
        OutageCase{"mains_within_the_countdown_and_its_margin",
                   at("10:01:00", Battery) + at("10:11:22", Mains),
                   {},
                   false,
                   false,
                   false,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:11:22+01:00 622 -1 mains 0"},
                   0,
                   0,
                   true,
                   600,
                   5},
        OutageCase{"mains_one_second_past_the_margin",
                   at("10:01:00", Battery) + at("10:11:23", Mains),
                   {},
                   false,
                   false,
                   false,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:01:00+01:00 0 -1 unknown 0 at-least proof past-countdown "
                    "next 623"},
                   0,
                   0,
                   true,
                   600,
                   5},
        // The bound counts from the latest restart: the countdown began anew there.
        OutageCase{"past_the_countdown_counts_from_the_latest_restart",
                   at("10:01:00", Battery) + at("10:05:00", Battery) + at("10:10:00", Mains),
                   {},
                   false,
                   false,
                   false,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:10:00+01:00 540 -1 mains 1"},
                   0,
                   0,
                   true,
                   300,
                   5},
        // Where boot records say the host did not boot, the daemon alone was gone: still not mains.
        OutageCase{"past_the_countdown_without_a_boot",
                   at("10:01:00", Battery) + at("10:02:00", Low) + at("10:20:00", Mains),
                   {},
                   true,
                   true,
                   false,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:02:00+01:00 60 60 unknown 0 at-least proof past-countdown "
                    "next 1140"},
                   0,
                   0,
                   true,
                   300,
                   5},
        // Battery at 10:10, low at 10:20, a power cut's NUL bytes, then the boot's line at 14:00.
        OutageCase{"nul_bytes_after_the_last_line_are_a_host_down",
                   at("10:00:00", Mains) + at("10:10:00", Battery) + at("10:20:00", Low) + std::string(64, '\0') +
                       at("14:00:00", Mains),
                   {},
                   false,
                   false,
                   false,
                   {"2026-03-01T10:10:00+01:00 2026-03-01T10:20:00+01:00 600 600 host-down 0 at-least proof nul-bytes "
                    "next 13800"},
                   0,
                   1},
        OutageCase{"a_cut_line_after_the_last_line_is_a_host_down",
                   at("10:10:00", Battery) + at("10:12:00", "SEC_POW BAT") + "\n" + at("11:00:00", Mains),
                   {},
                   false,
                   false,
                   false,
                   {CutAtTenTen},
                   0,
                   1},
        // Before the daemon began a new line after a cut one, its next line followed the cut part at once.
        OutageCase{"a_cut_line_with_the_next_line_right_after_it",
                   at("10:10:00", Battery) + at("10:12:00", "SEC_POW BA") + at("11:00:00", Mains),
                   {},
                   false,
                   false,
                   false,
                   {CutAtTenTen},
                   0,
                   1},
        OutageCase{"a_stamp_cut_short_with_the_next_line_right_after_it",
                   at("10:10:00", Battery) + "10:12:0" + at("11:00:00", Mains) + at("11:05:00", Battery) +
                       at("11:06:00", Mains),
                   {},
                   false,
                   false,
                   false,
                   {CutAtTenTen,
                    "2026-03-01T11:05:00+01:00 2026-03-01T11:06:00+01:00 60 -1 mains 0"},
                   0,
                   1},
        // Junk that is no start of a daemon's line proves nothing.
        OutageCase{"junk_between_lines_is_no_cut",
                   at("10:10:00", Battery) + "10:12:00 2026-03-01 SEC_POW x\n" + at("10:11:00", Mains),
                   {},
                   false,
                   false,
                   false,
                   {"2026-03-01T10:10:00+01:00 2026-03-01T10:11:00+01:00 60 -1 mains 0"},
                   0,
                   1},
        OutageCase{"a_cut_last_line_ends_the_log_host_down",
                   at("10:10:00", Battery) + "10:12:00 2026-03-01 SEC_",
                   {},
                   false,
                   false,
                   false,
                   {"2026-03-01T10:10:00+01:00 2026-03-01T10:10:00+01:00 0 -1 host-down 0 at-least proof cut-line"},
                   0,
                   1},
        // After a shutdown entry the host is expected to go: NUL bytes then are the board cutting the power.
        OutageCase{"nul_bytes_after_a_shutdown_are_no_fault",
                   at("10:00:00", Battery) + at("10:05:00", Shutdown) + std::string(16, '\0') + at("11:00:00", Mains),
                   {},
                   false,
                   false,
                   false,
                   {"2026-03-01T10:00:00+01:00 2026-03-01T10:05:00+01:00 300 -1 shutdown 0 halt 300"},
                   1,
                   1},
        OutageCase{"passes_on_battery_long_after_the_entry_are_a_halt_that_did_not_happen",
                   at("10:00:00", Battery) + at("10:05:00", Shutdown) + at("10:08:00", Low) + at("10:09:00", Mains),
                   {},
                   false,
                   false,
                   false,
                   {"2026-03-01T10:00:00+01:00 2026-03-01T10:08:00+01:00 480 480 shutdown 0 halt 300 halt-failed "
                    "passes-on-battery"},
                   1,
                   0},
        // Within the time the host takes to stop the daemon, mains without a boot proves nothing.
        OutageCase{"mains_soon_after_the_entry_proves_nothing",
                   at("10:00:00", Battery) + at("10:05:00", Shutdown) + at("10:05:30", Mains),
                   {},
                   true,
                   true,
                   false,
                   {"2026-03-01T10:00:00+01:00 2026-03-01T10:05:00+01:00 300 -1 shutdown 0 halt 300"},
                   1,
                   0},
        OutageCase{"a_restart_after_the_entry_without_a_boot_is_a_halt_that_did_not_happen",
                   at("10:00:00", Battery) + at("10:05:00", Shutdown) + at("10:06:00", Battery) + at("10:07:00", Mains),
                   {},
                   true,
                   true,
                   false,
                   {"2026-03-01T10:00:00+01:00 2026-03-01T10:05:00+01:00 300 -1 shutdown 0 halt 300 halt-failed "
                    "restart-without-boot",
                    "2026-03-01T10:06:00+01:00 2026-03-01T10:07:00+01:00 60 -1 mains 0"},
                   1,
                   0},
        // The daemon writes the entry before the state line of its pass: battery low on that pass counts.
        OutageCase{"battery_low_on_the_shutdown_pass",
                   at("10:00:00", Battery) + at("10:05:00", Shutdown) + at("10:05:00", Low),
                   {},
                   false,
                   false,
                   false,
                   {"2026-03-01T10:00:00+01:00 2026-03-01T10:05:00+01:00 300 300 shutdown 0 halt 300"},
                   1,
                   0},
        // Three starts of the daemon in one outage, read away from the host: one transfer, battery low 125 s
        // after mains failed.
        OutageCase{"restarts_in_an_outage_away_from_the_host_are_one_outage",
                   at("10:00:00", Battery) + at("10:00:40", Battery) + at("10:01:20", Battery) + at("10:02:05", Low) +
                       at("10:03:00", Mains),
                   {},
                   false,
                   false,
                   false,
                   {"2026-03-01T10:00:00+01:00 2026-03-01T10:03:00+01:00 180 125 mains 2"},
                   0,
                   0,
                   true,
                   600,
                   5},
        // TurnOffTime 60: a restart 24 s in began the count anew, and the halt came 84 s after mains failed.
        OutageCase{"a_restart_puts_the_halt_off",
                   at("10:00:00", Battery) + at("10:00:24", Battery) + at("10:01:24", Shutdown),
                   {},
                   false,
                   false,
                   false,
                   {"2026-03-01T10:00:00+01:00 2026-03-01T10:01:24+01:00 84 -1 shutdown 1 halt 84"},
                   1,
                   0,
                   true,
                   60,
                   5},
        // TurnOffTime 0: the first pass on battery writes the entry, then its state line, in the same second.
        OutageCase{"the_entry_before_the_first_state_line_of_its_pass",
                   at("10:00:00", Mains) + at("10:00:05", Shutdown) + at("10:00:05", Battery) + at("10:00:09", Mains) +
                       at("10:01:30", Mains),
                   {"2026-03-01 10:01:00"},
                   true,
                   true,
                   false,
                   {"2026-03-01T10:00:05+01:00 2026-03-01T10:00:05+01:00 0 -1 shutdown 0 halt 0"},
                   1,
                   0,
                   true,
                   0,
                   5},
        // The shipped LowBatteryTurnOffTime=0: the pass that sees battery low writes the entry, then its line.
        OutageCase{"a_halt_on_battery_low_is_told_as_such",
                   at("10:00:00", Mains) + at("10:01:00", Battery) + at("10:03:00", Shutdown) + at("10:03:00", Low),
                   {},
                   false,
                   false,
                   false,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:03:00+01:00 120 120 shutdown 0 halt 120 cause battery-low"},
                   1,
                   0,
                   true,
                   300,
                   5,
                   0},
        // An older daemon wrote that pass's line when its ShutDownScript returned, here 3 s on.
        OutageCase{"a_halt_on_battery_low_whose_line_came_after_the_script",
                   at("10:00:00", Mains) + at("10:01:00", Battery) + at("10:03:00", Shutdown) + at("10:03:03", Low),
                   {},
                   false,
                   false,
                   false,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:03:03+01:00 123 123 shutdown 0 halt 120 cause battery-low"},
                   1,
                   0,
                   true,
                   300,
                   5,
                   0},
        // 55 s on battery, mains for 20 s, less than MainsSteadyTime: the time stayed held, and the next outage
        // halted on its first pass although TurnOffTime is 60.
        OutageCase{"a_halt_on_the_time_held_after_flicker",
                   at("10:00:00", Mains) + at("10:00:05", Battery) + at("10:01:00", Mains) + at("10:01:20", Shutdown) +
                       at("10:01:20", Battery),
                   {},
                   false,
                   false,
                   false,
                   {"2026-03-01T10:00:05+01:00 2026-03-01T10:01:00+01:00 55 -1 mains 0",
                    "2026-03-01T10:01:20+01:00 2026-03-01T10:01:20+01:00 0 -1 shutdown 0 halt 0 cause held-after-flicker "
                    "held 55"},
                   1,
                   0,
                   true,
                   60,
                   5,
                   0,
                   60},
        // The same from an older daemon, whose ShutDownScript ran 3 s before the pass's line: that is still
        // the line of the pass that wrote the entry, not an entry out of an outage.
        OutageCase{"a_first_pass_line_that_came_after_the_script",
                   at("10:00:00", Mains) + at("10:00:05", Battery) + at("10:01:00", Mains) + at("10:01:20", Shutdown) +
                       at("10:01:23", Battery),
                   {},
                   false,
                   false,
                   false,
                   {"2026-03-01T10:00:05+01:00 2026-03-01T10:01:00+01:00 55 -1 mains 0",
                    "2026-03-01T10:01:23+01:00 2026-03-01T10:01:23+01:00 0 -1 shutdown 0 halt 0 cause held-after-flicker "
                    "held 55"},
                   1,
                   0,
                   true,
                   60,
                   5,
                   0,
                   60},
        // Mains stayed 2 min, past MainsSteadyTime: the time was full again, and a halt 20 s in is too soon.
        OutageCase{"mains_that_stayed_steady_holds_nothing",
                   at("10:00:05", Battery) + at("10:01:00", Mains) + at("10:03:00", Battery) + at("10:03:20", Shutdown),
                   {},
                   false,
                   false,
                   false,
                   {"2026-03-01T10:00:05+01:00 2026-03-01T10:01:00+01:00 55 -1 mains 0",
                    "2026-03-01T10:03:00+01:00 2026-03-01T10:03:20+01:00 20 -1 shutdown 0 halt 20 cause "
                    "sooner-than-the-countdown"},
                   1,
                   0,
                   true,
                   60,
                   5,
                   0,
                   60},
        // Battery low 1 s in, for 4 s: a glitch of the board, named and not the outage's time to battery low;
        // the real one that came later is.
        OutageCase{"a_battery_low_glitch_early_in_an_outage",
                   at("10:00:00", Battery) + at("10:00:01", Low) + at("10:00:05", Battery) + at("10:05:00", Low) +
                       at("10:05:10", Mains),
                   {},
                   false,
                   false,
                   false,
                   {"2026-03-01T10:00:00+01:00 2026-03-01T10:05:10+01:00 310 300 mains 0 glitch 1 4"},
                   0,
                   0,
                   true,
                   300,
                   5},
        OutageCase{"a_battery_low_that_stays_to_mains_is_no_glitch",
                   at("10:00:00", Battery) + at("10:00:30", Low) + at("10:00:40", Mains),
                   {},
                   false,
                   false,
                   false,
                   {"2026-03-01T10:00:00+01:00 2026-03-01T10:00:40+01:00 40 30 mains 0"},
                   0,
                   0},
        OutageCase{"a_late_battery_low_that_clears_is_no_glitch",
                   at("10:00:00", Battery) + at("10:04:00", Low) + at("10:04:05", Battery) + at("10:05:00", Mains),
                   {},
                   false,
                   false,
                   false,
                   {"2026-03-01T10:00:00+01:00 2026-03-01T10:05:00+01:00 300 240 mains 0"},
                   0,
                   0},
        OutageCase{"a_battery_low_that_lasts_longer_than_a_few_periods_is_no_glitch",
                   at("10:00:00", Battery) + at("10:00:01", Low) + at("10:00:40", Battery) + at("10:05:00", Mains),
                   {},
                   false,
                   false,
                   false,
                   {"2026-03-01T10:00:00+01:00 2026-03-01T10:05:00+01:00 300 1 mains 0"},
                   0,
                   0,
                   true,
                   300,
                   5},
        // A halt 60 s in with TurnOffTime 300 and no battery low in the log: sooner than the countdown allows.
        OutageCase{"a_halt_sooner_than_the_countdown",
                   at("10:01:00", Battery) + at("10:02:00", Shutdown),
                   {},
                   false,
                   false,
                   false,
                   {"2026-03-01T10:01:00+01:00 2026-03-01T10:02:00+01:00 60 -1 shutdown 0 halt 60 cause "
                    "sooner-than-the-countdown"},
                   1,
                   0,
                   true,
                   300,
                   5}),
    [](const auto& info) { return std::string(info.param.name); });

// Rotation: the older file is fed first. The outage starts in koraxmonitor.log.1 at 10:01:00 and
// ends in koraxmonitor.log at 10:09:00, giving one outage of 480 s with battery low 180 s in
// (10:04:00).
TEST(HistoryOutageStream, AnOutageAcrossARotationIsOne)
{
    TimeZone berlin;
    // No boot times at all, so nothing in the records can split the outage between the two files.
    FakeHost host = FakeHost::withBoots({});
    const koraxctl::BootRecords records = host.bootRecords();
    // No earlier bound (-1), and the default number of outages kept.
    koraxctl::OutageHistory history(&records, -1);
    feed(history, at("10:00:00", Mains) + at("10:01:00", Battery), "koraxmonitor.log.1");
    feed(history, at("10:04:00", Low) + at("10:09:00", Mains), "koraxmonitor.log");
    // finish without a time: the log ends on mains, so no open outage needs one.
    history.finish(false);
    ASSERT_EQ(history.outages().size(), 1u);
    EXPECT_EQ(described(history.outages()[0]), "2026-03-01T10:01:00+01:00 2026-03-01T10:09:00+01:00 480 180 mains 0");
    // file is an index into files(), and it points at the file the outage began in, not the one it
    // ended in.
    EXPECT_EQ(history.files()[history.outages()[0].file].path, "koraxmonitor.log.1");
    EXPECT_EQ(history.outages()[0].line, 2u);
}

// A since time of 11:00:00 drops the 10:01:00 outage and its 10:02:00 shutdown entry. Only the
// 11:01:00 to 11:02:00 outage (60 s) remains, and shutdowns reads 0.
TEST(HistoryOutageStream, SinceLeavesOutEarlierOutagesAndShutdowns)
{
    TimeZone berlin;
    // No boot records: the result here depends only on the since bound.
    koraxctl::OutageHistory history(nullptr, localTime("2026-03-01 11:00:00"));
    feed(history, at("10:01:00", Battery) + at("10:02:00", Shutdown) + at("10:30:00", Mains) + at("11:01:00", Battery) +
                      at("11:02:00", Mains));
    history.finish(false);
    ASSERT_EQ(history.outages().size(), 1u);
    EXPECT_EQ(described(history.outages()[0]), "2026-03-01T11:01:00+01:00 2026-03-01T11:02:00+01:00 60 -1 mains 0");
    EXPECT_EQ(history.shutdowns(), 0u);
}

// The third argument, 2, keeps only the latest two outages, while totals cover all four. They are
// 60 s; 10:10:00 to 10:20:00 (600 s, a host-down because of the 10:30:00 boot before the 10:31:00
// line); 30 s with low at 10 s; and 120 s.
TEST(HistoryOutageStream, KeepsTheLatestButCountsAndJudgesThemAll)
{
    TimeZone berlin;
    FakeHost host = FakeHost::withBoots({"2026-03-01 10:30:00"});
    const koraxctl::BootRecords records = host.bootRecords();
    // With the limit of 2, outages() holds the 10:40:00 and 10:50:00 outages and drops the first
    // two.
    koraxctl::OutageHistory history(&records, -1, 2);
    // Four outages: 60 s to mains, 600 s with the host going down, 30 s with battery low at 10 s, 120 s.
    feed(history, at("10:00:00", Battery) + at("10:01:00", Mains) + at("10:10:00", Battery) + at("10:20:00", Low) +
                      at("10:31:00", Mains) + at("10:40:00", Battery) + at("10:40:10", Low) + at("10:40:30", Mains) +
                      at("10:50:00", Battery) + at("10:52:00", Mains));
    history.finish(false);
    ASSERT_EQ(history.outages().size(), 2u);
    // Oldest kept first: the 10:40:00 outage, so the kept list is in time order.
    EXPECT_EQ(history.outages()[0].start, localTime("2026-03-01 10:40:00"));
    const koraxctl::HistoryTotals& totals = history.totals();
    EXPECT_EQ(totals.transfers, 4u);
    // 60 + 600 + 30 + 120 = 810 s, including the two outages no longer kept.
    EXPECT_EQ(totals.secondsOnBattery, 60 + 600 + 30 + 120);
    // longest points at the 600 s host-down, which the kept list no longer holds.
    EXPECT_EQ(totals.longest->seconds, 600);
    EXPECT_EQ(totals.hostDowns, 1u);
    // Host-downs are kept in a list of their own and survive the limit on outages: the 10:10:00
    // one is still there.
    ASSERT_EQ(history.hostDowns().size(), 1u);
    EXPECT_EQ(history.hostDowns()[0].start, localTime("2026-03-01 10:10:00"));
    // The shortest of the two battery-low times, 600 s and 10 s.
    EXPECT_EQ(totals.shortestToBatteryLow->batteryLowAfter, 10);
    // The latest outage that mains ended: 10:50:00 to 10:52:00.
    EXPECT_EQ(totals.lastReturn->end, localTime("2026-03-01 10:52:00"));
}

// An outage ended by a shutdown can still be the last return. Its end is the 10:35:00 entry, and
// mainsBack is the first mains line after it, 10:51:00, after the 10:50:00 boot.
TEST(HistoryOutageStream, MainsBackAfterAShutdownIsTheLastReturn)
{
    TimeZone berlin;
    // The boot at 10:50:00 falls between the shutdown entry and mains, so the halt is shown to
    // have happened.
    FakeHost host = FakeHost::withBoots({"2026-03-01 10:50:00"});
    const koraxctl::BootRecords records = host.bootRecords();
    koraxctl::OutageHistory history(&records, -1);
    feed(history, at("10:00:00", Battery) + at("10:01:00", Mains) + at("10:30:00", Battery) + at("10:35:00", Shutdown) +
                      at("10:51:00", Mains));
    history.finish(false);
    ASSERT_TRUE(history.totals().lastReturn);
    // The later outage, 10:30:00, and not the 10:00:00 one ended plainly by mains.
    EXPECT_EQ(history.totals().lastReturn->start, localTime("2026-03-01 10:30:00"));
    EXPECT_EQ(history.totals().lastReturn->mainsBack, localTime("2026-03-01 10:51:00"));
}

// In Berlin, 02:30 on 29 March 2026 falls in the hour skipped when clocks go from 02:00 to 03:00.
// The line is rejected, so the lone battery line makes no outage.
TEST(HistoryClock, NamesALocalTimeThatDoesNotExist)
{
    TimeZone berlin;
    koraxctl::OutageHistory history(nullptr, -1);
    feed(history, "02:30:00 2026-03-29 " + Battery);
    history.finish(false);
    EXPECT_TRUE(history.outages().empty());
    ASSERT_EQ(history.problems().size(), 1u);
    // The rejected stamp is counted on the file it came from, not only in problems().
    EXPECT_EQ(history.files()[0].badLines, 1u);
    EXPECT_NE(history.problems()[0].text.find("does not exist"), std::string::npos);
}

// The same two stamps that repeated_hour_read_in_order reads as 02:50 CEST then 02:10 CET (1200
// s). In UTC there is no repeated hour, so they are 40 minutes apart, going back.
TEST(HistoryClock, UtcHasNoRepeatedHour)
{
    // A named zone replaces the default one for this test alone.
    TimeZone utc("UTC");
    koraxctl::OutageHistory history(nullptr, -1);
    feed(history, "02:50:00 2026-10-25 " + Battery + "02:10:00 2026-10-25 " + Mains);
    history.finish(false);
    ASSERT_EQ(history.outages().size(), 1u);
    // In UTC the second line is 40 minutes earlier: a clock that went back, reported and counted as 0 s.
    EXPECT_EQ(history.outages()[0].seconds, 0);
    // The step back is the single problem.
    EXPECT_EQ(history.problems().size(), 1u);
}

// --- findings against the settings ---

struct FindingCase {
    // Case name, used for printing and for the test name.
    const char* name;
    std::string log;
    // Seconds, copied into the settings unchanged.
    double TurnOffTime;
    // Parsed twice, with atof for SleepTime and with atoi for the whole-second pause, so "" gives
    // 0 for both.
    std::string Sleep;  // as written in the settings
    // False makes the settings unread, with a reason of their own. The cases then expect a warning
    // that nothing was judged.
    bool settingsRead;
    // The part after "error: " or "warning: " only needs to appear somewhere in the message, so a
    // case can quote a fragment.
    std::vector<std::string> findings;  // "error: a part of the text" or "warning: ..."
    bool ownLog = true;                 // false: read away from the host, without its boots
    double LowBatteryTurnOffTime = NAN;  // NaN: not set
    // Left at 0 unless a case sets it. The flicker cases set 60.
    double MainsSteadyTime = 0;
};

// Prints only the name, like the other PrintTo overloads.
void PrintTo(const FindingCase& c, std::ostream* os) { *os << c.name; }

// Findings fixture. Its time zone gives the "+0100" in the expected messages.
class HistoryFindings : public ::testing::TestWithParam<FindingCase> {
protected:
    TimeZone Berlin;
};

// Each case builds settings as read from a file, derives the countdown from them, runs the log,
// and checks every finding's severity and text in order.
TEST_P(HistoryFindings, SayWhatToChange)
{
    const FindingCase& c = GetParam();
    // One boot, at 11:00:00, for every case. A log whose next line after a battery run comes after
    // it reads as a host-down.
    FakeHost host = FakeHost::withBoots({"2026-03-01 11:00:00"});
    const koraxctl::BootRecords records = host.bootRecords();
    // Cases with ownLog false get no records, so no boot can be the proof, and past-countdown
    // becomes the only evidence.
    koraxctl::OutageHistory history(c.ownLog ? &records : nullptr, -1);
    koraxctl::HistorySettings settings;
    settings.read = c.settingsRead;
    // The path appears in the expected messages, for example "TurnOffTime 300 s in config.korax".
    settings.path = "config.korax";
    // Only an unread file has a reason, quoted after the path in the "no settings read" warning.
    if (!c.settingsRead) settings.why = "No such file or directory";
    settings.TurnOffTime = c.TurnOffTime;
    settings.SleepTime = std::atof(c.Sleep.c_str());
    // Whole-second pause derived as in countdownOf: atoi truncates, negatives clamp to 0, then the
    // result is cast to unsigned.
    settings.pause = static_cast<unsigned>(std::max(0, std::atoi(c.Sleep.c_str())));
    settings.LowBatteryTurnOffTime = c.LowBatteryTurnOffTime;
    settings.MainsSteadyTime = c.MainsSteadyTime;
    // The countdown comes from the settings themselves, so the history's judging and the findings
    // use the same figures.
    history.setCountdown(settings.countdown());
    feed(history, c.log);
    history.finish(false);
    // Findings need both the finished history and the settings, so they can quote the figures and
    // the file's path.
    const std::vector<koraxctl::Finding> findings = koraxctl::historyFindings(history, settings);
    // The count must match before any text is compared. ASSERT stops the test so the loop never
    // indexes past the end.
    ASSERT_EQ(findings.size(), c.findings.size());
    for (std::size_t i = 0; i < findings.size(); ++i) {
        // Rebuilds the severity as a text prefix, so one string per expected finding holds both
        // severity and message.
        const std::string got =
            std::string(findings[i].severity == koraxctl::Severity::Error ? "error: " : "warning: ") +
            findings[i].message;
        const std::string& want = c.findings[i];
        // The words before the first ':' must be equal, "error" or "warning"; for example,
        // "warning: set TurnOffTime below 240 s" needs a Warning.
        EXPECT_EQ(got.substr(0, want.find(':')), want.substr(0, want.find(':'))) << got;
        // Skips the ':' and the space after it. The rest of the expected text must occur somewhere
        // in the message, not match it whole.
        EXPECT_NE(got.find(want.substr(want.find(':') + 2)), std::string::npos) << got;
    }
}

// Fields: name, log, TurnOffTime, Sleep, settingsRead, findings, then optionally ownLog,
// LowBatteryTurnOffTime, MainsSteadyTime. In turn_off_time_past_the_shortest_battery_low, battery
// low comes at 240 s and at 270 s. The shortest, 240, is under the TurnOffTime of 300, so the
// advice is below 240 s. Sleep 7 with TurnOffTime 60 expects a halt up to 70 s in, 10 s past.
// Sleep 5 divides 60 and expects no finding. With LowBatteryTurnOffTime 0 the same log gives no
// warning, while 400 brings the 240 s advice back.
INSTANTIATE_TEST_SUITE_P(
    Settings, HistoryFindings,
    ::testing::Values(
        FindingCase{"none", at("10:01:00", Battery) + at("10:06:00", Low) + at("10:06:10", Mains), 300, "5", true, {}},
        FindingCase{"host_down_names_outage_length_and_turn_off_time",
                    at("10:01:00", Battery) + at("10:20:00", Low) + at("11:00:10", Mains),
                    1200,
                    "5",
                    true,
                    {"error: the outage of 2026-03-01 10:01:00 +0100 lasted at least 19 min 0 s and ended with the host "
                     "down and no shutdown entry (the host's boot records show a boot before the daemon's next line; "
                     "the daemon's next line came 59 min 10 s after mains failed)",
                     "warning: TurnOffTime 1200 s is longer than the 1140 s from the start of the outage of "
                     "2026-03-01 10:01:00 +0100 to battery low"}},
        FindingCase{"host_down_without_settings",
                    at("10:01:00", Battery) + at("11:00:10", Mains),
                    0,
                    "",
                    false,
                    {"warning: no settings read (config.korax: No such file or directory): nothing was judged",
                     "error: (no settings read); the log cannot tell how long the battery lasted"}},
        FindingCase{"turn_off_time_past_the_shortest_battery_low",
                    at("10:01:00", Battery) + at("10:05:00", Low) + at("10:06:00", Mains) + at("10:30:00", Battery) +
                        at("10:34:30", Low) + at("10:35:00", Mains),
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
                    {"error: with no outage under way"}},
        // A host-down whose length is a lower bound gives no figure to lower TurnOffTime to.
        FindingCase{"host_down_gives_no_advice_from_a_lower_bound",
                    at("10:01:00", Battery) + at("11:00:10", Mains),
                    300,
                    "5",
                    true,
                    {"error: lasted at least 0 s and ended with the host down and no shutdown entry (the host's boot "
                     "records show a boot before the daemon's next line; the daemon's next line came 59 min 10 s after "
                     "mains failed): the battery "
                     "ran out, the power was cut or the host was stopped by hand, and the log cannot tell which "
                     "(TurnOffTime 300 s in config.korax); the log cannot tell how long the battery lasted"}},
        FindingCase{"past_the_countdown_names_the_settings_given",
                    at("10:01:00", Battery) + at("12:04:00", Mains),
                    600,
                    "5",
                    true,
                    {"error: the outage of 2026-03-01 10:01:00 +0100 lasted at least 0 s to the daemon's last line in "
                     "it, and mains was next seen 2 h 03 min after it failed with no shutdown entry: with TurnOffTime "
                     "600 s and Sleep 5 in config.korax (today's settings: the log does not record those in force "
                     "then, and an earlier TurnOffTime may have been longer) the daemon begins the shutdown within 622 "
                     "s of the start of its count, so it was not counting down to the end"},
                    false},
        FindingCase{"a_halt_that_did_not_happen",
                    at("10:01:00", Battery) + at("10:06:00", Shutdown) + at("10:31:00", Mains),
                    300,
                    "5",
                    true,
                    {"error: the shutdown in the outage of 2026-03-01 10:01:00 +0100 began 5 min 0 s after mains "
                     "failed, and the halt did not happen: mains came back at 2026-03-01 10:31:00 +0100 with no boot "
                     "in between"}},
        FindingCase{"a_restart_that_put_the_halt_off",
                    at("10:00:00", Battery) + at("10:00:24", Battery) + at("10:01:24", Shutdown),
                    60,
                    "5",
                    true,
                    {"warning: the daemon restarted at 2026-03-01 10:00:24 +0100 in the outage of 2026-03-01 10:00:00 "
                     "+0100: the halt came 84 s after mains failed, not TurnOffTime (TurnOffTime 60 s in "
                     "config.korax)"},
                    false},
        // Battery low 125 s after mains failed, across two restarts: the advice counts from the start.
        FindingCase{"restarts_keep_the_time_to_battery_low",
                    at("10:00:00", Battery) + at("10:00:40", Battery) + at("10:01:20", Battery) + at("10:02:05", Low) +
                        at("10:03:00", Mains),
                    300,
                    "5",
                    true,
                    {"warning: TurnOffTime 300 s is longer than the 125 s from the start of the outage of 2026-03-01 "
                     "10:00:00 +0100 to battery low, the shortest seen: the halt would begin on a low battery; set "
                     "TurnOffTime below 125 s"},
                    false},
        // TurnOffTime 0 and a 4 s blip: one error, no host-down.
        FindingCase{"turn_off_time_zero_on_a_blip",
                    at("10:00:00", Mains) + at("10:00:05", Shutdown) + at("10:00:05", Battery) + at("10:00:09", Mains) +
                        at("11:00:30", Mains),
                    0,
                    "5",
                    true,
                    {"error: the shutdown began at 2026-03-01 10:00:05 +0100 on the first pass on battery: a "
                     "TurnOffTime of 0 or less halts the host on the first pass"}},
        // TurnOffTime 60 held after 55 s on battery and 20 s of mains: MainsSteadyTime's doing, no fault.
        FindingCase{"a_halt_on_the_time_held_after_flicker_blames_no_turn_off_time",
                    at("10:00:00", Mains) + at("10:00:05", Battery) + at("10:01:00", Mains) +
                        at("10:01:20", Shutdown) + at("10:01:20", Battery),
                    60,
                    "5",
                    true,
                    {},
                    true,
                    0,
                    60},
        // An older daemon's line of that pass, 3 s after the entry, as long as its ShutDownScript ran.
        FindingCase{"a_script_of_three_seconds_leaves_no_entry_out_of_an_outage",
                    at("10:00:00", Mains) + at("10:00:05", Battery) + at("10:01:00", Mains) +
                        at("10:01:20", Shutdown) + at("10:01:23", Battery),
                    60,
                    "5",
                    true,
                    {},
                    true,
                    0,
                    60},
        FindingCase{"a_halt_sooner_than_the_countdown_with_no_battery_low",
                    at("10:01:00", Battery) + at("10:02:00", Shutdown),
                    300,
                    "5",
                    true,
                    {"warning: the shutdown in the outage of 2026-03-01 10:01:00 +0100 began 1 min 0 s after mains "
                     "failed, sooner than TurnOffTime 300 s and Sleep 5 in config.korax (today's settings: the log "
                     "does not record those in force then, and an earlier TurnOffTime may have been longer) allow: no "
                     "battery low is in the log: the battery low that caused it went unlogged, as in logs of older "
                     "versions, or the settings were other"}},
        FindingCase{"a_halt_on_battery_low_without_low_battery_turn_off_time",
                    at("10:01:00", Battery) + at("10:02:00", Low) + at("10:02:30", Shutdown),
                    300,
                    "5",
                    true,
                    {"warning: battery low came 1 min 0 s after mains failed, and no LowBatteryTurnOffTime is set in "
                     "config.korax: the settings were other",
                     "warning: set TurnOffTime below 60 s"}},
        // The shipped LowBatteryTurnOffTime=0 halts on the pass that sees battery low, the first one here.
        FindingCase{"a_first_pass_halt_on_battery_low_blames_no_turn_off_time",
                    at("10:00:00", Mains) + at("10:00:05", Shutdown) + at("10:00:05", Low) + at("10:00:40", Mains),
                    300,
                    "5",
                    true,
                    {},
                    false,
                    0},
        // A glitch 1 s in, for 4 s, named; the advice comes from the battery low of 2 min 40 s.
        FindingCase{"a_battery_low_glitch_drives_no_advice",
                    at("10:00:00", Battery) + at("10:00:01", Low) + at("10:00:05", Battery) + at("10:02:00", Mains) +
                        at("10:30:00", Battery) + at("10:32:40", Low) + at("10:32:42", Mains),
                    150,
                    "5",
                    true,
                    {"warning: battery low 1 s into the outage of 2026-03-01 10:00:00 +0100 cleared 4 s later, on "
                     "battery: a glitch of the board, left out of the shortest time to battery low and of the "
                     "suggestions"}},
        // LowBatteryTurnOffTime at or below TurnOffTime cuts the time at battery low: no warning.
        FindingCase{"turn_off_time_past_battery_low_that_low_battery_turn_off_time_cuts",
                    at("10:01:00", Battery) + at("10:05:00", Low) + at("10:06:00", Mains),
                    300,
                    "5",
                    true,
                    {},
                    true,
                    0},
        FindingCase{"low_battery_turn_off_time_longer_than_turn_off_time_cuts_nothing",
                    at("10:01:00", Battery) + at("10:05:00", Low) + at("10:06:00", Mains),
                    300,
                    "5",
                    true,
                    {"warning: set TurnOffTime below 240 s"},
                    true,
                    400}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the host's boot records, as the real source reads them ---

TEST(HistoryBootRecords, WtmpBootTimeRecordsFromItsFirstRecordOn)
{
    // Raw bytes laid out as consecutive utmpx records, the shape of a wtmp file, for bootsFromWtmp
    // to read.
    std::string bytes;
    // Appends one record of the given type and seconds to bytes, copying the struct's memory as it
    // is.
    const auto add = [&](short type, std::time_t when) {
        utmpx record;
        // Zeroes every field the test does not set, such as names and addresses, so only type and
        // time vary between records.
        std::memset(&record, 0, sizeof record);
        record.ut_type = type;
        // The cast matches whatever integer type tv_sec has on this platform.
        record.ut_tv.tv_sec = static_cast<decltype(record.ut_tv.tv_sec)>(when);
        bytes.append(reinterpret_cast<const char*>(&record), sizeof record);
    };
    // The earliest record is not a boot, yet its time, 1000, is the since the test expects: the
    // records cover time from the first record of any type.
    add(USER_PROCESS, 1000);
    // Boots at 2000 and 5000 are the two expected in boots. The RUN_LVL record between them at
    // 2001 is not listed.
    add(BOOT_TIME, 2000);
    add(RUN_LVL, 2001);
    add(BOOT_TIME, 5000);
    // Three bytes, shorter than one record, left at the end.
    bytes += "cut";  // a record cut short at the end is not read
    const koraxctl::BootRecords records = koraxctl::bootsFromWtmp(bytes);
    // Records were read, so the boot list counts as known.
    EXPECT_TRUE(records.known);
    EXPECT_EQ(records.since, 1000);
    // Only BOOT_TIME records, in file order, and none from the short tail.
    EXPECT_EQ(records.boots, (std::vector<std::time_t>{2000, 5000}));
    // No bytes at all give records that are not known, not an empty known list.
    EXPECT_FALSE(koraxctl::bootsFromWtmp("").known);
}

}  // namespace
