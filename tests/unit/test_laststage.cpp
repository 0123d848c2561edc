// SPDX-License-Identifier: MIT
// The last shutdown stage's decisions on the scripted board, on a clock of the test's own: when it leaves
// the host alone, when it waits, and when it restarts it. Nothing is restarted: run() only says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "cmonitor.h"
#include "laststage.h"
#include "policy.h"

namespace {

// A stage still waiting after the test's last pause.
struct StillWaiting {};

struct StageCase {
    const char* name;
    const char* verb;
    VarMap mark;
    std::vector<int> reads;  ///< the board's answers, in order; the last byte then stays
    double start;            ///< the boot clock when the stage begins
    enum { Leaves, Restarts, Waits } outcome;
    double restartAt;            ///< Restarts: the clock at the restart
    std::vector<unsigned> pauses;  ///< the first pauses, in order (all of them for Leaves and Restarts)
};

void PrintTo(const StageCase& c, std::ostream* os) { *os << c.name; }

const VarMap Marked = {{"ShutdownBytesSentAt", "100.000"}, {"RestartOnMains", "60"}, {"Sleep", "5"}};

VarMap markWith(const std::string& key, const std::string& value)
{
    VarMap mark = Marked;
    mark[key] = value;
    return mark;
}

const StageCase StageCases[] = {
    {"MainsLongAfterTheBytes", "poweroff", Marked, {0x03}, 200, StageCase::Restarts, 200, {}},
    {"HaltAsPoweroff", "halt", Marked, {0x03}, 200, StageCase::Restarts, 200, {}},
    {"PrimaryWithoutSecondary", "poweroff", Marked, {0x01}, 200, StageCase::Restarts, 200, {}},
    {"MainsTooSoonWaitsForTheDelay", "poweroff", Marked, {0x03}, 148, StageCase::Restarts, 160, {5, 5, 2}},
    {"BatteryThenMains", "poweroff", Marked, {0x02, 0x02, 0x02, 0x03}, 200, StageCase::Restarts, 215, {5, 5, 5}},
    {"BatteryStays", "poweroff", Marked, {0x02}, 200, StageCase::Waits, 0, {5, 5, 5, 5, 5, 5}},
    {"BatteryLowStays", "poweroff", Marked, {0x06}, 200, StageCase::Waits, 0, {5, 5, 5}},
    {"NoStatusYetIsBattery", "poweroff", Marked, {-EIO}, 200, StageCase::Waits, 0, {5, 5, 5}},
    {"SilentAfterMainsIsBattery", "poweroff", Marked, {0x03, -EIO, -EIO, 0x03}, 155, StageCase::Restarts, 170,
     {5, 5, 5}},
    {"SilentThenMains", "poweroff", Marked, {-EIO, -EIO, 0x03}, 200, StageCase::Restarts, 210, {5, 5}},
    {"RebootLeftAlone", "reboot", Marked, {0x03}, 200, StageCase::Leaves, 0, {}},
    {"KexecLeftAlone", "kexec", Marked, {0x03}, 200, StageCase::Leaves, 0, {}},
    {"NoVerbLeftAlone", "", Marked, {0x03}, 200, StageCase::Leaves, 0, {}},
    {"AdministratorsPoweroffNoMark", "poweroff", {}, {0x03}, 200, StageCase::Leaves, 0, {}},
    {"RestartOnMainsEmpty", "poweroff", markWith("RestartOnMains", ""), {0x03}, 200, StageCase::Leaves, 0, {}},
    {"RestartOnMainsZero", "poweroff", markWith("RestartOnMains", "0"), {0x03}, 100, StageCase::Restarts, 100, {}},
    {"RestartOnMainsNegative", "poweroff", markWith("RestartOnMains", "-30"), {0x03}, 100, StageCase::Restarts, 100,
     {}},
    {"RestartOnMainsNanNeverRestarts", "poweroff", markWith("RestartOnMains", "nan"), {0x03}, 200,
     StageCase::Waits, 0, {5, 5, 5}},
    {"SleepZeroPollsEverySecond", "poweroff", markWith("Sleep", "0"), {0x02}, 200, StageCase::Waits, 0, {1, 1, 1}},
    {"SleepMissingPollsEverySecond", "poweroff", markWith("Sleep", ""), {0x02, 0x03}, 200, StageCase::Restarts, 201,
     {1}},
    {"SleepFractionTakenAsTheDaemonPauses", "poweroff", markWith("Sleep", "2.5"), {0x02}, 200, StageCase::Waits, 0,
     {2, 2, 2}},
};

class LastStageDecides : public PolicyTest, public testing::TestWithParam<StageCase> {};

TEST_P(LastStageDecides, OnTheScriptedBoard)
{
    const StageCase& c = GetParam();
    board().queueReads(c.reads);
    CMonitor monitor;
    const LastStage stage(c.mark, c.verb);
    double clock = c.start;
    std::vector<unsigned> pauses;
    const std::size_t limit = c.outcome == StageCase::Waits ? c.pauses.size() : 100;
    const auto pause = [&](unsigned seconds) {
        if (pauses.size() == limit) throw StillWaiting();
        pauses.push_back(seconds);
        clock += seconds;
    };
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* console = ::open_memstream(&text, &size);
    bool waiting = false;
    LastStage::Outcome outcome = LastStage::Outcome::LeaveAlone;
    try {
        outcome = stage.run(monitor, [&] { return clock; }, pause, console);
    } catch (const StillWaiting&) {
        waiting = true;
    }
    std::fclose(console);
    const std::string said(text, size);
    std::free(text);

    EXPECT_EQ(pauses, c.pauses);
    switch (c.outcome) {
    case StageCase::Leaves:
        EXPECT_FALSE(waiting);
        EXPECT_EQ(outcome, LastStage::Outcome::LeaveAlone);
        EXPECT_EQ(board().readCount(), 0u) << "the board is not asked";
        EXPECT_EQ(said, "");
        break;
    case StageCase::Restarts:
        EXPECT_FALSE(waiting);
        EXPECT_EQ(outcome, LastStage::Outcome::Reboot);
        EXPECT_DOUBLE_EQ(clock, c.restartAt);
        EXPECT_NE(said.find("restarting\n"), std::string::npos) << said;
        break;
    case StageCase::Waits:
        EXPECT_TRUE(waiting) << "returned instead of waiting";
        // Once, however long it waits.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        break;
    }
    EXPECT_EQ(board().writtenBytes(), std::vector<int>(board().readCount(), 0x00)) << "only status requests";
}

INSTANTIATE_TEST_SUITE_P(Cases, LastStageDecides, testing::ValuesIn(StageCases),
                         [](const testing::TestParamInfo<StageCase>& info) { return std::string(info.param.name); });

// Whether RestartOnMains and the poll period fit in the time that systemd gives the stage, and that the
// stage's own run keeps to the latest moment that the rule counts with.
struct FitCase {
    const char* name;
    const char* restartOnMains;
    const char* sleep;
    double latest;  ///< latestRestart(): the delay, one poll period and LastStageMargin
    bool fits;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class LastStageFits : public PolicyTest, public testing::TestWithParam<FitCase> {};

TEST_P(LastStageFits, InTheTimeThatSystemdGivesIt)
{
    const FitCase& c = GetParam();
    VarMap mark = markWith("RestartOnMains", c.restartOnMains);
    mark["Sleep"] = c.sleep;
    const LastStage stage(mark, "poweroff");
    EXPECT_EQ(stage.latestRestart(), c.latest);
    EXPECT_EQ(stage.fitsTimeLimit(), c.fits);
    // Mains back just after the poll at RestartOnMains, the worst moment: the stage, started at the bytes,
    // restarts no later than the rule says, margin aside.
    const double sentAt = stage.bytesSentAt();
    const double mainsAt = sentAt + std::max(0.0, stage.restartDelay()) + 0.5;
    double clock = sentAt;
    board().setStatus(0x02);
    CMonitor monitor;
    const LastStage::Outcome outcome = stage.run(
        monitor, [&] { return clock; },
        [&](unsigned seconds) {
            clock += seconds;
            if (clock >= mainsAt) board().setStatus(0x03);
            if (clock > sentAt + 1000) throw StillWaiting();
        },
        nullptr);
    EXPECT_EQ(outcome, LastStage::Outcome::Reboot);
    EXPECT_LE(clock - sentAt, c.latest - LastStageMargin);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LastStageFits,
    testing::Values(FitCase{"Shipped", "60", "5", 70, true}, FitCase{"JustFits", "80", "5", 90, true},
                    FitCase{"ASecondTooLong", "81", "5", 91, false}, FitCase{"PastTheLimit", "120", "5", 130, false},
                    FitCase{"LongPollAlone", "0", "90", 95, false}, FitCase{"NegativeIsZero", "-30", "5", 10, true},
                    FitCase{"NoSleepPollsEverySecond", "84", "", 90, true}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

TEST(LastStageSays, WhatItWaitsForOnce)
{
    sim::SimBoard::instance().reset();
    sim::SimBoard::instance().queueReads({0x02, 0x02, 0x03, 0x03, 0x03});
    CMonitor monitor;
    const LastStage stage(Marked, "poweroff");
    double clock = 140;
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* console = ::open_memstream(&text, &size);
    stage.run(monitor, [&] { return clock; }, [&](unsigned seconds) { clock += seconds; }, console);
    std::fclose(console);
    const std::string said(text, size);
    std::free(text);
    EXPECT_EQ(said,
              "koraxmonitor: on battery: waiting for primary power to restart (polling the UPS board every 5 s); "
              "the board may cut the power meanwhile\n"
              "koraxmonitor: primary power is back: restarting 60 s after the shutdown bytes (RestartOnMains), in 10 s\n"
              "koraxmonitor: primary power is back: restarting\n");
}

}  // namespace
