// SPDX-License-Identifier: MIT
// The halt mark: left by the daemon's shutdown sequence before the script or "init 0" runs, for the host's
// last shutdown stage; gone again when mains returns while the host still runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "daemon.h"
#include "haltmark.h"
#include "policy.h"
#include "testdir.h"

namespace {

class HaltMarkRoad : public PolicyTest, public testing::Test {
protected:
    // An outage that expires on its second pass on battery (TurnOffTime 5, Sleep 5).
    std::string settings(const std::string& extra) const
    {
        return dir.write("config.korax", "Sleep=5\nTurnOffTime=5\n" + extra);
    }
    bool markThere() const { return ::access(mark.c_str(), F_OK) == 0; }

    TestDir dir;
    std::string mark = dir.path() + "/koraxmonitor.halt";
    Daemon daemon;
};

TEST_F(HaltMarkRoad, IsThereWhenInitRunsWithTheDaemonsValuesAndTheTimeOfTheBytes)
{
    daemon.setHaltMarkPath(mark);
    daemon.start(settings("RestartOnMains=60\n"));
    VarMap seen;
    double before = 0;
    sim::RecordingShell::instance().onRun = [&](const std::string& command) {
        if (command == "init 0" && seen.empty()) seen = HaltMark::read(mark);
    };
    board().queueReads({0x03, 0x02, 0x02});
    daemon.pass();
    daemon.pass();
    EXPECT_FALSE(markThere()) << "counting down, not yet halting";
    before = bootClockSeconds();
    daemon.pass();
    const double after = bootClockSeconds();
    ASSERT_FALSE(seen.empty()) << "no mark when init 0 ran";
    EXPECT_EQ(lookupValue(seen, "RestartOnMains"), "60");
    EXPECT_EQ(lookupValue(seen, "Sleep"), "5");
    const double sentAt = std::atof(lookupValue(seen, HaltMarkSentAtKey).c_str());
    EXPECT_GE(sentAt, before - 0.001);
    EXPECT_LE(sentAt, after + 0.001);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"config.korax", "koraxmonitor.halt"})) << "no temporary left";
}

TEST_F(HaltMarkRoad, WrittenWithAScriptToo)
{
    daemon.setHaltMarkPath(mark);
    daemon.start(settings("ShutDownScript=/sbin/my-halt\n"));
    bool there = false;
    sim::RecordingShell::instance().onRun = [&](const std::string& command) {
        if (command == "/sbin/my-halt") there = markThere();
    };
    board().queueReads({0x02, 0x02});
    daemon.pass();
    daemon.pass();
    EXPECT_TRUE(there);
    EXPECT_EQ(lookupValue(HaltMark::read(mark), "RestartOnMains"), "") << "the last stage then does nothing";
}

// A script that returned without halting, then mains long after: a later poweroff is the administrator's.
TEST_F(HaltMarkRoad, RemovedWhenMainsReturnsLongAfterTheSequence)
{
    daemon.setHaltMarkPath(mark);
    daemon.setHaltMarkHold(0);
    daemon.start(settings("RestartOnMains=60\nShutDownScript=true\n"));
    board().queueReads({0x02, 0x02, 0x02, 0x03});
    daemon.pass();
    daemon.pass();
    ASSERT_TRUE(markThere());
    daemon.pass();
    EXPECT_TRUE(markThere()) << "still on battery";
    daemon.pass();
    EXPECT_FALSE(markThere());
}

// A ShutDownScript watched under ShutDownGraceTime that still runs when mains returns may still halt the
// host for the daemon: the marks stay until it has ended.
TEST_F(HaltMarkRoad, KeptWhileAWatchedScriptStillRuns)
{
    bool running = true;
    sim::RecordingShell::instance().stillRunning = [&running](const std::string&) { return running; };
    daemon.setHaltMarkPath(mark);
    daemon.setHaltMarkHold(0);
    daemon.setClock([] { return 0.0; }, [](int) {});
    daemon.start(settings("RestartOnMains=60\nShutDownScript=save-and-halt\nShutDownGraceTime=120\n"));
    board().queueReads({0x02, 0x02, 0x03, 0x03});
    testing::internal::CaptureStderr();
    daemon.pass();
    daemon.pass();
    daemon.pass();
    EXPECT_TRUE(markThere()) << "removed while the script still runs";
    running = false;
    daemon.pass();
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(markThere());
}

// "init 0" returns at once and the daemon polls on until systemd stops it: mains in those seconds is the
// very case the last stage is for, so the marks stay.
TEST_F(HaltMarkRoad, KeptWhenMainsReturnsWhileTheHostGoesDown)
{
    const std::string kept = dir.path() + "/kept/halted";
    daemon.setHaltMarkPath(mark);
    daemon.setKeptHaltMarkPath(kept);
    daemon.start(settings("RestartOnMains=60\n"));
    board().queueReads({0x02, 0x02, 0x03, 0x03});
    for (int k = 0; k < 4; ++k) daemon.pass();
    EXPECT_EQ(commands(), (std::vector<std::string>{"init 0"}));
    EXPECT_TRUE(markThere());
    EXPECT_EQ(::access(kept.c_str(), F_OK), 0);
}

TEST_F(HaltMarkRoad, NoneWithoutAPath)
{
    daemon.start(settings("RestartOnMains=60\n"));
    board().queueReads({0x02, 0x02});
    daemon.pass();
    daemon.pass();
    EXPECT_EQ(commands(), (std::vector<std::string>{"init 0"}));
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"config.korax"}));
}

// The last stage restarts the host on what the mark says: nobody but root may have put it there.
TEST_F(HaltMarkRoad, NotWrittenInAFolderOthersMayWrite)
{
    const std::string open = dir.path() + "/open";
    ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    daemon.setHaltMarkPath(open + "/koraxmonitor.halt");
    daemon.start(settings("RestartOnMains=60\n"));
    board().queueReads({0x02, 0x02});
    daemon.pass();
    daemon.pass();
    EXPECT_EQ(commands(), (std::vector<std::string>{"init 0"})) << "the shutdown goes on";
    EXPECT_NE(::access((open + "/koraxmonitor.halt").c_str(), F_OK), 0);
}

TEST(HaltMarkRead, MissingOrALinkReadsAsNoMark)
{
    TestDir dir;
    EXPECT_TRUE(HaltMark::read(dir.path() + "/none").empty());
    const std::string real = dir.write("real", "RestartOnMains=60\n");
    const std::string link = dir.path() + "/link";
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    EXPECT_TRUE(HaltMark::read(link).empty());
    EXPECT_EQ(lookupValue(HaltMark::read(real), "RestartOnMains"), "60");
}

// The next boot: /run is empty again, the mark on disk is not.
struct NextBootCase {
    const char* name;
    bool runMarkStays;        ///< the same boot: the daemon was only started again
    std::vector<int> reads;   ///< the board's answers to the new daemon's passes
    bool entry;               ///< the dated entry is written: of a restart on mains, or of the power-off noted
    std::size_t entryBefore;  ///< the log lines before it
    bool keptStays;           ///< the mark on disk is still there after the passes
    double hold = 0;          ///< the new daemon's setHaltMarkHold
    bool noted = false;       ///< the last stage noted in the mark on disk that the host powered off
};

void PrintTo(const NextBootCase& c, std::ostream* os) { *os << c.name; }

const NextBootCase NextBootCases[] = {
    {"OnMains", false, {0x03, 0x03}, true, 0, false},
    {"BoardSilentFirstThenMains", false, {-EIO, -EIO, 0x03}, true, 0, false},
    {"OnBattery", false, {0x02, 0x03}, false, 0, false},
    {"BoardNeverAnswers", false, {-EIO, -EIO, -EIO}, false, 0, true},
    // The daemon was only started again: mains then clears both marks, and a later halt is not its own.
    {"SameBootNoEntryMarksCleared", true, {0x03, 0x03}, false, 0, false},
    {"SameBootOnBatteryMarksStay", true, {0x02, 0x02}, false, 0, true},
    // Started again while the host goes down after its halt: the marks stay for the last stage.
    {"SameBootSoonAfterTheBytesMarksStay", true, {0x03, 0x03}, false, 0, true, HaltMarkHold},
    // The last stage's time ran out and the host powered off: whoever booted it, this is no restart on mains,
    // and the entry that says so comes on battery too.
    {"NotedOnMainsNoRestart", false, {0x03, 0x03}, true, 0, false, 0, true},
    {"NotedBoardSilentFirst", false, {-EIO, 0x03}, true, 0, false, 0, true},
    {"NotedOnBattery", false, {0x02, 0x03}, true, 0, false, 0, true},
    {"NotedBoardNeverAnswers", false, {-EIO, -EIO}, false, 0, true, 0, true},
};

class HaltMarkNextBoot : public HaltMarkRoad, public testing::WithParamInterface<NextBootCase> {};

TEST_P(HaltMarkNextBoot, TellsOfTheRestartOnce)
{
    const NextBootCase& c = GetParam();
    const std::string kept = dir.path() + "/kept/halted";
    const std::string log = dir.path() + "/ups.log";
    {
        Daemon before;
        before.setHaltMarkPath(mark);
        before.setKeptHaltMarkPath(kept);
        before.start(settings("RestartOnMains=60\nLogfile=" + log + "\n"));
        board().queueReads({0x02, 0x02});
        before.pass();
        before.pass();
    }
    ASSERT_EQ(::access(kept.c_str(), F_OK), 0) << "the sequence keeps a mark on disk too";
    ASSERT_TRUE(markThere());
    if (c.noted) {
        HaltMark kept;
        kept.setPath(dir.path() + "/kept/halted");
        ASSERT_EQ(kept.amend({{HaltMarkNoteKey, HaltMarkPoweredOff}}), 0);
    }
    if (!c.runMarkStays) ::unlink(mark.c_str());
    const std::string before = dir.read("ups.log");

    board().reset();
    board().queueReads(c.reads);
    Daemon after;
    after.setHaltMarkHold(c.hold);
    after.setHaltMarkPath(mark);
    after.setKeptHaltMarkPath(kept);
    after.start(dir.path() + "/config.korax");
    for (std::size_t k = 0; k < c.reads.size(); ++k) after.pass();

    std::vector<std::string> lines;
    std::istringstream in(dir.read("ups.log").substr(before.size()));
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(20));
    const std::string told = std::string(" ") + (c.noted ? BootedAfterPowerOffMessage : RestartedOnMainsMessage);
    const std::string untold = std::string(" ") + (c.noted ? RestartedOnMainsMessage : BootedAfterPowerOffMessage);
    const auto entry = std::find(lines.begin(), lines.end(), told);
    EXPECT_EQ(entry != lines.end(), c.entry) << dir.read("ups.log");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), untold), 0) << dir.read("ups.log");
    if (c.entry && entry != lines.end()) {
        EXPECT_EQ(static_cast<std::size_t>(entry - lines.begin()), c.entryBefore) << "before the state line";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), *entry), 1);
    }
    EXPECT_EQ(::access(kept.c_str(), F_OK) == 0, c.keptStays);
    if (c.runMarkStays) {
        EXPECT_EQ(markThere(), c.keptStays);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HaltMarkNextBoot, testing::ValuesIn(NextBootCases),
                         [](const testing::TestParamInfo<NextBootCase>& info) { return std::string(info.param.name); });

}  // namespace
