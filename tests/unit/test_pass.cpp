// SPDX-License-Identifier: MIT
// The loop's passes, run on the real classes against the simulated board and the recording shell: the
// road of one outage, pass by pass, as the daemon walks it.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "daemon.h"
#include "policy.h"
#include "testdir.h"

namespace {

class OutageRoad : public PolicyTest, public testing::Test {
protected:
    OutageRoad()
    {
        log = dir.path() + "/ups.log";
        settings = dir.write("config.korax", "Logfile=" + log +
                                                 "\nSleep=5\nTurnOffTime=60\nPRI_POW=mains-back\nSEC_POW=on-battery\n"
                                                 "BAT_LOW=battery-low\n");
    }

    // One pass of the loop, without its pause.
    void pass() { daemon.pass(); }

    std::vector<std::string> logLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(dir.read("ups.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(20));  // past the stamp
        return lines;
    }

    TestDir dir;
    std::string log;
    std::string settings;
    Daemon daemon;
};

TEST_F(OutageRoad, ShutsDownTwelvePeriodsAfterMainsFails)
{
    daemon.start(settings);
    board().queueReads({0x03, 0x02});
    pass();
    EXPECT_EQ(commands(), (std::vector<std::string>{"mains-back &", "on-battery &"}));
    commands().clear();
    for (int k = 1; k <= 12; ++k) {
        pass();
        EXPECT_TRUE(board().writtenBytes().size() == static_cast<std::size_t>(k + 1)) << "only polls until pass " << k;
    }
    EXPECT_TRUE(commands().empty()) << "mains going off starts nothing";
    pass();
    EXPECT_EQ(commands(), (std::vector<std::string>{"init 0"}));
    EXPECT_EQ(logLines(), (std::vector<std::string>{"PRI_POW SEC_POW ", "SEC_POW ", " KORAX shutdown has started"}));
    const std::vector<int> bytes = board().writtenBytes();
    ASSERT_GE(bytes.size(), 3u);
    EXPECT_EQ(std::vector<int>(bytes.end() - 3, bytes.end()), (std::vector<int>{0x00, 0x10, 0x14}));
}

TEST_F(OutageRoad, MainsBackBeforeExpiryStartsItsCommandAndReloads)
{
    daemon.start(settings);
    board().queueReads({0x03, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x03, 0x02});
    for (int k = 0; k < 13; ++k) pass();
    EXPECT_EQ(commands(), (std::vector<std::string>{"mains-back &", "on-battery &", "mains-back &"}));
    for (int k = 0; k < 12; ++k) pass();
    EXPECT_EQ(std::count(commands().begin(), commands().end(), "init 0"), 0) << "reloaded to the full 60 s";
    pass();
    EXPECT_EQ(commands().back(), "init 0");
    EXPECT_EQ(logLines(), (std::vector<std::string>{"PRI_POW SEC_POW ", "SEC_POW ", "PRI_POW SEC_POW ", "SEC_POW ",
                                                    " KORAX shutdown has started"}));
}

// A bus fault on battery must neither cancel the countdown nor start the battery-low command.
TEST_F(OutageRoad, BusFaultOnBatteryKeepsCounting)
{
    daemon.start(settings);
    board().queueReads({0x03, 0x02, -EIO, -EIO, -EIO});
    testing::internal::CaptureStderr();
    for (int k = 0; k < 13; ++k) pass();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(commands(), (std::vector<std::string>{"mains-back &", "on-battery &"}));
    pass();
    EXPECT_EQ(commands().back(), "init 0");
    EXPECT_EQ(logLines(), (std::vector<std::string>{"PRI_POW SEC_POW ", "SEC_POW ", " KORAX shutdown has started"}));
}

// A board that stops answering starts BOARD_LOST once and, being no status, no _OFF command; BOARD_BACK comes
// from the poll, before the event commands of the same pass.
TEST_F(OutageRoad, BoardLostOnceAndBackOnceWithoutOffCommands)
{
    daemon.start(VarMap{{"Sleep", "5"},
                        {"TurnOffTime", "60"},
                        {"PRI_POW", "mains-back"},
                        {"PRI_POW_OFF", "mains-lost"},
                        {"SEC_POW_OFF", "battery-gone"},
                        {"BOARD_LOST", "board-lost"},
                        {"BOARD_BACK", "board-back"}});
    board().queueReads({0x03, -EIO, -EIO, -EIO, 0x02, -EIO, 0x03});
    std::vector<std::vector<std::string>> perPass;
    testing::internal::CaptureStderr();
    for (int k = 0; k < 7; ++k) {
        commands().clear();
        pass();
        perPass.push_back(commands());
    }
    testing::internal::GetCapturedStderr();
    using Cmds = std::vector<std::string>;
    EXPECT_EQ(perPass, (std::vector<Cmds>{{"mains-back &"},
                                          {"board-lost &"},
                                          {},
                                          {},
                                          {"board-back &", "mains-lost &"},
                                          {"board-lost &"},
                                          {"board-back &", "mains-back &"}}));
}

}  // namespace
