// SPDX-License-Identifier: MIT
// The daemon's decision about halting, as it keeps it for koraxctl status: its text, what the passes make it
// say and when they write it, and a folder where it cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>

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
    decision.passesLeft = 7;
    decision.decidedAt = 1797500680;
    decision.dueAt = 1797500870;
    decision.scriptFailed = true;
    decision.fallbackRun = true;
    const std::string text = haltDecisionText(decision);
    EXPECT_EQ(text,
              "phase: started\ncause: battery-low\nturn_off_time_left: -2.5\npasses_left: 7\ndecided: 1797500680\n"
              "due: 1797500870\nscript_failed: yes\nfallback_run: yes\n");
    HaltDecision read;
    ASSERT_TRUE(parseHaltDecision(text, read));
    EXPECT_TRUE(read.sameAs(decision));
    EXPECT_EQ(read.secondsLeft, -2.5);
    EXPECT_EQ(read.passesLeft, 7);
    EXPECT_EQ(read.decidedAt, decision.decidedAt);
    EXPECT_EQ(read.dueAt, decision.dueAt);
}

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
// passes left for "counting", -1 when none comes), "-" for no file, and a "*" when that pass wrote it.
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
            if (inFile.phase == Phase::Counting) word += ":" + std::to_string(inFile.passesLeft);
            const HaltDecision& published = daemon.getDecisionFile().published();
            EXPECT_TRUE(inFile.sameAs(published)) << "pass " << pass + 1;
            // The time it is due is the passes left times the pause, from the moment it was decided.
            if (inFile.phase == Phase::Counting && inFile.passesLeft >= 0) {
                EXPECT_EQ(inFile.dueAt - inFile.decidedAt, inFile.passesLeft * 5) << text;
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
        PassesCase{"NoGoodReadYet", "Sleep=5\nTurnOffTime=60\n", {-EIO, -EIO, 0x03}, "held* held idle*"}),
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
