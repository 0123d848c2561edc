// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cerrno>

#include "cmonitor.h"
#include "recordingshell.h"
#include "simboard.h"

namespace {

using sim::SimBoard;
using sim::Transaction;

// Each test's CMonitor talks to the one shared SimBoard instance, so SetUp resets it before every
// test; queued reads, forced failures and the transaction log would otherwise carry over from the
// test before.
class MonitorTest : public testing::Test {
protected:
    void SetUp() override { board().reset(); }
    static SimBoard& board() { return SimBoard::instance(); }
};

// One status byte the board answers with, and the three flags and the message the monitor is
// expected to decode from it.
struct DecodeCase {
    int byte;
    bool pri, sec, bat;
    const char* message;
};

class MonitorDecode : public MonitorTest, public testing::WithParamInterface<DecodeCase> {};

TEST_P(MonitorDecode, TakesTheThreeLowBitsOfTheStatusByte)
{
    const DecodeCase c = GetParam();
    board().setStatus(c.byte);
    CMonitor monitor;
    monitor.updateState();
    const CSignal state = monitor.getState();
    EXPECT_EQ(state.getPRI_POW(), c.pri);
    EXPECT_EQ(state.getSEC_POW(), c.sec);
    EXPECT_EQ(state.getBAT_LOW(), c.bat);
    EXPECT_EQ(state.getMessage(), c.message);
}

// Only the three low bits count: 0xFA is 1111 1010, whose low bits 010 give SEC_POW alone; 0xF8
// and 0x80 have low bits 000 and give nothing, and 0x06 gives SEC_POW BAT_LOW.
INSTANTIATE_TEST_SUITE_P(StatusBytes, MonitorDecode,
                         testing::Values(DecodeCase{0x00, false, false, false, ""},
                                         DecodeCase{0x01, true, false, false, "PRI_POW "},
                                         DecodeCase{0x02, false, true, false, "SEC_POW "},
                                         DecodeCase{0x03, true, true, false, "PRI_POW SEC_POW "},
                                         DecodeCase{0x06, false, true, true, "SEC_POW BAT_LOW "},
                                         DecodeCase{0x07, true, true, true, "PRI_POW SEC_POW BAT_LOW "},
                                         DecodeCase{0xF8, false, false, false, ""},
                                         DecodeCase{0xFA, false, true, false, "SEC_POW "},
                                         DecodeCase{0x80, false, false, false, ""}));

// Construction alone records a single Open with value 0x18. Each updateState then adds a Write of
// 0x00 followed by a Read, so two polls give 1 + 2 × 2 = 5 transactions, with the Writes at
// indexes 1 and 3.
TEST_F(MonitorTest, OpensTheBoardAtConstructionAndPollsWithWriteZeroThenRead)
{
    board().setStatus(0x03);
    CMonitor monitor;
    ASSERT_EQ(board().transactions().size(), 1u);
    EXPECT_EQ(board().transactions()[0].kind, Transaction::Kind::Open);
    EXPECT_EQ(board().transactions()[0].value, 0x18);
    monitor.updateState();
    monitor.updateState();
    const auto& t = board().transactions();
    ASSERT_EQ(t.size(), 5u);
    for (std::size_t i = 1; i < 5; i += 2) {
        EXPECT_EQ(t[i].kind, Transaction::Kind::Write);
        EXPECT_EQ(t[i].value, 0x00);
        EXPECT_EQ(t[i + 1].kind, Transaction::Kind::Read);
    }
}

// The board would answer 0x07, but without any updateState the state is still empty: no flags and
// an empty message.
TEST_F(MonitorTest, NoConditionBeforeTheFirstPoll)
{
    board().setStatus(0x07);
    const CMonitor monitor;
    EXPECT_EQ(monitor.getState().getMessage(), "");
    EXPECT_FALSE(monitor.getState().getPRI_POW());
}

// A read of -1 decoded as a status would show mains present and cancel a countdown on battery.
TEST_F(MonitorTest, FailedReadKeepsTheLastGoodStatus)
{
    // The first read, 0x02, is good, and the three after it all fail in different ways. Each of
    // the four passes must still show SEC_POW alone. Standard error is captured and dropped
    // because failed polls print reports.
    board().queueReads({0x02, -EIO, -1, -EREMOTEIO});
    CMonitor monitor;
    for (int pass = 0; pass < 4; ++pass) {
        testing::internal::CaptureStderr();
        monitor.updateState();
        testing::internal::GetCapturedStderr();
        const CSignal state = monitor.getState();
        EXPECT_FALSE(state.getPRI_POW()) << "pass " << pass;
        EXPECT_TRUE(state.getSEC_POW()) << "pass " << pass;
        EXPECT_FALSE(state.getBAT_LOW()) << "pass " << pass;
        EXPECT_EQ(state.getMessage(), "SEC_POW ");
    }
}

// When the very first read fails there is no earlier good status to keep, so all three flags stay
// false.
TEST_F(MonitorTest, FailedFirstReadLeavesNoCondition)
{
    board().failNextReads(1);
    CMonitor monitor;
    testing::internal::CaptureStderr();
    monitor.updateState();
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(monitor.getState().getPRI_POW());
    EXPECT_FALSE(monitor.getState().getSEC_POW());
    EXPECT_FALSE(monitor.getState().getBAT_LOW());
}

// Two failed reads and then a good one: the request byte 0x00 is still written on all three polls
// and three reads are made, so a failure does not skip the write on the next poll.
TEST_F(MonitorTest, EveryPollWritesTheRequestEvenAfterAFailedOne)
{
    board().failNextReads(2);
    CMonitor monitor;
    testing::internal::CaptureStderr();
    for (int pass = 0; pass < 3; ++pass) monitor.updateState();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(board().writtenBytes(), (std::vector<int>{0x00, 0x00, 0x00}));
    EXPECT_EQ(board().readCount(), 3u);
}

// Three failures in a row give one report on the first and silence on the next two. The first good
// read gives one recovery line, and the next good read is silent again.
TEST_F(MonitorTest, ReportsTheFirstFailedPollOnceAndTheRecoveryOnce)
{
    board().queueReads({0x03, -EIO, -EIO, -EIO, 0x03, 0x03});
    CMonitor monitor;
    std::vector<std::string> errors;
    for (int pass = 0; pass < 6; ++pass) {
        testing::internal::CaptureStderr();
        monitor.updateState();
        errors.push_back(testing::internal::GetCapturedStderr());
    }
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(errors[1],
              "koraxmonitor: no answer from the UPS board at 0x18 on the simulated bus: Input/output error; "
              "keeping the last status\n");
    EXPECT_EQ(errors[2], "");
    EXPECT_EQ(errors[3], "");
    EXPECT_EQ(errors[4], "koraxmonitor: the UPS board at 0x18 on the simulated bus answers again\n");
    EXPECT_EQ(errors[5], "");
}

// BOARD_LOST and BOARD_BACK go with the two lines on standard error: once per loss, whether the read fails
// or the link cannot be opened, through the shell with " &" appended.
struct LossCase {
    const char* name;
    std::vector<int> reads;  ///< answers of the polls; a negative one is a failed read
    // The constructor's open is counted, so 3 means the open at construction and at the first two
    // polls fail, and the third poll opens the link.
    int failedOpens;         ///< opens that fail first, the one at construction included
    std::string lost, back;  ///< the settings
    std::vector<std::string> commands;
};

// Lets gtest print the case by its name instead of dumping the struct's bytes.
void PrintTo(const LossCase& c, std::ostream* out) { *out << c.name; }

class MonitorLoss : public MonitorTest, public testing::WithParamInterface<LossCase> {
protected:
    // RecordingShell keeps the commands handed to the shell. It is reset both before and after
    // each case so that commands from one case never show up in another test.
    void SetUp() override
    {
        MonitorTest::SetUp();
        sim::RecordingShell::instance().reset();
    }
    void TearDown() override { sim::RecordingShell::instance().reset(); }
};

TEST_P(MonitorLoss, StartsBoardLostOnceAndBoardBackOnce)
{
    const LossCase& c = GetParam();
    board().queueReads(c.reads);
    if (c.failedOpens > 0) board().failNextOpens(c.failedOpens, ENOENT);
    CMonitor monitor;
    monitor.setBoardLostCommand(c.lost);
    monitor.setBoardBackCommand(c.back);
    testing::internal::CaptureStderr();
    for (std::size_t poll = 0; poll < c.reads.size(); ++poll) monitor.updateState();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sim::RecordingShell::instance().commands, c.commands);
}

// In EachLossAgain the reads fail, answer, fail, answer, so each change starts its command: lost,
// back, lost, back. In ABusThatCannotBeOpenedYet, three failed opens make one loss, and the third
// poll's good open brings back. An empty setting starts nothing, so OnlyTheOneGiven runs only
// "back &".
INSTANTIATE_TEST_SUITE_P(
    Losses, MonitorLoss,
    testing::Values(
        LossCase{"NoneWhileItAnswers", {0x03, 0x02, 0x03}, 0, "lost", "back", {}},
        LossCase{"OnceForALongLoss",
                 {0x03, -EIO, -EIO, -EREMOTEIO, 0x03, 0x03},
                 0,
                 "logger lost",
                 "logger back",
                 {"logger lost &", "logger back &"}},
        LossCase{
            "EachLossAgain", {-EIO, 0x02, -EIO, 0x02}, 0, "lost", "back", {"lost &", "back &", "lost &", "back &"}},
        LossCase{"ABusThatCannotBeOpenedYet", {0x02, 0x02, 0x02}, 3, "lost", "back", {"lost &", "back &"}},
        LossCase{"EmptyCommandsStartNothing", {0x03, -EIO, 0x03}, 0, "", "", {}},
        LossCase{"OnlyTheOneGiven", {-EIO, 0x03}, 0, "", "back", {"back &"}}),
    [](const testing::TestParamInfo<LossCase>& info) { return std::string(info.param.name); });

// The daemon may start before the bus driver is loaded.
TEST_F(MonitorTest, WithoutALinkOpensAgainAtEachPollUntilItSucceeds)
{
    // Three opens fail: the one at construction and the ones at the next two polls. The report is
    // printed once for all of them.
    board().failNextOpens(3, ENOENT);
    board().setStatus(0x02);
    CMonitor monitor;  // first failed open
    testing::internal::CaptureStderr();
    monitor.updateState();  // second
    monitor.updateState();  // third
    const std::string failing = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failing,
              "koraxmonitor: cannot open the UPS board at 0x18 on the simulated bus: No such file or directory; "
              "keeping the last status\n");
    // Without a link no request byte is written, and the state keeps its empty start.
    EXPECT_TRUE(board().writtenBytes().empty()) << "no poll without a link";
    EXPECT_FALSE(monitor.getState().getSEC_POW());

    testing::internal::CaptureStderr();
    // The successful open and its poll happen in one updateState, so 0x02 is decoded at once and
    // the recovery line is printed.
    monitor.updateState();  // fourth open succeeds, and the poll with it
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "koraxmonitor: the UPS board at 0x18 on the simulated bus answers again\n");
    EXPECT_TRUE(monitor.getState().getSEC_POW());

    // A fifth poll uses the link it already holds, so the total stays at four opens.
    monitor.updateState();
    int opens = 0;
    for (const Transaction& t : board().transactions()) opens += t.kind == Transaction::Kind::Open;
    EXPECT_EQ(opens, 4) << "a monitor that holds a link keeps it";
}

}  // namespace
