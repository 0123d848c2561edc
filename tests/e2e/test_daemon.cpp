// SPDX-License-Identifier: MIT
// The built daemon, against the simulated board, with real shell commands and stubs of init first on PATH.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "notsettings.h"
#include "simdaemon.h"

namespace {

using Lines = std::vector<std::string>;

Lines withoutStamps(const Lines& lines)
{
    Lines rest;
    for (const std::string& line : lines) {
        EXPECT_TRUE(hasStamp(line)) << line;
        rest.push_back(afterStamp(line));
    }
    return rest;
}

// The reads that reached the board before the first line of the board's log that equals wanted.
int readsBefore(const Lines& board, const std::string& wanted)
{
    int reads = 0;
    for (const std::string& line : board) {
        if (line == wanted) return reads;
        reads += line.rfind("read", 0) == 0;
    }
    return -1;
}

// What the daemon says at start of each safety key that its settings (config.korax) lack, in the table's order.
const Lines MissingSafetyKeys = {
    "koraxmonitor: config.korax: no LowBatteryTurnOffTime: battery low halts nothing: the host runs on until "
    "TurnOffTime is used up; add LowBatteryTurnOffTime=0, the packaged value",
    "koraxmonitor: config.korax: no MainsSteadyTime: every pass on mains refills the countdown, so flickering mains "
    "can drain the battery unseen; add MainsSteadyTime=60, the packaged value",
    "koraxmonitor: config.korax: no ShutDownGraceTime: a ShutDownScript that hangs, or returns without halting the "
    "host, is never followed by \"init 0\"; add ShutDownGraceTime=120, the packaged value",
    "koraxmonitor: config.korax: no RestartOnMains: after the daemon's halt, mains coming back never restarts the "
    "host; add RestartOnMains=60, the packaged value",
};

// first, then second.
Lines joined(Lines first, const Lines& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class Daemon : public testing::Test {
protected:
    std::string eventSettings() const
    {
        return "PRI_POW=echo mains >> " + run.path("pri.events") + "\nSEC_POW=echo battery >> " +
               run.path("sec.events") + "\nBAT_LOW=echo low >> " + run.path("bat.events") + "\n";
    }
    SimDaemon run;
};

TEST_F(Daemon, OutageRoadEndsWithInitZero)
{
    run.settings("Logfile=" + run.path("ups.log") + "\nSleep=1\nTurnOffTime=3\n" + eventSettings());
    run.boardScript("0x03*2 0x02");
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return !run.stubCalls().empty(); })) << run.read("daemon.err");
    run.stop();

    EXPECT_EQ(run.stubCalls().front(), "init 0") << "the stub init was reached, not the host's";
    EXPECT_EQ(withoutStamps(run.lines("ups.log")),
              (Lines{"PRI_POW SEC_POW ", "SEC_POW ", " KORAX shutdown has started"}));
    EXPECT_EQ(run.lines("pri.events"), Lines{"mains"});
    EXPECT_EQ(run.lines("sec.events"), Lines{"battery"});
    EXPECT_EQ(run.read("bat.events"), "");

    const Lines board = run.boardLog();
    ASSERT_GE(board.size(), 4u);
    EXPECT_EQ(board[0], "open 0x18 -> 100");
    EXPECT_EQ(board[1], "write 0x00 -> 0") << "every pass asks for the status, then reads it";
    EXPECT_EQ(board[2], "read -> 0x03");
    // Battery from pass 3 with 3 s at 1 s a pass: passes 3, 4 and 5 count down, pass 6 shuts down.
    EXPECT_EQ(readsBefore(board, "write 0x10 -> 0"), 6);
    const auto first = std::find(board.begin(), board.end(), "write 0x10 -> 0");
    ASSERT_NE(first, board.end());
    EXPECT_EQ(*(first - 1), "open 0x18 -> 101") << "the shutdown uses a link of its own";
    ASSERT_NE(first + 1, board.end());
    EXPECT_EQ(*(first + 1), "write 0x14 -> 0");
}

TEST_F(Daemon, MainsBackBeforeExpiryCancelsTheShutdown)
{
    run.settings("Logfile=" + run.path("ups.log") + "\nSleep=1\nTurnOffTime=3\n" + eventSettings());
    run.boardScript("0x03 0x02*2 0x03");
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return run.reads() >= 7; }));
    run.stop();

    EXPECT_TRUE(run.stubCalls().empty());
    EXPECT_EQ(readsBefore(run.boardLog(), "write 0x10 -> 0"), -1);
    EXPECT_EQ(withoutStamps(run.lines("ups.log")), (Lines{"PRI_POW SEC_POW ", "SEC_POW ", "PRI_POW SEC_POW "}));
    EXPECT_EQ(run.lines("pri.events"), (Lines{"mains", "mains"}));
}

TEST_F(Daemon, EventCommandRunsInTheBackgroundWhileTheLoopGoesOn)
{
    run.write("bg.sh",
              "echo start $(grep -c ^read simboard.log) >> bg\nsleep 3\n"
              "echo end $(grep -c ^read simboard.log) >> bg\n");
    run.settings("Sleep=1\nTurnOffTime=100\nPRI_POW=sh " + run.path("bg.sh") + "\n");
    run.boardScript("0x01");
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return run.lines("bg").size() == 2; }));
    run.stop();
    const Lines bg = run.lines("bg");
    const int start = std::stoi(bg[0].substr(6));
    const int end = std::stoi(bg[1].substr(4));
    EXPECT_EQ(start, 1);
    EXPECT_GE(end, start + 2) << "the daemon went on polling while the command ran";
}

// The commands of conditions that go off, and of a board that stops answering, through the real shell: each
// once, on its pass (the reads so far), and none for the failed reads themselves.
TEST_F(Daemon, OffAndBoardCommandsRunOnTheirPasses)
{
    std::string settings = "Sleep=1\nTurnOffTime=100\n";
    for (const char* key : {"PRI_POW_OFF", "SEC_POW_OFF", "BAT_LOW_OFF", "BOARD_LOST", "BOARD_BACK"})
        settings += std::string(key) + "=echo $(grep -c ^read simboard.log) >> " + run.path(key) + "\n";
    run.settings(settings);
    run.boardScript("0x03 0x06 fail*2 0x02 0x00 0x03");
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return run.reads() >= 8; })) << run.read("daemon.err");
    run.stop();

    EXPECT_EQ(run.lines("PRI_POW_OFF"), Lines{"2"});
    EXPECT_EQ(run.lines("BOARD_LOST"), Lines{"3"});
    EXPECT_EQ(run.lines("BOARD_BACK"), Lines{"5"});
    EXPECT_EQ(run.lines("BAT_LOW_OFF"), Lines{"5"});
    EXPECT_EQ(run.lines("SEC_POW_OFF"), Lines{"6"});
    EXPECT_NE(run.read("daemon.err").find("no answer from the UPS board"), std::string::npos);
}

TEST_F(Daemon, ShutdownScriptRunsInTheForegroundOnce)
{
    run.write("down.sh",
              "echo start $(grep -c ^read simboard.log) >> script.log\nsleep 2\n"
              "echo end $(grep -c ^read simboard.log) >> script.log\n");
    run.settings("Logfile=" + run.path("ups.log") + "\nSleep=1\nTurnOffTime=1\nShutDownScript=sh " +
                 run.path("down.sh") + "\n");
    run.boardScript("0x02");
    run.start();
    ASSERT_TRUE(run.waitFor([&] {
        const Lines board = run.boardLog();
        return std::count(board.begin(), board.end(), "write 0x10 -> 0") >= 2;
    }));
    run.stop();
    EXPECT_EQ(run.lines("script.log"), (Lines{"start 2", "end 2"})) << "no poll while the script ran; run once";
    EXPECT_TRUE(run.stubCalls().empty()) << "a configured script replaces init 0";
    EXPECT_EQ(withoutStamps(run.lines("ups.log")), (Lines{"SEC_POW ", " KORAX shutdown has started"}));
}

TEST_F(Daemon, MissingSettingsFileIsReportedAndHaltsOnlyOnBattery)
{
    run.boardScript("0x03*50 0x02");
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return !run.stubCalls().empty(); }));
    // Read while the daemon runs: a line left in a buffer would never show, since it never exits.
    EXPECT_EQ(run.read("daemon.out"), "Could not open config.korax !Please do something! Just something!\n");
    run.stop();
    EXPECT_EQ(run.stubCalls().front(), "init 0");
    EXPECT_EQ(readsBefore(run.boardLog(), "write 0x10 -> 0"), 51) << "never on mains, at once on battery";
}

// Settings from before the safety keys: one line each on standard error, once, at start; the daemon does as
// the settings say all the same. With every key there, nothing is said.
TEST_F(Daemon, NamesEachMissingSafetyKeyOnceAtStart)
{
    run.settings("Logfile=" + run.path("ups.log") + "\nSleep=0\nTurnOffTime=100\nMainsSteadyTime=\n");
    run.boardScript("0x03 0x02 0x03");
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return run.reads() >= 20; }));
    run.stop();
    // Given empty, MainsSteadyTime is the owner's choice: not named.
    EXPECT_EQ(run.lines("daemon.err"), (Lines{MissingSafetyKeys[0], MissingSafetyKeys[2], MissingSafetyKeys[3]}));
    EXPECT_EQ(run.read("daemon.out"), "");
    EXPECT_EQ(withoutStamps(run.lines("ups.log")), (Lines{"PRI_POW SEC_POW ", "SEC_POW ", "PRI_POW SEC_POW "}));
}

TEST_F(Daemon, SaysNothingOfSettingsThatHoldEverySafetyKey)
{
    run.settings(
        "Sleep=0\nTurnOffTime=100\nLowBatteryTurnOffTime=0\nMainsSteadyTime=60\nShutDownGraceTime=120\n"
        "RestartOnMains=60\n");
    run.boardScript("0x03");
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return run.reads() >= 5; }));
    run.stop();
    EXPECT_EQ(run.read("daemon.err"), "");
}

// A settings path that leads to a FIFO (a link gone wrong), a device, a folder or a huge file: the daemon
// reads it as missing and goes on to poll. A FIFO once held it in open, before its first poll, for good.
class DaemonNotASettingsFile : public Daemon, public testing::WithParamInterface<NotSettings> {};

TEST_P(DaemonNotASettingsFile, StartsAndPollsAsWithoutSettings)
{
    std::string error;
    if (!GetParam().make(run.path("config.korax"), error)) GTEST_SKIP() << "this host cannot make it: " << error;
    run.boardScript("0x03");
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return run.reads() >= 3; }, 20)) << run.read("daemon.err");
    EXPECT_EQ(run.read("daemon.out"), "Could not open config.korax !Please do something! Just something!\n");
    run.stop();
    EXPECT_EQ(run.lines("daemon.err"), MissingSafetyKeys);
    EXPECT_TRUE(run.stubCalls().empty()) << "never a halt on mains";
}

INSTANTIATE_TEST_SUITE_P(Paths, DaemonNotASettingsFile, testing::ValuesIn(notSettingsFiles()),
                         [](const testing::TestParamInfo<NotSettings>& info) { return std::string(info.param.name); });

TEST_F(Daemon, BoardFaultsAreReportedOnceEachAndTheLastStatusKept)
{
    run.settings("Logfile=" + run.path("ups.log") + "\nTurnOffTime=100\nSleep=0\n");
    run.boardScript("open-fail*2 0x03 fail*3 0x02");
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return run.reads() >= 20; }));
    run.stop();
    EXPECT_EQ(run.lines("daemon.err"),
              joined(MissingSafetyKeys,
                     Lines{"koraxmonitor: cannot open the UPS board at 0x18 on the simulated bus: No such device; "
                           "keeping the last status",
                           "koraxmonitor: the UPS board at 0x18 on the simulated bus answers again",
                           "koraxmonitor: no answer from the UPS board at 0x18 on the simulated bus: Input/output "
                           "error; keeping the last status",
                           "koraxmonitor: the UPS board at 0x18 on the simulated bus answers again"}));
    EXPECT_EQ(withoutStamps(run.lines("ups.log")), (Lines{"PRI_POW SEC_POW ", "SEC_POW "}));
}

TEST_F(Daemon, UnwritableLogIsReportedAndTheLogResumes)
{
    run.settings("Logfile=" + run.path("logs/ups.log") + "\nSleep=1\nTurnOffTime=100\n");
    run.boardScript("0x03 0x01 0x03");
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return run.reads() >= 1; }));
    // After the lines of the missing safety keys, which come at start.
    ASSERT_TRUE(run.waitFor([&] { return run.lines("daemon.err").size() > MissingSafetyKeys.size(); }));
    ::mkdir(run.path("logs").c_str(), 0755);
    ASSERT_TRUE(run.waitFor([&] { return run.lines("logs/ups.log").size() >= 2; }));
    run.stop();
    Lines err = run.lines("daemon.err");
    ASSERT_GE(err.size(), MissingSafetyKeys.size() + 1);
    EXPECT_EQ(Lines(err.begin(), err.begin() + static_cast<long>(MissingSafetyKeys.size())), MissingSafetyKeys);
    err.erase(err.begin(), err.begin() + static_cast<long>(MissingSafetyKeys.size()));
    EXPECT_EQ(err[0].rfind("koraxmonitor: cannot write log file " + run.path("logs/ups.log") +
                               ": No such file or directory; lost line: ",
                           0),
              0u)
        << err[0];
    EXPECT_EQ(afterStamp(err[0].substr(err[0].find("lost line: ") + 11)), "PRI_POW SEC_POW ");
}

// A NUL byte in a command once cut " &" off it: "/bin/sleep 600" ran in the foreground and the loop stopped.
TEST_F(Daemon, NulInACommandLeavesItInTheBackground)
{
    run.settings(std::string("Sleep=1\nTurnOffTime=100\nPRI_POW_OFF=/bin/sleep 600\0 true\n", 57));
    run.boardScript("0x03 0x02");
    run.start();
    EXPECT_TRUE(run.waitFor([&] { return run.reads() >= 5; }, 15))
        << "the loop waited for the command: " << run.reads();
    run.stop();
}

// ---- A ShutDownScript that the shell cannot run falls back to "init 0" ----

struct ScriptCase {
    const char* name;
    const char* script;  ///< the file's text; nullptr: no file at all
    bool executable;
    bool fallsBack;          ///< "init 0" reaches the stub on the shutdown pass
    const char* reported;    ///< what standard error says of it ("" for nothing)
    const char* shell = "";  ///< the words before the file in ShutDownScript ("bash -e "), "" to run the file
};

void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.name; }

class DaemonScript : public Daemon, public testing::WithParamInterface<ScriptCase> {};

TEST_P(DaemonScript, InitZeroOnlyWhenTheShellCouldNotRunIt)
{
    const ScriptCase& c = GetParam();
    if (c.script) {
        run.write("ups-down", c.script);
        ::chmod(run.path("ups-down").c_str(), c.executable ? 0755 : 0644);
    }
    const std::string script = c.shell + run.path("ups-down");
    run.settings("Logfile=" + run.path("ups.log") + "\nSleep=1\nTurnOffTime=0\nShutDownScript=" + script + "\n");
    run.boardScript("0x02");
    run.start();
    // Three expired passes: the fallback comes on the first, and again on each after it.
    ASSERT_TRUE(run.waitFor([&] {
        const Lines board = run.boardLog();
        return std::count(board.begin(), board.end(), "write 0x10 -> 0") >= 3;
    })) << run.read("daemon.err");
    run.stop();
    const Lines stubs = run.stubCalls();
    if (c.fallsBack) {
        ASSERT_GE(stubs.size(), 2u) << run.read("daemon.err");
        EXPECT_EQ(stubs.front(), "init 0");
    } else {
        EXPECT_TRUE(stubs.empty()) << "a script that ran keeps its place: " << stubs.front();
    }
    const std::string err = run.read("daemon.err");
    if (*c.reported) {
        EXPECT_NE(err.find("koraxmonitor: the shell could not run ShutDownScript \"" + script + "\" (" + c.reported +
                           "); halting with \"init 0\""),
                  std::string::npos)
            << err;
    } else {
        EXPECT_EQ(err.find("could not run"), std::string::npos) << err;
    }
    EXPECT_EQ(run.lines("ran.log").size(), c.fallsBack ? 0u : 1u) << "a script that ran is not run again";
    EXPECT_EQ(withoutStamps(run.lines("ups.log")), (Lines{" KORAX shutdown has started", "SEC_POW "}));
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, DaemonScript,
    testing::Values(ScriptCase{"Missing", nullptr, false, true, "status 127"},
                    ScriptCase{"NotExecutable", "#!/bin/sh\necho ran >> ran.log\n", false, true, "status 126"},
                    ScriptCase{"HashBangLineEndsInCr", "#!/bin/sh\r\necho ran >> ran.log\n", true, true, "status 127"},
                    ScriptCase{"SyntaxError", "#!/bin/sh\nif [ -x /bin/true ] then echo ran >> ran.log; fi\n", true,
                               true, "a syntax error, status 2"},
                    ScriptCase{"OwnExitTwoKeepsItsPlace", "#!/bin/sh\necho ran >> ran.log\nexit 2\n", true, false, ""},
                    ScriptCase{"RanAndReturned", "#!/bin/sh\necho ran >> ran.log\n", true, false, ""},
                    // The interpreter named through env, and a file handed to a shell after its options.
                    ScriptCase{"EnvBashSyntaxError",
                               "#!/usr/bin/env bash\nif [ -x /bin/true ] then echo ran >> ran.log; fi\n", true, true,
                               "a syntax error, status 2"},
                    ScriptCase{"EnvBashRanAndReturned",
                               "#!/usr/bin/env bash\nwords=(ran)\necho \"${words[0]}\" >> ran.log\n", true, false, ""},
                    ScriptCase{"HandedToBashSyntaxError", "if [ -x /bin/true ] then echo ran >> ran.log; fi\n", false,
                               true, "a syntax error, status 2", "bash "},
                    ScriptCase{"HandedToShWithOptionsSyntaxError", "if [ -x /bin/true ] then echo ran >> ran.log; fi\n",
                               false, true, "a syntax error, status 2", "sh -eu "},
                    ScriptCase{"HandedToBashByPathRanAndReturned", "words=(ran)\necho \"${words[0]}\" >> ran.log\n",
                               false, false, "", "/bin/bash -e "}),
    [](const testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.name); });

// ---- Settings-file quirks that change what the daemon does ----

struct PauseCase {
    const char* name;
    std::string settings;
    bool pauses;  ///< true: one pass a second or slower; false: the passes follow without rest
};

void PrintTo(const PauseCase& c, std::ostream* out) { *out << c.name; }

class DaemonPause : public Daemon, public testing::WithParamInterface<PauseCase> {};

TEST_P(DaemonPause, SleepSettingAsTheFileSpellsIt)
{
    run.settings(GetParam().settings + "\nTurnOffTime=100\n");
    run.boardScript("0x03");
    run.start();
    if (GetParam().pauses) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        EXPECT_TRUE(run.running());
        EXPECT_LE(run.reads(), 4);
        EXPECT_GE(run.reads(), 1);
    } else {
        EXPECT_TRUE(run.waitFor([&] { return run.reads() >= 200; }, 20)) << run.reads() << " reads";
    }
    run.stop();
}

INSTANTIATE_TEST_SUITE_P(Quirks, DaemonPause,
                         testing::Values(PauseCase{"Plain", "Sleep=1", true},
                                         PauseCase{"SpaceAfterEqualsIsSkippedByTheNumber", "Sleep= 1", true},
                                         PauseCase{"SpaceBeforeEqualsMakesAnotherKey", "Sleep =1", false},
                                         PauseCase{"KeysAreCaseSensitive", "sleep=1", false},
                                         PauseCase{"CrLfLineEnds", "Sleep=1\r\nLogfile=\r", true},
                                         PauseCase{"QuotedNumber", "Sleep=\"1\"", true},
                                         PauseCase{"FractionPausesWholeSeconds", "Sleep=1.9", true},
                                         PauseCase{"UnclosedQuoteSwallowsTheRest", "PRI_POW=\"echo\nSleep=1", false},
                                         PauseCase{"ByteOrderMarkHidesTheFirstKey", "\xEF\xBB\xBFSleep=1", false},
                                         PauseCase{"FirstDefinitionWins", "Sleep=0\nSleep=1", false},
                                         PauseCase{"NegativeMeansNoPauseNotYears", "Sleep=-1", false},
                                         PauseCase{"NotANumber", "Sleep=one", false}),
                         [](const testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.name); });

TEST_F(Daemon, SpacesAroundEqualsLoseTheTurnOffTime)
{
    run.settings("Sleep=1\nTurnOffTime = 600\n");
    run.boardScript("0x03 0x02");
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return !run.stubCalls().empty(); }));
    run.stop();
    EXPECT_EQ(readsBefore(run.boardLog(), "write 0x10 -> 0"), 2) << "no turn-off time: the first pass on battery";
}

}  // namespace

namespace {

// The reads that reached the board so far.
int readsIn(const Lines& board)
{
    return static_cast<int>(std::count_if(board.begin(), board.end(),
                                          [](const std::string& line) { return line.rfind("read", 0) == 0; }));
}

// With ShutDownGraceTime the loop goes on while the script hangs: the board is read, mains coming back is
// logged, and once the grace has passed on battery, "init 0" comes from the daemon itself.
TEST_F(Daemon, HungScriptIsWatchedAndFollowedByInitZero)
{
    run.settings("Logfile=" + run.path("ups.log") + "\nSleep=1\nTurnOffTime=0\nShutDownGraceTime=3\n" +
                 "ShutDownScript=sleep 1000\n");
    run.boardScript("0x02");
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return !run.stubCalls().empty(); })) << run.read("daemon.err");
    const int readsAtHalt = run.reads();
    ASSERT_TRUE(run.waitFor([&] { return run.stubCalls().size() >= 2; })) << "init 0 on every later expired pass";
    run.stop();
    EXPECT_GE(readsAtHalt, 3) << "the board was read while the script ran";
    EXPECT_EQ(run.stubCalls().front(), "init 0");
    const std::string err = run.read("daemon.err");
    EXPECT_TRUE(std::regex_search(err, std::regex("koraxmonitor: ShutDownScript \"sleep 1000\" still runs [0-9]+ s "
                                                  "after it started \\(ShutDownGraceTime 3 s\\); halting with "
                                                  "\"init 0\"")))
        << err;
}

TEST_F(Daemon, MainsBackIsLoggedWhileTheScriptRuns)
{
    run.settings("Logfile=" + run.path("ups.log") + "\nSleep=1\nTurnOffTime=0\nShutDownGraceTime=100\n" +
                 "ShutDownScript=sleep 1000\n");
    run.boardScript("0x02*3 0x03");
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return run.lineCount("ups.log") >= 3; })) << run.read("daemon.err");
    run.stop();
    EXPECT_EQ(withoutStamps(run.lines("ups.log")),
              (Lines{" KORAX shutdown has started", "SEC_POW ", "PRI_POW SEC_POW "}));
    EXPECT_TRUE(run.stubCalls().empty()) << "nothing halts on mains";
}

// A restart on battery goes on from the time left: across both runs, the time on battery before the halt is
// at most TurnOffTime and a period, however long the restart took.
TEST_F(Daemon, RestartOnBatteryKeepsTheTimeLeft)
{
    run.settings("Logfile=" + run.path("ups.log") + "\nSleep=1\nTurnOffTime=6\n");
    run.boardScript("0x03 0x02");
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return run.reads() >= 4; })) << run.read("daemon.err");
    run.stop();
    const int batteryBefore = readsIn(run.boardLog()) - 1;
    ASSERT_TRUE(run.stubCalls().empty());
    run.write("simboard.log", "");
    run.boardScript("0x02");
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return !run.stubCalls().empty(); })) << run.read("daemon.err");
    run.stop();
    const int batteryAfter = readsBefore(run.boardLog(), "write 0x10 -> 0");
    ASSERT_GE(batteryAfter, 1);
    EXPECT_LE(batteryBefore + batteryAfter, 7) << batteryBefore << " passes on battery before the restart";
}

// SIGHUP reads the settings again, as "systemctl reload" asks; it no longer ends the daemon.
TEST_F(Daemon, HangupReadsTheSettingsAgain)
{
    run.settings("Logfile=" + run.path("ups.log") + "\nSleep=1\nTurnOffTime=1000\n");
    run.boardScript("0x02");
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return run.reads() >= 2; })) << run.read("daemon.err");
    run.settings("Logfile=" + run.path("ups.log") + "\nSleep=1\nTurnOffTime=0\n");
    run.signal(SIGHUP);
    ASSERT_TRUE(run.waitFor([&] { return !run.stubCalls().empty(); })) << run.read("daemon.err");
    EXPECT_TRUE(run.running()) << "SIGHUP ended the daemon";
    run.stop();
    EXPECT_NE(run.read("daemon.err").find("koraxmonitor: read the settings again from config.korax"),
              std::string::npos);
}

}  // namespace
