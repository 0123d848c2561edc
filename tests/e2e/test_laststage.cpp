// SPDX-License-Identifier: MIT
// The last shutdown stage built against the simulated board (its restart only prints "restart", its remounts
// only what it would remount; it gives up after 4 s), run as systemd-shutdown runs it, on the halt marks
// that the built daemon left in the same folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "simdaemon.h"

namespace {

struct StageRun {
    int exitCode;        ///< 124: still waiting when timeout ended it
    std::string out;     ///< standard output: "restart\n" when it would have restarted the host
    std::string console; ///< what it said to the console (standard error here)
};

// Runs the stage in the folder of run with verb, for at most seconds.
StageRun runStage(const SimDaemon& run, const std::string& verb, int seconds)
{
    const char* launcher = std::getenv("KORAX_TEST_LAUNCHER");
    const std::string command = "cd '" + run.dir() + "' && exec timeout " + std::to_string(seconds) + " " +
                                (launcher ? std::string(launcher) + " " : "") + KORAX_LASTSTAGE_SIM " " + verb +
                                " > stage.out 2> stage.err";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, run.read("stage.out"), run.read("stage.err")};
}

// The daemon through one outage to "init 0", leaving its mark as it would on /run.
void halt(SimDaemon& run, const std::string& extra)
{
    run.settings("Sleep=1\nTurnOffTime=1\n" + extra);
    run.boardScript("0x02");
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return !run.stubCalls().empty(); })) << run.read("daemon.err");
    run.stop();
    ASSERT_EQ(run.stubCalls().front(), "init 0");
}

struct StageCase {
    const char* name;
    const char* settings;  ///< the daemon's extra settings; nullptr: the daemon never halted (no mark)
    const char* verb;
    const char* board;     ///< the board's script for the stage
    int exitCode;
    const char* out;
    const char* console;   ///< a part of what the console shows ("" for nothing at all)
    int seconds = 2;       ///< how long it may run
    bool noted = false;    ///< the kept mark has the note of the power-off afterwards
};

// What the stage's build against the board prints when it leaves its note.
const char* const NoteRemounts = "remount read-write kept\nremount read-only kept\n";

void PrintTo(const StageCase& c, std::ostream* os) { *os << c.name; }

const StageCase StageCases[] = {
    {"MainsRestarts", "RestartOnMains=0\n", "poweroff", "0x03", 0, "restart\n", "primary power is back: restarting"},
    {"BatteryWaits", "RestartOnMains=0\n", "poweroff", "0x02", 124, "", "on battery: waiting for primary power"},
    {"SilentBoardWaits", "RestartOnMains=0\n", "poweroff", "fail*1000", 124, "", "on battery: waiting"},
    {"RestartOnMainsMissing", "", "poweroff", "0x03", 0, "", ""},
    {"RebootLeftAlone", "RestartOnMains=0\n", "reboot", "0x03", 0, "", ""},
    {"AdministratorsPoweroff", nullptr, "poweroff", "0x03", 0, "", ""},
    // Its time runs out first: the note for the next boot, then the power-off.
    {"BatteryGivesUpWithTheNote", "RestartOnMains=0\n", "poweroff", "0x02", 0, NoteRemounts,
     "no primary power, and systemd stops waiting soon: the host powers off after ", 30, true},
    {"MainsBeforeRestartOnMainsGivesUpWithTheNote", "RestartOnMains=600\n", "poweroff", "0x03", 0, NoteRemounts,
     "RestartOnMains is not over before systemd stops waiting", 30, true},
};

class LastStageRun : public testing::TestWithParam<StageCase> {};

TEST_P(LastStageRun, OnTheDaemonsMark)
{
    const StageCase& c = GetParam();
    SimDaemon run;
    if (c.settings) halt(run, c.settings);
    if (HasFatalFailure()) return;
    run.boardScript(c.board);
    const StageRun stage = runStage(run, c.verb, c.seconds);
    EXPECT_EQ(stage.exitCode, c.exitCode) << stage.console;
    EXPECT_EQ(run.fileContains("kept/halted", "LastStage=poweroff\n"), c.noted) << run.read("kept/halted");
    EXPECT_EQ(stage.out, c.out);
    if (*c.console == '\0') {
        EXPECT_EQ(stage.console, "");
    } else {
        EXPECT_NE(stage.console.find(c.console), std::string::npos) << stage.console;
        // Said once, though it polls every second.
        EXPECT_EQ(stage.console.find(c.console), stage.console.rfind(c.console)) << stage.console;
    }
    if (c.noted) {
        EXPECT_NE(stage.console.find("noted the power-off in kept/halted for the next boot"), std::string::npos)
            << stage.console;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LastStageRun, testing::ValuesIn(StageCases),
                         [](const testing::TestParamInfo<StageCase>& info) { return std::string(info.param.name); });

// The delay counts from the daemon's shutdown bytes, on the clock that both share.
TEST(LastStageRunDelay, NeverSoonerThanRestartOnMainsAfterTheBytes)
{
    SimDaemon run;
    halt(run, "RestartOnMains=2\n");
    if (HasFatalFailure()) return;
    run.boardScript("0x03");
    const StageRun stage = runStage(run, "poweroff", 10);
    EXPECT_EQ(stage.out, "restart\n");
    EXPECT_NE(stage.console.find("restarting 2 s after the shutdown bytes (RestartOnMains), in "), std::string::npos)
        << stage.console;
}

// The next boot: /run is empty again (the test removes halt.mark), the mark kept on disk is not; the daemon
// tells of the restart once the board says mains, before its first state line, and only once.
TEST(LastStageRunNextBoot, TheDaemonTellsOfTheRestartOnMains)
{
    SimDaemon run;
    halt(run, "RestartOnMains=0\nLogfile=" + run.path("ups.log") + "\n");
    if (HasFatalFailure()) return;
    ASSERT_EQ(std::remove(run.path("halt.mark").c_str()), 0);
    const std::size_t before = run.lines("ups.log").size();
    run.boardScript("0x03");
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return run.lines("ups.log").size() >= before + 2; })) << run.read("daemon.err");
    run.stop();
    std::vector<std::string> after;
    for (const std::string& line : run.lines("ups.log")) after.push_back(afterStamp(line));
    after.erase(after.begin(), after.begin() + static_cast<long>(before));
    EXPECT_EQ(after, (std::vector<std::string>{" KORAX restarted on mains after its shutdown", "PRI_POW SEC_POW "}));
    EXPECT_FALSE(std::ifstream(run.path("kept/halted")).good()) << "the kept mark is taken";
}

// The stage gave up on battery and the host powered off; booted later on mains, by hand or by the board, the
// next boot's daemon says so, and says no restart on mains.
TEST(LastStageRunNextBoot, AfterThePowerOffNoRestartOnMains)
{
    SimDaemon run;
    halt(run, "RestartOnMains=0\nLogfile=" + run.path("ups.log") + "\n");
    if (HasFatalFailure()) return;
    run.boardScript("0x02");
    const StageRun stage = runStage(run, "poweroff", 30);
    ASSERT_EQ(stage.exitCode, 0) << stage.console;
    ASSERT_EQ(stage.out, NoteRemounts) << stage.console;
    ASSERT_EQ(std::remove(run.path("halt.mark").c_str()), 0);
    const std::size_t before = run.lines("ups.log").size();
    run.boardScript("0x03");
    run.start();
    ASSERT_TRUE(run.waitFor([&] { return run.lines("ups.log").size() >= before + 2; })) << run.read("daemon.err");
    run.stop();
    std::vector<std::string> after;
    for (const std::string& line : run.lines("ups.log")) after.push_back(afterStamp(line));
    after.erase(after.begin(), after.begin() + static_cast<long>(before));
    EXPECT_EQ(after,
              (std::vector<std::string>{" KORAX booted after powering off at its shutdown", "PRI_POW SEC_POW "}));
    EXPECT_FALSE(std::ifstream(run.path("kept/halted")).good()) << "the kept mark is taken";
}

}  // namespace
