// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "countdownstate.h"
#include "daemon.h"
#include "haltmark.h"
#include "policy.h"
#include "testdir.h"

namespace {

// What a kept state is believed to say, or that it is none.
struct KeptCase {
    const char* name;
    std::string text;  ///< "@BOOT@" stands for this boot's ID
    bool valid;
    double left;
};

void PrintTo(const KeptCase& c, std::ostream* out) { *out << c.name; }

class KeptCountdown : public testing::TestWithParam<KeptCase> {};

std::string withBoot(std::string text)
{
    const std::size_t at = text.find("@BOOT@");
    if (at != std::string::npos) text.replace(at, 6, currentBootId());
    return text;
}

TEST_P(KeptCountdown, IsReadOnlyWhenItIsThisBootsAndWhole)
{
    const KeptCase& c = GetParam();
    ASSERT_FALSE(currentBootId().empty());
    CountdownState::Kept kept;
    EXPECT_EQ(CountdownState::parse(withBoot(c.text), currentBootId(), kept), c.valid);
    EXPECT_EQ(kept.valid, c.valid);
    if (c.valid) {
        EXPECT_EQ(kept.left, c.left);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptCountdown,
    testing::Values(KeptCase{"ThisBoot", "Boot=@BOOT@\nTurnOffTimeLeft=42.5\nCountedAt=100.250\n", true, 42.5},
                    KeptCase{"Negative", "Boot=@BOOT@\nTurnOffTimeLeft=-5\nCountedAt=1\n", true, -5},
                    KeptCase{"AnotherBoot", "Boot=0f0f\nTurnOffTimeLeft=42\nCountedAt=1\n", false, 0},
                    KeptCase{"NoBoot", "TurnOffTimeLeft=42\nCountedAt=1\n", false, 0},
                    KeptCase{"CutShort", "Boot=@BOOT@\nTurnOffTimeLeft=42\n", false, 0},
                    KeptCase{"NotANumber", "Boot=@BOOT@\nTurnOffTimeLeft=4x\nCountedAt=1\n", false, 0},
                    KeptCase{"Empty", "", false, 0}),
    [](const testing::TestParamInfo<KeptCase>& info) { return std::string(info.param.name); });

TEST(CountdownStateFile, WrittenWholeAndReadBack)
{
    TestDir dir;
    CountdownState state;
    state.setPath(dir.path() + "/countdown");
    state.write(17.5, 1234.5);
    const CountdownState::Kept kept = state.read();
    ASSERT_TRUE(kept.valid);
    EXPECT_EQ(kept.left, 17.5);
    EXPECT_EQ(kept.countedAt, 1234.5);
    state.clear();
    EXPECT_FALSE(state.read().valid);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// What another user could have put in its place is none: a link, a FIFO (which must not block the start),
// a file of another owner.
TEST(CountdownStateFile, WhatSomeoneElseCouldHavePutThereCountsAsNone)
{
    TestDir dir;
    const std::string text = CountdownState::text(1, 1, currentBootId());
    const std::string real = dir.write("elsewhere", text);
    CountdownState state;
    state.setPath(dir.path() + "/countdown");
    ASSERT_EQ(::symlink(real.c_str(), (dir.path() + "/countdown").c_str()), 0);
    EXPECT_FALSE(state.read().valid) << "a link";
    ::unlink((dir.path() + "/countdown").c_str());
    ASSERT_EQ(::mkfifo((dir.path() + "/countdown").c_str(), 0600), 0);
    EXPECT_FALSE(state.read().valid) << "a FIFO";
    ::unlink((dir.path() + "/countdown").c_str());
    if (::geteuid() == 0) {
        dir.write("countdown", text);
        ASSERT_EQ(::chown((dir.path() + "/countdown").c_str(), 1000, 1000), 0);
        EXPECT_FALSE(state.read().valid) << "another user's file";
    }
}

// The daemon itself: what one run leaves, the next run in the same boot goes on from.
class KeptAcrossRestart : public PolicyTest, public testing::Test {
protected:
    // A run of the daemon over answers, one a pass, with the kept state in the folder.
    void runDaemon(const std::string& settings, const std::vector<int>& answers, double* left = nullptr)
    {
        board().queueReads(answers);
        Daemon daemon;
        daemon.setCountdownStatePath(dir.path() + "/countdown");
        daemon.setKeptHaltMarkPath(dir.path() + "/kept/halted");
        daemon.start(CConfigReader::parse(settings));
        for (std::size_t i = 0; i < answers.size(); ++i) daemon.pass();
        if (left) *left = daemon.getInterpreter().getTurnOffTime();
    }
    TestDir dir;
};

TEST_F(KeptAcrossRestart, OnBatteryTheTimeGoesOnFromWhatWasLeft)
{
    testing::internal::CaptureStderr();
    runDaemon("Sleep=5\nTurnOffTime=60\n", {0x03, 0x02, 0x02, 0x02, 0x02});  // 40 s left
    double left = 0;
    runDaemon("Sleep=5\nTurnOffTime=60\n", {0x02}, &left);
    testing::internal::GetCapturedStderr();
    EXPECT_LT(left, 35.0 + 1e-9) << "restarted from full";
    EXPECT_GT(left, 30.0) << "less the moment the restart took, no more";
}

TEST_F(KeptAcrossRestart, OnMainsWithinMainsSteadyTimeItHolds)
{
    runDaemon("Sleep=5\nTurnOffTime=60\nMainsSteadyTime=60\n", {0x03, 0x02, 0x02, 0x03});  // held at 50
    double left = 0;
    runDaemon("Sleep=5\nTurnOffTime=60\nMainsSteadyTime=60\n", {0x03, 0x03}, &left);
    EXPECT_EQ(left, 50.0);
    // Without MainsSteadyTime, mains refills it as ever, and the state goes.
    runDaemon("Sleep=5\nTurnOffTime=60\n", {0x03}, &left);
    EXPECT_EQ(left, 60.0);
    CountdownState state;
    state.setPath(dir.path() + "/countdown");
    EXPECT_FALSE(state.read().valid) << "a full time leaves no state";
}

TEST_F(KeptAcrossRestart, NeverMoreThanTheFullTime)
{
    runDaemon("Sleep=5\nTurnOffTime=60\n", {0x03, 0x02});  // 55 left
    double left = 0;
    runDaemon("Sleep=5\nTurnOffTime=20\n", {0x02}, &left);
    EXPECT_EQ(left, 15.0) << "the new settings' full time bounds what was kept";
}

// After the daemon's own halt and the host's restart, the time that ran out holds until mains is steady: a
// flicker at once halts again.
TEST_F(KeptAcrossRestart, AfterItsOwnHaltTheNextBootHoldsAtNone)
{
    ASSERT_EQ(::mkdir((dir.path() + "/kept").c_str(), 0755), 0);
    HaltMark kept;
    kept.setPath(dir.path() + "/kept/halted");
    kept.write(1, {});
    testing::internal::CaptureStderr();
    runDaemon("Sleep=5\nTurnOffTime=60\nMainsSteadyTime=60\nLogfile=" + dir.path() + "/ups.log\n", {0x03, 0x02});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(commands().back(), "init 0");
}

}  // namespace
