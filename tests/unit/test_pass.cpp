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

namespace {

// The passes of battery low, flickering mains, a second outage, a script that the shell cannot run and a
// command with a NUL in it, each pass written as what reached the seams, in order: the shell's syntax
// checks ("sh -n"), the shell calls, the bytes to the board, the log lines (past their stamps), standard
// error and the NUT file's status ("-" for none).
struct HaltCase {
    const char* name;
    std::string settings;      ///< beside Sleep=5, Logfile and NutStatusFile
    std::vector<int> answers;  ///< per pass, a status byte
    int scriptStatus;          ///< what the shell returns for each call (a wait status)
    int syntaxStatus;          ///< what the shell's syntax check returns
    std::vector<std::string> passes;
};

void PrintTo(const HaltCase& c, std::ostream* out) { *out << c.name; }

class HaltPasses : public PolicyTest, public testing::TestWithParam<HaltCase> {
protected:
    TestDir dir;
};

std::string joined(const std::vector<std::string>& items, std::size_t from = 0)
{
    std::string text;
    for (std::size_t i = from; i < items.size(); ++i) text += (i > from ? "; " : "") + items[i];
    return text;
}

TEST_P(HaltPasses, ReachTheSeamsInOrder)
{
    const HaltCase& c = GetParam();
    sim::RecordingShell& shell = sim::RecordingShell::instance();
    shell.result = c.scriptStatus;
    shell.syntaxResult = c.syntaxStatus;
    const std::string settings =
        dir.write("config.korax", "Sleep=5\nLogfile=" + dir.path() + "/ups.log\nNutStatusFile=" + dir.path() +
                                      "/nut.dev\n" + c.settings);
    board().queueReads(c.answers);
    Daemon daemon;
    daemon.start(settings);
    std::vector<std::string> seen;
    std::size_t logSeen = 0;
    for (std::size_t pass = 0; pass < c.answers.size(); ++pass) {
        const std::size_t commandsBefore = shell.commands.size();
        const std::size_t checksBefore = shell.syntaxChecks.size();
        const std::size_t busBefore = board().writtenBytes().size();
        testing::internal::CaptureStderr();
        daemon.pass();
        const std::string err = testing::internal::GetCapturedStderr();
        std::string trace;
        if (shell.syntaxChecks.size() > checksBefore)
            trace += "sh -n[" + joined(shell.syntaxChecks, checksBefore) + "] ";
        if (shell.commands.size() > commandsBefore) trace += "sh[" + joined(shell.commands, commandsBefore) + "] ";
        std::string bytes;
        const std::vector<int> written = board().writtenBytes();
        for (std::size_t i = busBefore + 1; i < written.size(); ++i)
            bytes += (bytes.empty() ? "" : " ") + std::to_string(written[i]);
        if (!bytes.empty()) trace += "bus[" + bytes + "] ";
        const std::string log = dir.read("ups.log");
        std::istringstream lines(log.substr(logSeen));
        logSeen = log.size();
        std::vector<std::string> logLines;
        for (std::string line; std::getline(lines, line);) logLines.push_back(line.substr(20));
        if (!logLines.empty()) trace += "log[" + joined(logLines) + "] ";
        if (!err.empty()) trace += "err[" + err.substr(0, err.size() - 1) + "] ";
        const std::string nut = dir.read("nut.dev");
        const std::size_t at = nut.find("ups.status: ");
        trace +=
            "nut[" + (at == std::string::npos ? std::string("-") : nut.substr(at + 12, nut.size() - at - 13)) + "]";
        seen.push_back(trace);
    }
    EXPECT_EQ(seen, c.passes);
}

const std::string Entry = " KORAX shutdown has started";
// The shutdown bytes, as the trace writes them (0x10 and 0x14).
const std::string Bytes = "bus[16 20] ";

const std::string NotFound =
    "err[koraxmonitor: the shell could not run ShutDownScript \"/usr/local/sbin/ups-down\" "
    "(status 127); halting with \"init 0\"] ";
// The journal's line of the pass that starts the sequence: its cause and what runs next.
std::string cause(const std::string& why, const std::string& next = "\"init 0\"")
{
    return "koraxmonitor: shutting down after " + why + "; running " + next;
}
const std::string Script = "ShutDownScript \"/usr/local/sbin/ups-down\"";

INSTANTIATE_TEST_SUITE_P(
    Cases, HaltPasses,
    testing::Values(
        // Without the key, battery low changes nothing: the countdown of 20 s runs its four periods.
        HaltCase{"BatteryLowWithoutTheKeyChangesNothing",
                 "TurnOffTime=20\n",
                 {0x03, 0x02, 0x06, 0x06, 0x06, 0x06},
                 0,
                 0,
                 {"log[PRI_POW SEC_POW ] nut[OL]", "log[SEC_POW ] nut[OB]", "log[SEC_POW BAT_LOW ] nut[OB LB]",
                  "nut[OB LB]", "nut[OB LB]",
                  "sh[init 0] " + Bytes + "log[" + Entry + "] err[" + cause("20 s on battery: TurnOffTime 20 s has run out") +
                      "] nut[FSD OB LB]"}},
        HaltCase{"BatteryLowWithAnEmptyKeyChangesNothing",
                 "TurnOffTime=20\nLowBatteryTurnOffTime=\n",
                 {0x03, 0x02, 0x06, 0x06, 0x06, 0x06},
                 0,
                 0,
                 {"log[PRI_POW SEC_POW ] nut[OL]", "log[SEC_POW ] nut[OB]", "log[SEC_POW BAT_LOW ] nut[OB LB]",
                  "nut[OB LB]", "nut[OB LB]",
                  "sh[init 0] " + Bytes + "log[" + Entry + "] err[" + cause("20 s on battery: TurnOffTime 20 s has run out") +
                      "] nut[FSD OB LB]"}},
        // 0: the first pass on battery with the battery low runs the sequence, FSD first, as NUT does on OB LB.
        HaltCase{"BatteryLowZeroHaltsOnTheFirstLowPass",
                 "TurnOffTime=300\nLowBatteryTurnOffTime=0\n",
                 {0x03, 0x02, 0x06},
                 0,
                 0,
                 {"log[PRI_POW SEC_POW ] nut[OL]", "log[SEC_POW ] nut[OB]",
                  "sh[init 0] " + Bytes + "log[" + Entry + "; SEC_POW BAT_LOW ] err[" +
                      cause("5 s on battery: the battery is low (LowBatteryTurnOffTime 0 s)") + "] nut[FSD OB LB]"}},
        // 10 s left from the low pass on: two periods of countdown, then the sequence.
        HaltCase{"BatteryLowCutsTheTimeLeft",
                 "TurnOffTime=300\nLowBatteryTurnOffTime=10\n",
                 {0x03, 0x02, 0x06, 0x06, 0x06},
                 0,
                 0,
                 {"log[PRI_POW SEC_POW ] nut[OL]", "log[SEC_POW ] nut[OB]", "log[SEC_POW BAT_LOW ] nut[OB LB]",
                  "nut[OB LB]",
                  "sh[init 0] " + Bytes + "log[" + Entry + "] err[" +
                      cause("15 s on battery: the battery is low (LowBatteryTurnOffTime 10 s)") + "] nut[FSD OB LB]"}},
        // A battery-low time above what is left never lengthens it.
        HaltCase{"BatteryLowNeverLengthens",
                 "TurnOffTime=10\nLowBatteryTurnOffTime=100\n",
                 {0x03, 0x02, 0x06, 0x06},
                 0,
                 0,
                 {"log[PRI_POW SEC_POW ] nut[OL]", "log[SEC_POW ] nut[OB]", "log[SEC_POW BAT_LOW ] nut[OB LB]",
                  "sh[init 0] " + Bytes + "log[" + Entry + "] err[" +
                      cause("10 s on battery: the battery is low (LowBatteryTurnOffTime 100 s)") + "] nut[FSD OB LB]"}},
        // On mains, battery low is no reason to halt.
        HaltCase{"BatteryLowOnMainsHaltsNothing",
                 "TurnOffTime=300\nLowBatteryTurnOffTime=0\n",
                 {0x07, 0x07, 0x05},
                 0,
                 0,
                 {"log[PRI_POW SEC_POW BAT_LOW ] nut[OL LB]", "nut[OL LB]", "log[PRI_POW BAT_LOW ] nut[OL LB]"}},
        // Mains back for one pass holds the time where it stood (10 s), so the outage goes on from there.
        HaltCase{"FlickerHoldsTheTime",
                 "TurnOffTime=20\nMainsSteadyTime=15\n",
                 {0x03, 0x02, 0x02, 0x03, 0x02, 0x02, 0x02},
                 0,
                 0,
                 {"log[PRI_POW SEC_POW ] nut[OL]", "log[SEC_POW ] nut[OB]", "nut[OB]", "log[PRI_POW SEC_POW ] nut[OL]",
                  "log[SEC_POW ] nut[OB]", "nut[OB]",
                  "sh[init 0] " + Bytes + "log[" + Entry + "] err[" +
                      cause("10 s on battery: TurnOffTime 20 s has run out over 20 s on battery since mains was last "
                            "steady (MainsSteadyTime 15 s held the time)") +
                      "] nut[FSD OB]"}},
        // Without MainsSteadyTime the same pass of mains reloads the full 20 s, as before.
        HaltCase{"FlickerReloadsWithoutTheKey",
                 "TurnOffTime=20\n",
                 {0x03, 0x02, 0x02, 0x03, 0x02, 0x02, 0x02},
                 0,
                 0,
                 {"log[PRI_POW SEC_POW ] nut[OL]", "log[SEC_POW ] nut[OB]", "nut[OB]", "log[PRI_POW SEC_POW ] nut[OL]",
                  "log[SEC_POW ] nut[OB]", "nut[OB]", "nut[OB]"}},
        // Mains present for 10 s (its first pass counts nothing) reloads the full time.
        HaltCase{"SteadyMainsReloads",
                 "TurnOffTime=10\nMainsSteadyTime=10\n",
                 {0x02, 0x03, 0x03, 0x03, 0x02, 0x02, 0x02},
                 0,
                 0,
                 {"log[SEC_POW ] nut[OB]", "log[PRI_POW SEC_POW ] nut[OL]", "nut[OL]", "nut[OL]",
                  "log[SEC_POW ] nut[OB]", "nut[OB]",
                  "sh[init 0] " + Bytes + "log[" + Entry + "] err[" + cause("10 s on battery: TurnOffTime 10 s has run out") +
                      "] nut[FSD OB]"}},
        // The host survived the first sequence; mains back reloads and re-arms, so the next expiry writes
        // its entry and runs its script again. Within one expiry: entry once, script once, bytes each pass.
        HaltCase{
            "SecondOutageRunsTheSequenceAgain",
            "TurnOffTime=5\nShutDownScript=/usr/local/sbin/ups-down\n",
            {0x03, 0x02, 0x02, 0x02, 0x03, 0x02, 0x02},
            0,
            0,
            {"log[PRI_POW SEC_POW ] nut[OL]", "log[SEC_POW ] nut[OB]",
             "sh -n[/usr/local/sbin/ups-down] sh[/usr/local/sbin/ups-down] " + Bytes + "log[" + Entry + "] err[" +
                 cause("5 s on battery: TurnOffTime 5 s has run out", Script) + "] nut[FSD OB]",
             Bytes + "nut[FSD OB]", "log[PRI_POW SEC_POW ] nut[OL]", "log[SEC_POW ] nut[OB]",
             "sh -n[/usr/local/sbin/ups-down] sh[/usr/local/sbin/ups-down] " + Bytes + "log[" + Entry + "] err[" +
                 cause("5 s on battery: TurnOffTime 5 s has run out", Script) + "] nut[FSD OB]"}},
        // Status 127 (not found, or a "#!" line ending in CR): said on standard error, "init 0" on that pass and
        // on every expired pass after it.
        HaltCase{"ScriptNotFoundFallsBackToInitZero",
                 "TurnOffTime=0\nShutDownScript=/usr/local/sbin/ups-down\n",
                 {0x02, 0x02},
                 127 << 8,
                 0,
                 {"sh -n[/usr/local/sbin/ups-down] sh[/usr/local/sbin/ups-down; init 0] " + Bytes + "log[" + Entry +
                      "; SEC_POW ] err[" + cause("0 s on battery: TurnOffTime 0 s has run out", Script) + "\n" +
                      NotFound.substr(4) + "nut[FSD OB]",
                  "sh[init 0] " + Bytes + "nut[FSD OB]"}},
        HaltCase{"ScriptNotExecutableFallsBackToInitZero",
                 "TurnOffTime=0\nShutDownScript=/usr/local/sbin/ups-down\n",
                 {0x02},
                 126 << 8,
                 0,
                 {"sh -n[/usr/local/sbin/ups-down] sh[/usr/local/sbin/ups-down; init 0] " + Bytes + "log[" + Entry +
                  "; SEC_POW ] err[" + cause("0 s on battery: TurnOffTime 0 s has run out", Script) +
                  "\nkoraxmonitor: the shell could not run ShutDownScript "
                  "\"/usr/local/sbin/ups-down\" (status 126); halting with \"init 0\"] nut[FSD OB]"}},
        // The shell's syntax error and a script's own "exit 2" both give 2: sh -n, asked first, tells them apart.
        HaltCase{"SyntaxErrorFallsBackToInitZero",
                 "TurnOffTime=0\nShutDownScript=/usr/local/sbin/ups-down\n",
                 {0x02},
                 2 << 8,
                 2 << 8,
                 {"sh -n[/usr/local/sbin/ups-down] sh[/usr/local/sbin/ups-down; init 0] " + Bytes + "log[" + Entry +
                  "; SEC_POW ] err[" + cause("0 s on battery: TurnOffTime 0 s has run out", Script) +
                  "\nkoraxmonitor: the shell could not run ShutDownScript "
                  "\"/usr/local/sbin/ups-down\" (a syntax error, status 2); halting with \"init 0\"] nut[FSD OB]"}},
        HaltCase{"ScriptThatRanAndFailedKeepsTheRule",
                 "TurnOffTime=0\nShutDownScript=/usr/local/sbin/ups-down\n",
                 {0x02, 0x02},
                 2 << 8,
                 0,
                 {"sh -n[/usr/local/sbin/ups-down] sh[/usr/local/sbin/ups-down] " + Bytes + "log[" + Entry +
                      "; SEC_POW ] err[" + cause("0 s on battery: TurnOffTime 0 s has run out", Script) + "] nut[FSD OB]",
                  Bytes + "nut[FSD OB]"}},
        // A NUL in a command value: what follows it is dropped before " &" is appended, so the shell still
        // puts the command in the background; nothing of it reaches the log or the NUT file.
        HaltCase{"NulInCommandsIsCut",
                 std::string("TurnOffTime=0\nPRI_POW=/bin/sleep 600\0 true\nShutDownScript=ups-down\0 --wait\n", 75),
                 {0x03, 0x02},
                 0,
                 0,
                 {"sh[/bin/sleep 600 &] log[PRI_POW SEC_POW ] nut[OL]",
                  "sh -n[ups-down] sh[ups-down] " + Bytes + "log[" + Entry + "; SEC_POW ] err[" +
                      cause("0 s on battery: TurnOffTime 0 s has run out", "ShutDownScript \"ups-down\"") +
                      "] nut[FSD OB]"}}),
    [](const testing::TestParamInfo<HaltCase>& info) { return std::string(info.param.name); });

}  // namespace
