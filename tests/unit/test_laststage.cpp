// SPDX-License-Identifier: MIT
// The last shutdown stage's decisions on the scripted board, on a clock of the test's own: when it leaves
// the host alone, when it waits, when it restarts it and when it gives up; and its note, written in the
// test's folder through a remount of the test's own. Nothing is restarted or remounted: run() only says so.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "cmonitor.h"
#include "haltmark.h"
#include "laststage.h"
#include "policy.h"
#include "testdir.h"

namespace {

// A stage still waiting after the test's last pause.
struct StillWaiting {};

struct StageCase {
    const char* name;
    const char* verb;
    VarMap mark;
    std::vector<int> reads;  ///< the board's answers, in order; the last byte then stays
    double start;            ///< the boot clock when the stage begins
    enum { Leaves, Restarts, Waits, GivesUp } outcome;
    double restartAt;              ///< Restarts, GivesUp: the clock then
    std::vector<unsigned> pauses;  ///< the first pauses, in order (all of them but for Waits)
    double giveUpAt = std::numeric_limits<double>::infinity();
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
    // The stage knows when systemd stops waiting for it, and gives up before, at the moment itself.
    {"BatteryStaysGivesUp", "poweroff", Marked, {0x02}, 200, StageCase::GivesUp, 212, {5, 5, 2}, 212},
    {"SilentBoardGivesUp", "poweroff", Marked, {-EIO}, 200, StageCase::GivesUp, 204, {4}, 203.5},
    {"AlreadyPastGivesUpAtOnce", "poweroff", Marked, {0x02}, 200, StageCase::GivesUp, 200, {}, 150},
    {"MainsBeforeRestartOnMainsIsOverGivesUp", "poweroff", Marked, {0x03}, 148, StageCase::GivesUp, 158, {5, 5},
     158},
    // A restart that is due when the time runs out comes first.
    {"MainsAtTheLastPollRestarts", "poweroff", Marked, {0x02, 0x02, 0x03}, 200, StageCase::Restarts, 210, {5, 5},
     210},
    {"NotWantedLeavesAloneWhateverTheTime", "reboot", Marked, {0x02}, 200, StageCase::Leaves, 0, {}, 150},
};

class LastStageDecides : public PolicyTest, public testing::TestWithParam<StageCase> {};

TEST_P(LastStageDecides, OnTheScriptedBoard)
{
    const StageCase& c = GetParam();
    board().queueReads(c.reads);
    CMonitor monitor;
    LastStage stage(c.mark, c.verb);
    stage.setGiveUpAt(c.giveUpAt);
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
    case StageCase::GivesUp:
        EXPECT_FALSE(waiting);
        EXPECT_EQ(outcome, LastStage::Outcome::PowerOff);
        EXPECT_DOUBLE_EQ(clock, c.restartAt);
        EXPECT_NE(said.find(": the host powers off after "), std::string::npos) << said;
        EXPECT_EQ(said.find("restarting\n"), std::string::npos) << said;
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
    testing::Values(FitCase{"Shipped", "60", "5", 70, true}, FitCase{"JustFits", "70", "5", 80, true},
                    FitCase{"ASecondTooLong", "71", "5", 81, false}, FitCase{"PastTheLimit", "120", "5", 130, false},
                    FitCase{"LongPollAlone", "0", "90", 95, false}, FitCase{"NegativeIsZero", "-30", "5", 10, true},
                    FitCase{"NoSleepPollsEverySecond", "74", "", 80, true}),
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

TEST(LastStageSays, WhyItGivesUp)
{
    const struct {
        int board;
        const char* words;
    } cases[] = {
        {0x02, "koraxmonitor: no primary power, and systemd stops waiting soon: the host powers off after 5 s of "
               "waiting\n"},
        {0x03, "koraxmonitor: primary power is back, but RestartOnMains is not over before systemd stops waiting: "
               "the host powers off after 5 s of waiting\n"},
    };
    for (const auto& c : cases) {
        sim::SimBoard::instance().reset();
        sim::SimBoard::instance().queueReads({c.board});
        CMonitor monitor;
        LastStage stage(Marked, "poweroff");
        stage.setGiveUpAt(130);
        double clock = 125;
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* console = ::open_memstream(&text, &size);
        EXPECT_EQ(stage.run(monitor, [&] { return clock; }, [&](unsigned seconds) { clock += seconds; }, console),
                  LastStage::Outcome::PowerOff);
        std::fclose(console);
        const std::string said(text, size);
        std::free(text);
        const std::size_t end = said.find('\n') + 1;
        EXPECT_EQ(said.substr(end), c.words) << said;
    }
}

// The note, left once the stage gave up: the kept mark of the same halt, on a file system that the test's
// remount only pretends to make writable (the folder is the test's own and writable all along).
struct NoteCase {
    const char* name;
    const char* keptMark;        ///< the kept mark's text; nullptr: none
    int writable;                ///< what making the file system writable returns
    bool wasReadOnly;            ///< the file system was read-only, so it is remounted
    int readOnly;                ///< what making it read-only again returns
    bool othersMayWrite;         ///< the kept mark's folder may be written by others
    bool noted;                  ///< the note is on disk, and leaveNote says so
    std::vector<std::string> remounts;  ///< the remounts asked, in order
    const char* said;            ///< a part of what the console shows
};

void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

const char* const ThisHalt = "ShutdownBytesSentAt=100.000\nRestartOnMains=60\nSleep=5\n";

const NoteCase NoteCases[] = {
    {"RemountedForTheWriteAndBack", ThisHalt, 0, true, 0, false, true, {"writable", "read-only"},
     "noted the power-off in "},
    {"AlreadyWritableStaysSo", ThisHalt, 0, false, 0, false, true, {"writable"}, "noted the power-off in "},
    {"CannotBeMadeWritable", ThisHalt, EROFS, false, 0, false, false, {"writable"},
     "its file system cannot be made writable: Read-only file system; a boot on mains after this power-off"},
    {"ReadOnlyAgainFailsTheNoteStays", ThisHalt, 0, true, EBUSY, false, true, {"writable", "read-only"},
     "read-only again: Device or resource busy; the note is on disk"},
    // Read-only again, though the write failed.
    {"FolderOthersMayWriteNoNote", ThisHalt, 0, true, 0, true, false, {"writable", "read-only"},
     "cannot note the power-off in "},
    // Nothing to note, so the file system is left as it is.
    {"NoKeptMark", nullptr, 0, true, 0, false, false, {}, "no halt mark there"},
    {"KeptMarkOfAnotherHalt", "ShutdownBytesSentAt=42.000\nRestartOnMains=60\nSleep=5\n", 0, true, 0, false,
     false, {}, "the mark there is of another halt"},
};

class LastStageNote : public testing::TestWithParam<NoteCase> {};

TEST_P(LastStageNote, InTheKeptMarkOfThisHalt)
{
    const NoteCase& c = GetParam();
    TestDir dir;
    const std::string folder = dir.path() + "/kept";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    if (c.othersMayWrite) {
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    }
    const std::string kept = folder + "/halted";
    if (c.keptMark) dir.write("kept/halted", c.keptMark);

    std::vector<std::string> remounts;
    std::string atReadOnly;  // the mark as it is when the file system is made read-only again
    StageRemount remount;
    remount.writable = [&](const std::string& where, bool& remounted) {
        EXPECT_EQ(where, folder);
        remounts.push_back("writable");
        remounted = c.writable == 0 && c.wasReadOnly;
        return c.writable;
    };
    remount.readOnly = [&](const std::string& where) {
        EXPECT_EQ(where, folder);
        remounts.push_back("read-only");
        atReadOnly = dir.read("kept/halted");
        return c.readOnly;
    };
    const LastStage stage(CConfigReader::parse(ThisHalt), "poweroff");
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* console = ::open_memstream(&text, &size);
    const bool noted = stage.leaveNote(kept, remount, [] { return 170.0; }, console);
    std::fclose(console);
    const std::string said(text, size);
    std::free(text);

    EXPECT_EQ(noted, c.noted) << said;
    EXPECT_EQ(remounts, c.remounts);
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    const VarMap after = HaltMark::read(kept);
    EXPECT_EQ(lookupValue(after, HaltMarkNoteKey), c.noted ? HaltMarkPoweredOff : "");
    if (c.noted) {
        // The rest of the mark as the daemon wrote it; and on disk before the file system is read-only again.
        EXPECT_EQ(lookupValue(after, HaltMarkSentAtKey), "100.000");
        EXPECT_EQ(lookupValue(after, "RestartOnMains"), "60");
        if (c.wasReadOnly) {
            EXPECT_NE(atReadOnly.find("LastStage=poweroff\n"), std::string::npos) << atReadOnly;
        }
    }
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), c.readOnly != 0 ? 2 : 1) << said;
}

INSTANTIATE_TEST_SUITE_P(Cases, LastStageNote, testing::ValuesIn(NoteCases),
                         [](const testing::TestParamInfo<NoteCase>& info) { return std::string(info.param.name); });

}  // namespace
