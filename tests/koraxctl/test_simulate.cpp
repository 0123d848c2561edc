// SPDX-License-Identifier: MIT
// The decision driver behind koraxctl simulate: the virtual clock, the timeline, where it stops, and that
// a rehearsal touches neither the user's log nor anything a command would.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "outagesimulation.h"
#include "toolrun.h"

namespace {

struct RehearsalCase {
    const char* name;
    VarMap settings;
    std::vector<std::string> timeline;
    double until;  // negative: the default
    std::size_t maxPasses;
    std::size_t passes;  // passes run
    long long lastTime;  // the clock at the last pass
    long shutdownPass;   // first pass that sent the shutdown bytes, 0: none
    const char* stopPhrase;
};

void PrintTo(const RehearsalCase& c, std::ostream* os) { *os << c.name; }

class Rehearsal : public ::testing::TestWithParam<RehearsalCase> {};

TEST_P(Rehearsal, RunsTheDaemonsPassesOnTheVirtualClock)
{
    const RehearsalCase& c = GetParam();
    std::vector<koraxctl::TimelinePoint> timeline;
    std::string error;
    ASSERT_TRUE(koraxctl::parseTimeline(c.timeline, timeline, error)) << error;
    koraxctl::SimulationLimits limits;
    limits.until = c.until;
    limits.maxPasses = c.maxPasses;
    const koraxctl::SimulationResult result = koraxctl::simulateOutage(c.settings, timeline, limits);
    ASSERT_EQ(c.passes, result.passes.size());
    EXPECT_EQ(c.lastTime, result.passes.back().time);
    long shutdownPass = 0;
    for (const koraxctl::PassRecord& pass : result.passes) {
        EXPECT_EQ(koraxctl::answerAt(timeline, static_cast<double>(pass.time)), pass.answer) << "pass " << pass.pass;
        if (!shutdownPass && !pass.decisionBus.empty()) shutdownPass = static_cast<long>(pass.pass);
    }
    EXPECT_EQ(c.shutdownPass, shutdownPass);
    EXPECT_NE(result.stopReason.find(c.stopPhrase), std::string::npos) << result.stopReason;
}

const VarMap Usual = {{"Sleep", "5"}, {"TurnOffTime", "60"}};

INSTANTIATE_TEST_SUITE_P(
    Timelines, Rehearsal,
    ::testing::Values(
        // On battery from 10 s (pass 3): twelve periods later, pass 15 at 70 s, the sequence runs.
        RehearsalCase{"outage_runs_out", Usual, {"0:0x03", "10:0x02"}, -1, 10000, 17, 80, 15, "stopped at 80 s"},
        RehearsalCase{
            "mains_back_in_time", Usual, {"0:0x03", "10:0x02", "65:0x03"}, -1, 10000, 28, 135, 0, "stopped at 135"},
        RehearsalCase{"until_bounds_the_run", Usual, {"0:0x03", "10:0x02"}, 20, 10000, 5, 20, 0, "stopped at 20 s"},
        RehearsalCase{"pause_zero_stops_after_passes",
                      {{"Sleep", "0"}, {"TurnOffTime", "60"}},
                      {"0:0x03", "10:0x02"},
                      -1,
                      50,
                      50,
                      0,
                      0,
                      "the pause is 0 s"},
        // atoi reads 0, atof 0.5: no pause, and the time runs out after four passes at 0 s.
        RehearsalCase{"half_second_sleep",
                      {{"Sleep", "0.5"}, {"TurnOffTime", "2"}},
                      {"0:0x02"},
                      -1,
                      20,
                      20,
                      0,
                      5,
                      "the pause is 0 s"},
        RehearsalCase{"negative_sleep_never_runs_out",
                      {{"Sleep", "-5"}, {"TurnOffTime", "10"}},
                      {"0:0x02"},
                      -1,
                      30,
                      30,
                      0,
                      0,
                      "the pause is 0 s"},
        RehearsalCase{"nan_never_runs_out",
                      {{"Sleep", "5"}, {"TurnOffTime", "nan"}},
                      {"0:0x02"},
                      100,
                      10000,
                      21,
                      100,
                      0,
                      "stopped at 100 s"},
        RehearsalCase{
            "no_settings_shut_down_at_the_first_pass_on_battery", {}, {"0:0x02"}, 10, 3, 3, 0, 1, "stopped after 3"},
        RehearsalCase{"failed_reads_keep_the_status",
                      {{"Sleep", "5"}, {"TurnOffTime", "5"}},
                      {"0:0x03", "5:fail", "15:0x02"},
                      30,
                      10000,
                      7,
                      30,
                      5,
                      "stopped at 30 s"}),
    [](const ::testing::TestParamInfo<RehearsalCase>& info) { return std::string(info.param.name); });

struct TimelineError {
    const char* name;
    std::vector<std::string> words;
    const char* phrase;
};

void PrintTo(const TimelineError& c, std::ostream* os) { *os << c.name; }

class BadTimeline : public ::testing::TestWithParam<TimelineError> {};

TEST_P(BadTimeline, IsRefusedWithAReason)
{
    std::vector<koraxctl::TimelinePoint> timeline;
    std::string error;
    EXPECT_FALSE(koraxctl::parseTimeline(GetParam().words, timeline, error));
    EXPECT_NE(error.find(GetParam().phrase), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Words, BadTimeline,
                         ::testing::Values(TimelineError{"empty", {}, "no timeline"},
                                           TimelineError{"late_start", {"5:0x03"}, "must begin at 0 s"},
                                           TimelineError{"same_time_twice", {"0:0x03", "0:0x02"}, "must increase"},
                                           TimelineError{"byte_too_big", {"0:0x100"}, "not a status byte"},
                                           TimelineError{"no_byte", {"0:"}, "not SECONDS:BYTE"},
                                           TimelineError{"no_time", {"x:0x03"}, "not a time"}),
                         [](const ::testing::TestParamInfo<TimelineError>& info) {
                             return std::string(info.param.name);
                         });

// koraxctl simulate run in folder on settings (@DIR@ standing for the folder), written to its config.korax:
// the options, the settings' path, then the timeline.
ToolResult simulateIn(const TempFolder& folder, const std::string& settings, const std::vector<std::string>& options,
                      const std::vector<std::string>& timeline, const std::vector<std::string>& env = {})
{
    const std::string path = folder.file("config.korax");
    writeFile(path, replaceAll(settings, "@DIR@", folder.path()));
    std::vector<std::string> args = {KORAXCTL, "simulate"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    args.insert(args.end(), timeline.begin(), timeline.end());
    return runTool(args, folder.path(), env);
}

// The lines of text that keep keeps.
std::vector<std::string> linesWhere(const std::string& text, const std::function<bool(const std::string&)>& keep)
{
    std::vector<std::string> lines;
    for (const std::string& line : linesOf(text))
        if (keep(line)) lines.push_back(line);
    return lines;
}

// A rehearsal of an outage to its end, as a user runs it: the shutdown is shown, nothing is run, and
// neither the user's log nor the temporary folder keeps anything.
TEST(SimulateProgram, RunsNothingAndLeavesTheLogAlone)
{
    TempFolder folder;
    ASSERT_EQ(0, ::mkdir(folder.file("tmp").c_str(), 0700));
    const ToolResult result = simulateIn(folder,
                                         "Logfile=@DIR@/korax.log\nSleep=5\nTurnOffTime=10\n"
                                         "ShutDownScript=touch @DIR@/ran-script\n"
                                         "PRI_POW=touch @DIR@/ran-mains\nSEC_POW=touch @DIR@/ran-battery\n",
                                         {}, {"0:0x03", "10:0x02"}, {"TMPDIR=" + folder.file("tmp")});
    ASSERT_EQ(0, result.exitCode) << result.err;
    for (const std::string& line : std::vector<std::string>{
             "     0s pass 1     start  \"touch " + folder.path() + "/ran-mains &\"",
             "    10s pass 3     log    \"SEC_POW<SP>\"", "    15s pass 4     time   turn-off time left 0 s",
             "    20s pass 5     board  open 0x18 -> 101", "    20s pass 5     board  write 0x10 -> 0",
             "    20s pass 5     board  write 0x14 -> 0",
             "    20s pass 5     run    \"touch " + folder.path() + "/ran-script\"",
             "    20s pass 5     log    \"<SP>KORAX shutdown has started\"",
             "the shutdown sequence first ran at 20s, pass 5"})
        EXPECT_NE(result.out.find(line + "\n"), std::string::npos) << line << "\nin:\n" << result.out;
    for (const char* name : {"korax.log", "ran-script", "ran-mains", "ran-battery"})
        EXPECT_FALSE(fileExists(folder.file(name))) << name;
    DIR* tmp = ::opendir(folder.file("tmp").c_str());
    ASSERT_NE(nullptr, tmp);
    std::size_t left = 0;
    while (const dirent* entry = ::readdir(tmp))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++left;
    ::closedir(tmp);
    EXPECT_EQ(0u, left) << "the private log was left behind";
}

// Passes that repeat the one before are folded into one line, but never the pass on which something else
// happens.
TEST(SimulateProgram, FoldsRepeatedPassesButNotTheShutdown)
{
    TempFolder folder;
    const ToolResult result = simulateIn(folder, "Sleep=1\nTurnOffTime=5\n", {}, {"0:0x02"});
    ASSERT_EQ(0, result.exitCode) << result.err;
    std::vector<std::string> lines = linesOf(result.out);
    ASSERT_GT(lines.size(), 3u) << result.out;
    lines.erase(lines.begin(), lines.begin() + 3);  // the header
    const std::vector<std::string> expected = {
        "     0s pass 1     status 0x02: SEC_POW",
        "     0s pass 1     time   turn-off time left 4 s",
        "     1s pass 2     time   turn-off time left 3 s",
        "     4s pass 5     again  passes 3 to 5 did the same; turn-off time left 0 s",
        "     5s pass 6     board  open 0x18 -> 101",
        "     5s pass 6     board  write 0x10 -> 0",
        "     5s pass 6     board  write 0x14 -> 0",
        "     5s pass 6     stderr koraxmonitor: shutting down after 5 s on battery: TurnOffTime 5 s has run out; "
        "running \"init 0\"",
        "     5s pass 6     run    \"init 0\"",
        "     5s pass 6     time   turn-off time left -1 s",
        "     6s pass 7     board  write 0x10 -> 0",
        "     6s pass 7     board  write 0x14 -> 0",
        "     6s pass 7     run    \"init 0\"",
        "     6s pass 7     time   turn-off time left -2 s",
        "     7s pass 8     again  pass 8 did the same; turn-off time left -3 s",
        "stopped at 7 s",
        "the shutdown sequence first ran at 5s, pass 6",
        "the last stage: no RestartOnMains, so the halted host stays off, on mains or not, until its power is cut "
        "and restored"};
    EXPECT_EQ(expected, lines);
}

// The shutdown pass lists its steps as the daemon takes them: the NUT status with FSD first, so that the
// hosts that follow this UPS hear of it before the dated entry, the bytes and the script.
TEST(SimulateProgram, ShowsTheStepsOfAPassInTheDaemonsOrder)
{
    TempFolder folder;
    const ToolResult result = simulateIn(folder,
                                         "Logfile=@DIR@/korax.log\nSleep=5\nTurnOffTime=5\nShutDownScript=/bin/true\n"
                                         "BAT_LOW=/bin/true low\nNutStatusFile=@DIR@/nut.dev\n",
                                         {}, {"0:0x03", "5:0x02", "10:0x06"});
    ASSERT_EQ(0, result.exitCode) << result.err;
    const std::vector<std::string> lines =
        linesWhere(result.out, [](const std::string& line) { return line.find(" pass 3 ") != std::string::npos; });
    const std::vector<std::string> expected = {"    10s pass 3     status 0x06: SEC_POW BAT_LOW",
                                               "    10s pass 3     nut    ups.status \"FSD OB LB\"",
                                               "    10s pass 3     start  \"/bin/true low &\"",
                                               "    10s pass 3     log    \"<SP>KORAX shutdown has started\"",
                                               "    10s pass 3     board  open 0x18 -> 101",
                                               "    10s pass 3     board  write 0x10 -> 0",
                                               "    10s pass 3     board  write 0x14 -> 0",
                                               "    10s pass 3     log    \"SEC_POW BAT_LOW<SP>\"",
                                               "    10s pass 3     stderr koraxmonitor: shutting down after 5 s on "
                                               "battery: TurnOffTime 5 s has run out; running ShutDownScript "
                                               "\"/bin/true\"",
                                               "    10s pass 3     run    \"/bin/true\"",
                                               "    10s pass 3     time   turn-off time left -5 s"};
    EXPECT_EQ(expected, lines) << result.out;
    EXPECT_NE(result.out.find("     0s pass 1     nut    ups.status \"OL\"\n"), std::string::npos) << result.out;
    EXPECT_FALSE(fileExists(folder.file("nut.dev"))) << "the rehearsal wrote the real NUT status file";
}

// The new steps of a pass: flickering mains holds the time and re-arms the sequence, steady mains refills it,
// battery low cuts it, and a ShutDownScript that the shell could not run gives way to "init 0".
TEST(SimulateProgram, ShowsHoldsReloadsCutsAndAFallback)
{
    TempFolder folder;
    const ToolResult result = simulateIn(folder,
                                         "Sleep=5\nTurnOffTime=30\nLowBatteryTurnOffTime=10\nMainsSteadyTime=10\n"
                                         "ShutDownScript=@DIR@/no-such-script\n",
                                         {"--until", "75"}, {"0:0x03", "5:0x02", "10:0x03", "15:0x06", "35:0x03"});
    ASSERT_EQ(0, result.exitCode) << result.err;
    const std::vector<std::string> lines = linesWhere(result.out, [](const std::string& line) {
        for (const char* kind : {"hold ", "reload ", "cut ", "rearm ", "failed ", "run "})
            if (line.size() > 19 && line.compare(19, std::strlen(kind), kind) == 0) return true;
        return false;
    });
    const std::string script = "\"" + folder.file("no-such-script") + "\"";
    const std::vector<std::string> expected = {
        "    10s pass 3     hold   mains present for 0 s of MainsSteadyTime 10 s: the turn-off time holds at 25 s",
        "    15s pass 4     cut    battery low on battery: the time left is cut to LowBatteryTurnOffTime",
        "    25s pass 6     run    " + script,
        "    25s pass 6     run    \"init 0\"",
        "    25s pass 6     failed the shell could not run the ShutDownScript: \"init 0\" runs in its place",
        "    30s pass 7     run    \"init 0\"",
        "    35s pass 8     hold   mains present for 0 s of MainsSteadyTime 10 s: the turn-off time holds at -10 s",
        "    35s pass 8     rearm  the next expiry writes its dated entry and runs its script again",
        "    40s pass 9     hold   mains present for 5 s of MainsSteadyTime 10 s: the turn-off time holds at -10 s",
        "    45s pass 10    reload mains steady for 10 s: the turn-off time is refilled to 30 s"};
    EXPECT_EQ(expected, lines) << result.out;
}

// Which ShutDownScripts the rehearsal, as the daemon, replaces with "init 0": those that the shell cannot
// run, and those whose syntax it refuses (the line, or the script at its start).
struct FallbackCase {
    const char* name;
    const char* script;  ///< the ShutDownScript; @DIR@ the test's folder
    bool replaced;
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class SimulateFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(SimulateFallback, RunsInit0WhereTheDaemonWould)
{
    const FallbackCase& c = GetParam();
    TempFolder folder;
    writeFile(folder.file("good.sh"), "#!/bin/sh\n/bin/true\n", 0755);
    writeFile(folder.file("bad.sh"), "#!/bin/sh\nif then /bin/true; fi\n", 0755);
    const ToolResult result = simulateIn(folder, std::string("Sleep=5\nTurnOffTime=5\nShutDownScript=") + c.script + "\n",
                                         {"--until", "10"}, {"0:0x02"});
    ASSERT_EQ(0, result.exitCode) << result.err;
    const std::string failed =
        "     5s pass 2     failed the shell could not run the ShutDownScript: \"init 0\" runs in its place\n";
    EXPECT_EQ(result.out.find(failed) != std::string::npos, c.replaced) << result.out;
    EXPECT_EQ(result.out.find("     5s pass 2     run    \"init 0\"\n") != std::string::npos, c.replaced) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, SimulateFallback,
    ::testing::Values(FallbackCase{"runs", "@DIR@/good.sh", false}, FallbackCase{"a_list", "/bin/true; /bin/true", false},
                      FallbackCase{"not_found", "@DIR@/no-such-script", true},
                      FallbackCase{"line_the_shell_refuses", "/bin/true )", true},
                      FallbackCase{"quote_never_closed", "/bin/true 'x", true},
                      FallbackCase{"script_the_shell_refuses", "@DIR@/bad.sh", true}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

// A condition that goes off starts its _OFF command after the pass's event commands; a board that stops
// answering starts BOARD_LOST, once, from the poll, and BOARD_BACK before the commands of its pass.
TEST(SimulateProgram, ShowsOffCommandsAndALostBoard)
{
    TempFolder folder;
    const ToolResult result = simulateIn(folder,
                                         "Sleep=5\nTurnOffTime=100\nBAT_LOW=/bin/true low\n"
                                         "PRI_POW_OFF=/bin/true lost\nBAT_LOW_OFF=/bin/true ok\n"
                                         "BOARD_LOST=/bin/true gone\nBOARD_BACK=/bin/true back\n",
                                         {"--until", "20"}, {"0:0x03", "5:0x06", "10:fail", "20:0x02"});
    ASSERT_EQ(0, result.exitCode) << result.err;
    const std::vector<std::string> lines =
        linesWhere(result.out, [](const std::string& line) { return line.find(" start ") != std::string::npos; });
    const std::vector<std::string> expected = {
        "     5s pass 2     start  \"/bin/true low &\"", "     5s pass 2     start  \"/bin/true lost &\"",
        "    10s pass 3     start  \"/bin/true gone &\"", "    20s pass 5     start  \"/bin/true back &\"",
        "    20s pass 5     start  \"/bin/true ok &\""};
    EXPECT_EQ(expected, lines) << result.out;
}

TEST(SimulateProgram, RefusesABadTimelineAsAUsageError)
{
    const ToolResult result = runTool({KORAXCTL, "simulate", "/nonexistent.korax", "3:0x03"});
    EXPECT_EQ(64, result.exitCode);
    EXPECT_NE(result.err.find("must begin at 0 s"), std::string::npos) << result.err;
}

// What the last stage would do after the halt, by the last stage's own decision on the virtual clock.
struct LastStageCase {
    const char* name;
    const char* settings;
    std::vector<std::string> timeline;
    std::string said;  // the last line of the rehearsal
};

void PrintTo(const LastStageCase& c, std::ostream* os) { *os << c.name; }

// The last line when the stage, polling every 5 s, restarts the host at a moment, or waits from one on.
std::string restartsAt(const char* at)
{
    return std::string("the last stage: polls the board every 5 s and restarts the host at ") + at +
           ", on primary power and no sooner than RestartOnMains 60 s after the shutdown bytes";
}
// The last line when the stage would restart the host at a moment, past the time that systemd gives it.
std::string tooLateAt(const char* at, const char* delay, const char* limit)
{
    return std::string("the last stage: polls the board every 5 s and would restart the host at ") + at +
           ", on primary power and no sooner than RestartOnMains " + delay +
           " after the shutdown bytes, but it waits 80 s of the 90 s that systemd gives it from soon after them (to "
           "about " + limit + "), then lets the host power off, which stays off until its power is cut and restored";
}
std::string waitsAfter(const char* by)
{
    return std::string("the last stage: polls the board every 5 s; no primary power by ") + by +
           ", so it waits until the board cuts the power (or systemd stops waiting for it) and the host stays off";
}

const LastStageCase LastStageCases[] = {
    // Halted at 10 s: systemd gives the stage 90 s from a moment after that, to 100 s at the least.
    {"MainsBackAfterTheDelay", "Sleep=5\nTurnOffTime=10\nRestartOnMains=60\n", {"0:0x02", "80:0x03"},
     restartsAt("80s")},
    // The restart at 95 s leaves the 5 s it needs.
    {"MainsBackAtTheLastMoment", "Sleep=5\nTurnOffTime=10\nRestartOnMains=60\n", {"0:0x02", "85:0x03"},
     restartsAt("85s")},
    {"MainsBackAtTheLimit", "Sleep=5\nTurnOffTime=10\nRestartOnMains=60\n", {"0:0x02", "90:0x03"},
     tooLateAt("90s", "60 s", "90s")},
    {"MainsBackLongAfter", "Sleep=5\nTurnOffTime=10\nRestartOnMains=60\n", {"0:0x02", "300:0x03"},
     tooLateAt("300s", "60 s", "90s")},
    // Mains back at once, but RestartOnMains itself is longer than the stage may wait.
    {"RestartOnMainsPastTheLimit", "Sleep=5\nTurnOffTime=10\nRestartOnMains=120\n", {"0:0x02", "20:0x03"},
     tooLateAt("130s", "120 s", "90s")},
    // Halted at 10 s: mains at 20 s, but not before 70 s.
    {"MainsBackTooSoon", "Sleep=5\nTurnOffTime=10\nRestartOnMains=60\n", {"0:0x02", "20:0x03"}, restartsAt("70s")},
    {"BatteryStays", "Sleep=5\nTurnOffTime=10\nRestartOnMains=60\n", {"0:0x02"}, waitsAfter("80s")},
    {"SilentBoardIsBattery", "Sleep=5\nTurnOffTime=10\nRestartOnMains=0\n", {"0:0x02", "20:fail"},
     waitsAfter("30s")},
    {"NoRestartOnMains", "Sleep=5\nTurnOffTime=10\n", {"0:0x02", "100:0x03"},
     "the last stage: no RestartOnMains, so the halted host stays off, on mains or not, until its power is cut "
     "and restored"},
    {"NoShutdown", "Sleep=5\nTurnOffTime=60\nRestartOnMains=60\n", {"0:0x02", "20:0x03"},
     "the shutdown sequence did not run"},
};

class SimulateLastStage : public ::testing::TestWithParam<LastStageCase> {};

TEST_P(SimulateLastStage, SaysWhatTheLastStageWouldDo)
{
    const LastStageCase& c = GetParam();
    TempFolder folder;
    const ToolResult result = simulateIn(folder, c.settings, {}, c.timeline);
    ASSERT_EQ(0, result.exitCode) << result.err;
    const std::vector<std::string> lines = linesOf(result.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.said) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, SimulateLastStage, ::testing::ValuesIn(LastStageCases),
                         [](const ::testing::TestParamInfo<LastStageCase>& info) { return std::string(info.param.name); });

}  // namespace
