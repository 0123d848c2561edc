// SPDX-License-Identifier: MIT
// The replay held to the daemon itself: the daemon built on the scripted board runs with the shipped
// settings (their times scaled down: Sleep 1, TurnOffTime 6, MainsSteadyTime 3, so that a case takes
// seconds) over a timeline of board answers, one a pass; its log is read as the history reads it and
// replayed with the same settings. Every outage must end in the replay as it ended for the daemon: a halt
// where the daemon wrote its shutdown entry, on the pass of that entry as far as the stamps tell, and no
// halt where it wrote none. The cases are judged in passes: the timelines keep the passes that decide some
// periods away from the others, so a slow machine changes nothing.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cconfigreader.h"
#include "historysettings.h"
#include "logfiles.h"
#include "outagehistory.h"
#include "replay.h"
#include "simdaemon.h"
#include "toolrun.h"

namespace {

using koraxctl::Ending;
using koraxctl::ReplayEnd;

// One start of the daemon: its board's answers, and how many reads the board's record holds (of all the
// starts so far) when it is stopped.
struct Start {
    std::string script;
    int reads;
};

struct TimelineCase {
    const char* name;
    std::vector<Start> starts;
    std::vector<bool> halts;  // per outage of the log: the daemon halted in it
};

void PrintTo(const TimelineCase& c, std::ostream* os) { *os << c.name; }

// The shipped settings with the times scaled down and the log in the test's folder.
std::string scaledSettings(const std::string& log)
{
    std::string text;
    std::istringstream shipped(readFile(std::string(KORAX_SOURCE_DIR) + "/packaging/config.korax"));
    for (std::string line; std::getline(shipped, line);) {
        const std::string key = line.substr(0, line.find('='));
        if (key == "Logfile")
            text += "Logfile=" + log + "\n";
        else if (key == "Sleep")
            text += "Sleep=1\n";
        else if (key == "TurnOffTime")
            text += "TurnOffTime=6\n";
        else if (key == "MainsSteadyTime")
            text += "MainsSteadyTime=3\n";
        else
            text += line + "\n";
    }
    return text;
}

class ReplayOfTheDaemon : public ::testing::TestWithParam<TimelineCase> {
protected:
    SimDaemon Run{"korax-replay-"};
};

TEST_P(ReplayOfTheDaemon, HaltsWhereTheDaemonHalted)
{
    const TimelineCase& c = GetParam();
    const std::string log = Run.path("ups.log");
    Run.settings(scaledSettings(log));
    const VarMap settings = CConfigReader::parse(Run.read("config.korax"));
    ASSERT_EQ("0", lookupValue(settings, "LowBatteryTurnOffTime"));
    ASSERT_EQ("120", lookupValue(settings, "ShutDownGraceTime"));
    for (const Start& start : c.starts) {
        Run.boardScript(start.script);
        Run.start();
        ASSERT_TRUE(Run.waitFor([&] { return Run.reads() >= start.reads; }, 60)) << Run.read("daemon.err");
        Run.stop();
    }

    koraxctl::OutageHistory history(nullptr, -1);
    koraxctl::HistorySettings given;
    given.read = true;
    given.TurnOffTime = 6;
    given.SleepTime = 1;
    given.pause = 1;
    history.setCountdown(given.countdown());
    koraxctl::readLogFile(log, history);
    history.finish(false);
    const std::string text = Run.read("ups.log");
    const koraxctl::OutageList& outages = history.outages();
    std::vector<bool> halted;
    for (const koraxctl::Outage& o : outages) halted.push_back(o.ended == Ending::Shutdown);
    // The timeline did what it was written for: the daemon halted in these outages and in no other.
    ASSERT_EQ(c.halts, halted) << text;

    const koraxctl::Replay replay = koraxctl::replayOutages(settings, outages);
    ASSERT_EQ(outages.size(), replay.outages.size()) << text;
    for (std::size_t k = 0; k < outages.size(); ++k) {
        const koraxctl::Outage& o = outages[k];
        const koraxctl::ReplayedOutage& row = replay.outages[k];
        SCOPED_TRACE("outage " + std::to_string(k + 1) + " of the log:\n" + text);
        if (o.ended != Ending::Shutdown) {
            EXPECT_NE(ReplayEnd::Halt, row.ended) << "halt at " << row.haltAfter << " s";
            continue;
        }
        ASSERT_EQ(ReplayEnd::Halt, row.ended);
        // The entry's stamp is its pass's second; the replay's passes between lines are whole pauses, the
        // daemon's a little longer: the replay's halt is never later, and no more than the bound's margin
        // sooner.
        EXPECT_LE(row.haltAfter, o.haltAfter + 1);
        EXPECT_LE(o.haltAfter, row.haltAfter + koraxctl::Countdown::Margin);
        // A halt on battery low is on the very pass whose line shows it.
        if (o.batteryLowAfter >= 0 && o.batteryLowAfter <= o.haltAfter && o.haltAfter - o.batteryLowAfter <= 1) {
            EXPECT_EQ(o.batteryLowAfter, row.haltAfter);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Timelines, ReplayOfTheDaemon,
    ::testing::Values(
        // Four passes on battery, two of mains (under MainsSteadyTime: the time left holds at 2 s), then
        // battery again: the third pass of the second outage halts.
        TimelineCase{"flicker_holds_the_time", {{"0x03*3 0x02*4 0x03*2 0x02*60", 14}}, {false, true}},
        // The same with mains steady for four passes between (one run of the replay's daemon carries both):
        // the time is full again, and the second outage of four passes ends on mains as the first did.
        TimelineCase{"flicker_after_steady_mains", {{"0x03*3 0x02*4 0x03*4 0x02*4 0x03*60", 19}}, {false, false}},
        // Battery low on the third pass on battery halts on that pass (LowBatteryTurnOffTime 0).
        TimelineCase{"battery_low", {{"0x03*3 0x02*2 0x06*60", 9}}, {true}},
        // The countdown runs out: six periods after the first pass on battery.
        TimelineCase{"the_countdown_runs_out", {{"0x03*3 0x02*60", 14}}, {true}},
        // The daemon is stopped three passes into the outage and started again on battery: the time left is
        // kept, so the halt comes some six seconds after mains failed, not a full countdown after the start.
        TimelineCase{"a_restart_on_battery", {{"0x03*3 0x02*60", 6}, {"0x02*60", 14}}, {true}},
        // A second outage, long after the first ended on mains, with its own countdown.
        TimelineCase{"a_second_outage", {{"0x03*3 0x02*3 0x03*5 0x02*60", 21}}, {false, true}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
