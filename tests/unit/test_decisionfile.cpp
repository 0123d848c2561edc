// SPDX-License-Identifier: MIT
// The daemon's decision about halting, as it keeps it for koraxctl status: its text, what the passes make it
// say and when they write it, and a folder where it cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "daemon.h"
#include "decisionfile.h"
#include "haltdecision.h"
#include "policy.h"
#include "testdir.h"

namespace {

using Phase = HaltDecision::Phase;

TEST(HaltDecisionText, ReadsBackWhatItWrote)
{
    HaltDecision decision;
    decision.phase = Phase::Started;
    decision.cause = HaltDecision::Cause::BatteryLow;
    decision.secondsLeft = -2.5;
    decision.fullSeconds = 300;
    decision.timeHeld = true;
    decision.passesLeft = 7;
    decision.period = 5;
    decision.decidedAt = 1797500680;
    decision.dueAt = 1797500870;
    decision.scriptFailed = true;
    decision.fallbackRun = true;
    const std::string text = haltDecisionText(decision);
    EXPECT_EQ(text,
              "phase: started\ncause: battery-low\nturn_off_time_left: -2.5\nfull_turn_off_time: 300\n"
              "time_held: yes\npasses_left: 7\nperiod: 5\ndecided: 1797500680\ndue: 1797500870\n"
              "script_failed: yes\nfallback_run: yes\n");
    HaltDecision read;
    ASSERT_TRUE(parseHaltDecision(text, read));
    EXPECT_TRUE(read.sameAs(decision));
    EXPECT_EQ(read.secondsLeft, -2.5);
    EXPECT_EQ(read.fullSeconds, 300);
    EXPECT_EQ(read.passesLeft, 7);
    EXPECT_EQ(read.period, 5u);
    EXPECT_EQ(read.decidedAt, decision.decidedAt);
    EXPECT_EQ(read.dueAt, decision.dueAt);
}

// A file of a daemon from before the full time, the hold and the period: read as it was meant, with the full
// time not known rather than guessed.
TEST(HaltDecisionText, ReadsAnOlderDaemonsFile)
{
    HaltDecision read;
    ASSERT_TRUE(parseHaltDecision("phase: idle\ncause: countdown\nturn_off_time_left: 270\npasses_left: -1\n"
                                  "decided: 1797500680\ndue: 0\nscript_failed: no\nfallback_run: no\n",
                                  read));
    EXPECT_EQ(read.phase, Phase::Idle);
    EXPECT_EQ(read.secondsLeft, 270);
    EXPECT_TRUE(std::isnan(read.fullSeconds));
    EXPECT_FALSE(read.timeHeld);
    EXPECT_EQ(read.period, 0u);
}

// The refill of a time held is a new decision; the time left alone is not.
TEST(HaltDecisionSameAs, TellsARefillFromAHold)
{
    HaltDecision held;
    held.timeHeld = true;
    held.secondsLeft = 270;
    HaltDecision full = held;
    full.timeHeld = false;
    full.secondsLeft = 300;
    EXPECT_FALSE(full.sameAs(held));
    HaltDecision later = held;
    later.secondsLeft = 265;
    later.passesLeft = 3;
    EXPECT_TRUE(later.sameAs(held));
}

// When a decision is overdue: one that was due (a halt, a refill) and that no pass replaced within a period,
// OverdueSlack and 1% of the time from the decision to the moment it was due.
struct OverdueCase {
    const char* name;
    Phase phase;
    bool timeHeld;
    long passesLeft;
    unsigned period;
    long decided;  ///< seconds before the moment due (0: not dated)
    long late;     ///< seconds from the moment due to the moment asked
    bool overdue;
};

class HaltDecisionOverdue : public testing::TestWithParam<OverdueCase> {};

TEST_P(HaltDecisionOverdue, OnlyOnceItsPassHasFailedToCome)
{
    const OverdueCase& c = GetParam();
    const std::time_t due = 1797500870;
    HaltDecision decision;
    decision.phase = c.phase;
    decision.timeHeld = c.timeHeld;
    decision.passesLeft = c.passesLeft;
    decision.period = c.period;
    decision.decidedAt = c.decided ? due - c.decided : 0;
    decision.dueAt = due;
    EXPECT_EQ(decision.overdueAt(due + c.late), c.overdue);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, HaltDecisionOverdue,
    testing::Values(
        // 5 s a period, decided 200 s before: 5 + 5 + 2 s of grace.
        OverdueCase{"CountingDueNow", Phase::Counting, false, 40, 5, 200, 0, false},
        OverdueCase{"CountingWithinItsGrace", Phase::Counting, false, 40, 5, 200, 12, false},
        OverdueCase{"CountingPastItsGrace", Phase::Counting, false, 40, 5, 200, 13, true},
        OverdueCase{"CountingLongAgo", Phase::Counting, false, 40, 5, 200, 3600, true},
        // Two hours of countdown: 72 s more of grace for the passes' own time.
        OverdueCase{"LongCountdownDrifts", Phase::Counting, false, 1441, 5, 7200, 80, false},
        OverdueCase{"LongCountdownOverdue", Phase::Counting, false, 1441, 5, 7200, 83, true},
        // No pause (Sleep below 1): the passes follow each other at once.
        OverdueCase{"NoPause", Phase::Counting, false, 100, 0, 1, 5, false},
        OverdueCase{"NoPauseOverdue", Phase::Counting, false, 100, 0, 1, 6, true},
        OverdueCase{"HeldTimeRefillOverdue", Phase::Idle, true, 12, 5, 60, 11, true},
        OverdueCase{"HeldTimeRefillComing", Phase::Idle, true, 12, 5, 60, 10, false},
        // What is not due cannot be late.
        OverdueCase{"CountingThatNeverEnds", Phase::Counting, false, -1, 5, 200, 3600, false},
        OverdueCase{"HeldTimeNeverRefilled", Phase::Idle, true, -1, 5, 60, 3600, false},
        OverdueCase{"IdleFull", Phase::Idle, false, -1, 5, 200, 3600, false},
        OverdueCase{"NeitherPower", Phase::Held, false, -1, 5, 200, 3600, false},
        OverdueCase{"StartedLongAgo", Phase::Started, false, -1, 5, 200, 3600, false},
        OverdueCase{"NotDated", Phase::Counting, false, 40, 5, 0, 3600, false}),
    [](const testing::TestParamInfo<OverdueCase>& info) { return info.param.name; });

struct TextCase {
    const char* name;
    const char* text;
    bool read;
    Phase phase;
};

class HaltDecisionParse : public testing::TestWithParam<TextCase> {};

TEST_P(HaltDecisionParse, KnowsAPhaseOrNothing)
{
    HaltDecision decision;
    decision.phase = Phase::Held;  // left alone when nothing is read
    EXPECT_EQ(parseHaltDecision(GetParam().text, decision), GetParam().read);
    EXPECT_EQ(decision.phase, GetParam().phase);
}

INSTANTIATE_TEST_SUITE_P(Texts, HaltDecisionParse,
                         testing::Values(TextCase{"Counting", "phase: counting\ndue: 12\n", true, Phase::Counting},
                                         // A newer daemon's lines are passed over.
                                         TextCase{"UnknownLines", "mains_steady_for: 3\nphase: idle\n", true,
                                                  Phase::Idle},
                                         TextCase{"Empty", "", false, Phase::Held},
                                         TextCase{"UnknownPhase", "phase: dancing\n", false, Phase::Held},
                                         TextCase{"CutShort", "phase: counti", false, Phase::Held}),
                         [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

// What the daemon's passes make the file say. Each word is the phase in the file after a pass (with the
// passes left for "counting", -1 when none comes; "idle:held" and the passes to the refill for a time held
// on mains), "-" for no file, and a "*" when that pass wrote it.
struct PassesCase {
    const char* name;
    const char* settings;
    std::vector<int> answers;  ///< per pass: a status byte, or -EIO for a read that fails
    const char* expected;
};

class DecisionPasses : public PolicyTest, public testing::TestWithParam<PassesCase> {
protected:
    TestDir dir;
};

TEST_P(DecisionPasses, AreWrittenOnlyWhenTheDecisionChanges)
{
    const PassesCase& c = GetParam();
    board().queueReads(c.answers);
    Daemon daemon;
    daemon.setDecisionFile(dir.path() + "/decision");
    daemon.start(dir.write("config.korax", std::string(c.settings) + "Logfile=" + dir.path() + "/ups.log\n"));
    const std::string settings = c.settings;
    const double full = std::atof(settings.c_str() + settings.find("TurnOffTime=") + std::strlen("TurnOffTime="));
    std::string seen;
    std::size_t updates = 0;
    testing::internal::CaptureStderr();
    for (std::size_t pass = 0; pass < c.answers.size(); ++pass) {
        daemon.pass();
        const std::string text = dir.read("decision");
        HaltDecision inFile;
        std::string word = "-";
        if (parseHaltDecision(text, inFile)) {
            word = phaseName(inFile.phase);
            if (inFile.timeHeld) word += ":held";
            if (inFile.phase == Phase::Counting || inFile.timeHeld) word += ":" + std::to_string(inFile.passesLeft);
            const HaltDecision& published = daemon.getDecisionFile().published();
            EXPECT_TRUE(inFile.sameAs(published)) << "pass " << pass + 1;
            EXPECT_EQ(inFile.period, daemon.getSleeptime()) << text;
            EXPECT_EQ(inFile.fullSeconds, full) << text;
            // The time it is due is the passes left times the pause, from the moment it was decided.
            if ((inFile.phase == Phase::Counting || inFile.timeHeld) && inFile.passesLeft >= 0) {
                EXPECT_EQ(inFile.dueAt - inFile.decidedAt, inFile.passesLeft * inFile.period) << text;
            }
            if (inFile.phase == Phase::Started) {
                EXPECT_EQ(inFile.dueAt, inFile.decidedAt) << text;
            }
        }
        if (!seen.empty()) seen += ' ';
        seen += word;
        if (daemon.getDecisionFile().updates() != updates) seen += '*';
        updates = daemon.getDecisionFile().updates();
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, DecisionPasses,
    testing::Values(
        // TurnOffTime 60, Sleep 5: after the first pass on battery, the sequence is 12 passes away.
        PassesCase{"MainsOutageAndBack",
                   "Sleep=5\nTurnOffTime=60\n",
                   {0x03, 0x03, 0x02, 0x02, 0x03, 0x03},
                   "idle* idle counting:12* counting:12 idle* idle"},
        // The sequence's own pass writes "started" before it runs the script; the pass before it
        // (the time at 0, due on the next pass) is no new decision.
        PassesCase{"OutageToItsEnd",
                   "Sleep=5\nTurnOffTime=10\n",
                   {0x03, 0x02, 0x02, 0x02, 0x02, 0x03},
                   "idle* counting:2* counting:2 started* started idle*"},
        // A change of a condition that does not change the decision writes nothing.
        PassesCase{"BatteryLowOnBattery",
                   "Sleep=5\nTurnOffTime=60\n",
                   {0x03, 0x02, 0x06, 0x06},
                   "idle* counting:12* counting:12 counting:12"},
        PassesCase{"BoardSilentOnBattery",
                   "Sleep=5\nTurnOffTime=60\n",
                   {0x03, 0x02, -EIO, -EIO, 0x02},
                   "idle* counting:12* counting:12 counting:12 counting:12"},
        PassesCase{"NeitherPowerHoldsTheCountdown",
                   "Sleep=5\nTurnOffTime=60\n",
                   {0x03, 0x02, 0x00, 0x02, 0x03},
                   "idle* counting:12* held* counting:11* idle*"},
        // A time that does not run down brings no halt: none is due.
        PassesCase{"NoPause", "Sleep=0\nTurnOffTime=60\n", {0x03, 0x02, 0x02}, "idle* counting:-1* counting:-1"},
        PassesCase{"StartedOnBattery", "Sleep=5\nTurnOffTime=60\n", {0x02, 0x02}, "counting:12* counting:12"},
        PassesCase{"NoGoodReadYet", "Sleep=5\nTurnOffTime=60\n", {-EIO, -EIO, 0x03}, "held* held idle*"},
        // Mains back after an outage: the time holds at 50 s until mains has stayed 10 s, two passes on, and
        // the pass that refills it changes no condition but writes the file.
        PassesCase{"MainsSteadyHoldsThenRefills",
                   "Sleep=5\nTurnOffTime=60\nMainsSteadyTime=10\n",
                   {0x03, 0x02, 0x02, 0x03, 0x03, 0x03, 0x03},
                   "idle* counting:12* counting:12 idle:held:2* idle:held:2 idle* idle"},
        // Each return of mains holds afresh; each failure counts on from the time held.
        PassesCase{"FlickerDuringTheHold",
                   "Sleep=5\nTurnOffTime=60\nMainsSteadyTime=10\n",
                   {0x03, 0x02, 0x03, 0x02, 0x03, 0x03, 0x03},
                   "idle* counting:12* idle:held:2* counting:11* idle:held:2* idle:held:2 idle*"},
        // A hold that ends with mains failing again is no refill: the countdown goes on.
        PassesCase{"HoldEndsOnBattery",
                   "Sleep=5\nTurnOffTime=60\nMainsSteadyTime=30\n",
                   {0x03, 0x02, 0x03, 0x03, 0x02},
                   "idle* counting:12* idle:held:6* idle:held:6 counting:11*"},
        // Started on mains, the time is full: nothing is held.
        PassesCase{"StartedOnMainsWithSteadyTime",
                   "Sleep=5\nTurnOffTime=60\nMainsSteadyTime=10\n",
                   {0x03, 0x03, 0x03},
                   "idle* idle idle"},
        // A MainsSteadyTime of ages: the time held is never refilled, and no refill is due.
        PassesCase{"HeldForAges",
                   "Sleep=0.5\nTurnOffTime=60\nMainsSteadyTime=1e30\n",
                   {0x03, 0x02, 0x03, 0x03},
                   "idle* counting:120* idle:held:-1* idle:held:-1"}),
    [](const testing::TestParamInfo<PassesCase>& info) { return info.param.name; });

class DecisionFolder : public PolicyTest, public testing::Test {
protected:
    TestDir dir;
};

// A folder that is missing (a daemon started without systemd's runtime folder) or that others may change:
// said once, and not tried again on the steady passes, only with the next decision.
TEST_F(DecisionFolder, ThatCannotBeWrittenIsReportedOnceAndTriedWithTheNextDecision)
{
    board().queueReads({0x03, 0x03, 0x03, 0x02, 0x02, 0x03});
    Daemon daemon;
    daemon.setDecisionFile(dir.path() + "/run/decision");
    daemon.start(VarMap{{"Sleep", "5"}, {"TurnOffTime", "60"}});
    testing::internal::CaptureStderr();
    for (int k = 0; k < 3; ++k) daemon.pass();
    const std::string missing = testing::internal::GetCapturedStderr();
    EXPECT_EQ(missing, "koraxmonitor: cannot write decision file " + dir.path() +
                           "/run/decision: No such file or directory; koraxctl status cannot tell what the daemon "
                           "decided until it is written\n");
    EXPECT_EQ(daemon.getDecisionFile().updates(), 0u);
    ASSERT_EQ(::mkdir((dir.path() + "/run").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((dir.path() + "/run").c_str(), 0777), 0);
    testing::internal::CaptureStderr();
    daemon.pass();
    daemon.pass();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "said once while it fails";
    EXPECT_EQ(dir.read("run/decision"), "");
    ASSERT_EQ(::chmod((dir.path() + "/run").c_str(), 0755), 0);
    testing::internal::CaptureStderr();
    daemon.pass();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "koraxmonitor: decision file " + dir.path() + "/run/decision is up to date again\n");
    HaltDecision inFile;
    ASSERT_TRUE(parseHaltDecision(dir.read("run/decision"), inFile));
    EXPECT_EQ(inFile.phase, Phase::Idle);
}

}  // namespace
