// SPDX-License-Identifier: MIT
// koraxctl simulate --replay: each outage's ending with other settings, worked out by hand from the
// countdown (tested before it is counted, one Sleep a pass on battery), and the replay's runs held against
// the daemon built on the scripted board.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <zlib.h>

#include "cconfigreader.h"
#include "historyfixture.h"
#include "replay.h"
#include "replayreport.h"
#include "settingscheck.h"
#include "toolrun.h"

namespace {

using koraxctl::Ending;
using koraxctl::ReplayEnd;

constexpr std::time_t T0 = 1'772'000'000;  // 2026-02-25

VarMap settingsOf(const std::string& text) { return CConfigReader::parse(text); }

struct RowCase {
    const char* name;
    const char* settings;
    long long seconds, batteryLow;
    Ending ended;
    ReplayEnd expected;
    long long haltAfter;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

// Sleep 5 and TurnOffTime 60: the pass at 60 s finds the time at 0 and begins the sequence; a pass at 60 s
// that sees mains back reloads it first.
const RowCase Rows[] = {
    {"halt_before_battery_low", "Sleep=5\nTurnOffTime=60\n", 300, 200, Ending::Mains, ReplayEnd::Halt, 60},
    {"mains_back_on_the_halting_pass", "Sleep=5\nTurnOffTime=60\n", 60, -1, Ending::Mains, ReplayEnd::MainsFirst, -1},
    // The line of mains at 61 s is the thirteenth pass: the daemon's passes slipped a second behind the grid
    // of the first stamp, and no pass came at 60 s.
    {"mains_back_a_second_late", "Sleep=5\nTurnOffTime=60\n", 61, -1, Ending::Mains, ReplayEnd::MainsFirst, -1},
    {"mains_back_a_pass_late", "Sleep=5\nTurnOffTime=60\n", 65, -1, Ending::Mains, ReplayEnd::Halt, 60},
    {"battery_low_a_second_off_the_grid", "Sleep=5\nTurnOffTime=300\nLowBatteryTurnOffTime=0\n", 400, 41,
     Ending::Shutdown, ReplayEnd::Halt, 41},
    {"halt_after_battery_low", "Sleep=5\nTurnOffTime=300\n", 400, 200, Ending::Shutdown, ReplayEnd::Halt, 300},
    {"battery_low_from_the_first_line", "Sleep=5\nTurnOffTime=60\n", 100, 0, Ending::Shutdown, ReplayEnd::Halt, 60},
    {"the_log_ends_before_the_halt", "Sleep=5\nTurnOffTime=60\n", 40, 30, Ending::Shutdown, ReplayEnd::LogEnds, -1},
    {"a_host_lost_before_the_halt", "Sleep=5\nTurnOffTime=60\n", 40, -1, Ending::HostDown, ReplayEnd::LogEnds, -1},
    {"a_fractional_sleep", "Sleep=1.5\nTurnOffTime=3\n", 10, -1, Ending::Unknown, ReplayEnd::Halt, 2},
    {"a_turn_off_time_of_zero", "Sleep=5\nTurnOffTime=0\n", 30, -1, Ending::Mains, ReplayEnd::Halt, 0},
    {"no_pause_no_clock", "Sleep=0\nTurnOffTime=60\n", 300, 200, Ending::Mains, ReplayEnd::NotReplayed, -1},
};

class ReplayRow : public ::testing::TestWithParam<RowCase> {};

TEST_P(ReplayRow, EndsAsTheCountdownSays)
{
    const RowCase& c = GetParam();
    const koraxctl::Replay replay =
        koraxctl::replayOutages(settingsOf(c.settings), {outageOf(T0, c.seconds, c.batteryLow, c.ended)});
    ASSERT_EQ(1u, replay.outages.size());
    EXPECT_EQ(c.expected, replay.outages[0].ended) << koraxctl::replayEnding(replay.outages[0]);
    EXPECT_EQ(c.haltAfter, replay.outages[0].haltAfter);
}

INSTANTIATE_TEST_SUITE_P(Outages, ReplayRow, ::testing::ValuesIn(Rows),
                         [](const ::testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

// A glitch of battery low is left out of the learning, not out of what the daemon saw: with
// LowBatteryTurnOffTime=0 it halted there, and so does the replay; without the key it changes nothing.
TEST(ReplayGlitch, IsWhatTheDaemonSaw)
{
    koraxctl::Outage outage = outageOf(T0, 400, -1, Ending::Shutdown);
    outage.glitchAfter = 10;
    outage.glitchSeconds = 5;
    const koraxctl::Replay atOnce =
        koraxctl::replayOutages(settingsOf("Sleep=5\nTurnOffTime=300\nLowBatteryTurnOffTime=0\n"), {outage});
    ASSERT_EQ(1u, atOnce.outages.size());
    EXPECT_EQ(ReplayEnd::Halt, atOnce.outages[0].ended);
    EXPECT_EQ(10, atOnce.outages[0].haltAfter);
    const koraxctl::Replay without = koraxctl::replayOutages(settingsOf("Sleep=5\nTurnOffTime=300\n"), {outage});
    EXPECT_EQ(300, without.outages[0].haltAfter);
}

struct LeadCase {
    const char* settings;
    long long lead;
};

void PrintTo(const LeadCase& c, std::ostream* os) { *os << koraxctl::showInvisible(c.settings); }

class ReplayLead : public ::testing::TestWithParam<LeadCase> {};

TEST_P(ReplayLead, IsTwoPausesPastTheSteadyTimeInWholePauses)
{
    EXPECT_EQ(GetParam().lead, koraxctl::replayLead(settingsOf(GetParam().settings))) << GetParam().settings;
}

INSTANTIATE_TEST_SUITE_P(Settings, ReplayLead,
                         ::testing::Values(LeadCase{"Sleep=5\n", 10}, LeadCase{"Sleep=5\nMainsSteadyTime=600\n", 610},
                                           LeadCase{"Sleep=5\nMainsSteadyTime=7\n", 20},
                                           LeadCase{"Sleep=5\nMainsSteadyTime=-3\n", 10}, LeadCase{"Sleep=0\n", 0},
                                           LeadCase{"Sleep=7\nMainsSteadyTime=inf\n", 86394},
                                           LeadCase{"Sleep=5\nMainsSteadyTime=nan\n", 10}));

const char* const Sixty = "Logfile=/nowhere/korax.log\nSleep=5\nTurnOffTime=60\n";

TEST(Replay, OutagesCloseTogetherShareTheDaemon)
{
    // Mains for 3 s between them: closer than the lead of 10 s, so one run carries both.
    const koraxctl::Replay replay = koraxctl::replayOutages(
        settingsOf(Sixty), {outageOf(T0, 30, -1, Ending::Mains), outageOf(T0 + 33, 100, -1, Ending::Shutdown)});
    ASSERT_EQ(1u, replay.runs.size());
    EXPECT_EQ(T0 - 10, replay.runs[0].start);
    ASSERT_EQ(2u, replay.outages.size());
    EXPECT_EQ(ReplayEnd::MainsFirst, replay.outages[0].ended);
    EXPECT_EQ(ReplayEnd::Halt, replay.outages[1].ended);
    // The second outage's line at 43 s is a pass of the daemon's: its passes go on 5 s apart from there.
    EXPECT_EQ(60, replay.outages[1].haltAfter);
    std::vector<std::pair<double, int>> timeline;
    for (const koraxctl::TimelinePoint& point : replay.runs[0].timeline) timeline.emplace_back(point.at, point.status);
    EXPECT_EQ((std::vector<std::pair<double, int>>{{0, 3}, {10, 2}, {40, 3}, {43, 2}}), timeline);
}

TEST(Replay, AfterAHaltTheDaemonStartsAgainWithMains)
{
    const koraxctl::Replay replay = koraxctl::replayOutages(
        settingsOf(Sixty), {outageOf(T0, 80, -1, Ending::Mains), outageOf(T0 + 83, 100, 90, Ending::Shutdown),
                            outageOf(T0 + 5000, 20, -1, Ending::Mains)});
    ASSERT_EQ(3u, replay.runs.size());
    EXPECT_EQ(T0 + 80, replay.runs[1].start);  // the host boots when mains comes back, 3 s before the next
    EXPECT_EQ(T0 + 4990, replay.runs[2].start);
    EXPECT_EQ(ReplayEnd::Halt, replay.outages[0].ended);
    EXPECT_EQ(60, replay.outages[0].haltAfter);
    EXPECT_EQ(ReplayEnd::Halt, replay.outages[1].ended);
    EXPECT_EQ(60, replay.outages[1].haltAfter);  // begun at 3 s, on a pass at its line
    EXPECT_EQ(ReplayEnd::MainsFirst, replay.outages[2].ended);
    const koraxctl::ReplayTally tally = koraxctl::tallyOf(replay);
    EXPECT_EQ(3u, tally.outages);
    EXPECT_EQ(2u, tally.halts);
    EXPECT_EQ(2u, tally.haltsBeforeBatteryLow);
    EXPECT_EQ(0u, tally.haltsAfterBatteryLow);
    EXPECT_EQ(1u, tally.haltsOutlastedByMains);
    EXPECT_EQ(1u, tally.mainsFirst);
    // The run that halted stops at the halt: the shutdown entry is its last line.
    ASSERT_FALSE(replay.runs[0].logLines.empty());
    EXPECT_EQ(" KORAX shutdown has started", replay.runs[0].logLines.back().second);
    EXPECT_EQ(70, replay.runs[0].logLines.back().first);
}

TEST(Replay, TheSumCountsHaltsAfterBatteryLow)
{
    const koraxctl::Replay replay =
        koraxctl::replayOutages(settingsOf("Sleep=5\nTurnOffTime=120\n"),
                                {outageOf(T0, 300, 100, Ending::Shutdown),
                                 outageOf(T0 + 9000, 300, 200, Ending::Shutdown),
                                 outageOf(T0 + 19000, 100, -1, Ending::Mains)});
    const koraxctl::ReplayTally tally = koraxctl::tallyOf(replay);
    EXPECT_EQ(1u, tally.haltsAfterBatteryLow);
    EXPECT_EQ(20, tally.latestAfterBatteryLow);
    EXPECT_EQ("1 of 3 outages halt after battery low (at most 20 s after), 1 before it; 1 mains back first",
              koraxctl::replaySum(tally));
    // Battery low at the halt's own pass: after it, and said so.
    const koraxctl::ReplayTally at = koraxctl::tallyOf(
        koraxctl::replayOutages(settingsOf("Sleep=5\nTurnOffTime=120\n"), {outageOf(T0, 300, 120, Ending::Shutdown)}));
    EXPECT_EQ("1 of 1 outage halts after battery low (1 on the pass that saw it), 0 before it; 0 mains back first",
              koraxctl::replaySum(at));
}

// The sample log of docs/history.md, replayed as the page shows, and the page's lines the tool's own.
TEST(ReplayProgram, TheDocumentationSampleWithTwoSettings)
{
    TempFolder folder;
    writeFile(folder.file("current.korax"), "Sleep=5\nTurnOffTime=300\n");
    writeFile(folder.file("new.korax"), "Sleep=5\nTurnOffTime=200\n");
    const std::string sample = KORAX_SOURCE_DIR "/docs/history-sample.log";
    const ToolResult result =
        runTool({KORAXCTL, "simulate", "--replay", "--current", "current.korax", "--settings", "new.korax", sample},
                folder.path(), {"TZ=Europe/Berlin"});
    EXPECT_EQ(0, result.exitCode) << result.err;
    EXPECT_NE(std::string::npos,
              result.out.find("with new.korax: 0 of 12 outages halt after battery low, 5 before it; 2 of the 5 halts "
                              "in outages that ended on mains; 7 mains back first\n"))
        << result.out;
    EXPECT_NE(std::string::npos, result.out.find("with the current settings (current.korax): 2 of 12 outages halt "
                                                 "after battery low (at most 1 min 35 s after), 1 before it; 1 of "
                                                 "the 3 halts in outages that ended on mains; 8 mains back first; 1 "
                                                 "with no halt before the log ends\n"))
        << result.out;
    // The outage of 13 March: the log's own shutdown, 5 min after its start, is what the replay of the
    // settings in force says too.
    const ToolResult current = runTool({KORAXCTL, "simulate", "--replay", "--current", "current.korax", sample},
                                       folder.path(), {"TZ=Europe/Berlin"});
    EXPECT_EQ(1, current.exitCode) << "halts after battery low with the settings replayed";
    EXPECT_NE(std::string::npos, current.out.find("2026-03-13 23:22:46 +0100  5 min 0 s       3 min 25 s         "
                                                  "shutdown   halt at 5 min 0 s, 1 min 35 s AFTER battery low\n"))
        << current.out;

    const ToolResult history =
        runTool({KORAXCTL, "history", "--settings", "current.korax", sample}, folder.path(), {"TZ=Europe/Berlin"});
    const std::string page = readFile(KORAX_SOURCE_DIR "/docs/history.md");
    const std::string battery = history.out.substr(history.out.find("battery ("));
    for (const std::string& line : linesOf(result.out + battery.substr(0, battery.find("settings:"))))
        EXPECT_NE(std::string::npos, page.find("\n" + line + "\n")) << "docs/history.md lacks: " << line;
}

// A rotated file cut short loses the outages in its lost part, here all of them: the replay must not read
// as a clean "0 of 0 outages".
TEST(ReplayProgram, AFileCutShortIsSaidAndIsNoSuccess)
{
    TempFolder folder;
    writeFile(folder.file("current.korax"), "Sleep=5\nTurnOffTime=300\n");
    const std::string sample = readFile(KORAX_SOURCE_DIR "/docs/history-sample.log");
    const std::string gz = folder.file("whole.gz");
    gzFile file = gzopen(gz.c_str(), "wb");
    ASSERT_NE(nullptr, file);
    ASSERT_EQ(static_cast<int>(sample.size()), gzwrite(file, sample.data(), static_cast<unsigned>(sample.size())));
    ASSERT_EQ(Z_OK, gzclose(file));
    const std::string bytes = readFile(gz);
    writeFile(folder.file("koraxmonitor.log.2.gz"), bytes.substr(0, 12));
    const ToolResult cut = runTool(
        {KORAXCTL, "simulate", "--replay", "--current", "current.korax", folder.file("koraxmonitor.log.2.gz")},
        folder.path(), {"TZ=Europe/Berlin"});
    EXPECT_EQ(2, cut.exitCode) << cut.out << cut.err;
    EXPECT_NE(std::string::npos, cut.out.find("0 of 0 outages halt after battery low")) << cut.out;
    EXPECT_NE(std::string::npos,
              cut.out.find("the log was not read whole: 1 of its 1 file in part or not at all, and the outages in "
                           "what was not read are not replayed\n"))
        << cut.out;

    // The whole file, and the same file beside the cut one: what was read is replayed, and the loss said.
    writeFile(folder.file("koraxmonitor.log.3.gz"), bytes);
    const ToolResult part = runTool({KORAXCTL, "simulate", "--replay", "--current", "current.korax",
                                     folder.file("koraxmonitor.log.3.gz"), folder.file("koraxmonitor.log.2.gz")},
                                    folder.path(), {"TZ=Europe/Berlin"});
    EXPECT_EQ(2, part.exitCode) << part.out << part.err;
    EXPECT_NE(std::string::npos, part.out.find("replaying 12 outages")) << part.out;
    EXPECT_NE(std::string::npos, part.out.find("1 of its 2 files in part or not at all")) << part.out;
    const ToolResult whole =
        runTool({KORAXCTL, "simulate", "--replay", "--current", "current.korax", folder.file("koraxmonitor.log.3.gz")},
                folder.path(), {"TZ=Europe/Berlin"});
    EXPECT_NE(2, whole.exitCode) << whole.out << whole.err;
    EXPECT_EQ(std::string::npos, whole.out.find("not read whole")) << whole.out;
}

TEST(ReplayProgram, UsageErrors)
{
    EXPECT_EQ(64, runTool({KORAXCTL, "simulate", "--replay", "--settings"}).exitCode);
    EXPECT_EQ(64, runTool({KORAXCTL, "simulate", "--replay", "--bus"}).exitCode);
    TempFolder folder;
    const ToolResult missing =
        runTool({KORAXCTL, "simulate", "--replay", "--current", folder.file("none.korax"), folder.file("a.log")});
    EXPECT_EQ(3, missing.exitCode);
    EXPECT_NE(std::string::npos, missing.err.find("cannot read the settings")) << missing.err;
}

// The replay against the daemon built on the scripted board: each run's timeline, one answer a pass (the
// pause is 1 s), must make the daemon write the log lines that the replay says, and begin the shutdown
// sequence on the pass that the replay says.
struct DaemonCase {
    const char* name;
    const char* settings;  // @DIR@ stands for the test's folder; Sleep is 1
    std::vector<koraxctl::Outage> outages;
};

void PrintTo(const DaemonCase& c, std::ostream* os) { *os << c.name; }

const DaemonCase DaemonCases[] = {
    {"two_outages_in_one_run_the_second_halts",
     "Logfile=@DIR@/korax.log\nSleep=1\nTurnOffTime=3\nShutDownScript=\n",
     {outageOf(T0, 2, -1, Ending::Mains), outageOf(T0 + 3, 6, 1, Ending::Shutdown)}},
    {"mains_back_first",
     "Logfile=@DIR@/korax.log\nSleep=1\nTurnOffTime=5\nShutDownScript=\n",
     {outageOf(T0, 3, 2, Ending::Mains)}},
};

std::size_t readsIn(const std::string& log)
{
    std::size_t reads = 0;
    for (const std::string& line : linesOf(log))
        if (line.rfind("read ", 0) == 0) ++reads;
    return reads;
}

class ReplayAgainstDaemon : public ::testing::TestWithParam<DaemonCase> {};

TEST_P(ReplayAgainstDaemon, TheDaemonWritesWhatTheReplaySays)
{
    const DaemonCase& c = GetParam();
    TempFolder folder;
    ASSERT_EQ(0, ::mkdir(folder.file("bin").c_str(), 0755));
    writeFile(folder.file("bin/init"),
              "#!/bin/sh\necho \"$(grep -c '^read' " + folder.file("simboard.log") + ") init $*\" >> " +
                  folder.file("shell.log") + "\n",
              0755);
    const VarMap settings = settingsOf(replaceAll(c.settings, "@DIR@", folder.path()));
    const koraxctl::Replay replay =
        koraxctl::replayOutages(settings, koraxctl::OutageList(c.outages.begin(), c.outages.end()));
    ASSERT_EQ(1u, replay.runs.size());
    const koraxctl::ReplayRun& run = replay.runs[0];
    const bool halts = replay.outages.back().ended == ReplayEnd::Halt;

    std::string script;
    for (std::size_t pass = 1; pass <= run.passes + 3; ++pass) {
        char word[16];
        std::snprintf(word, sizeof word, "0x%02x ", koraxctl::answerAt(run.timeline, static_cast<double>(pass - 1)));
        script += word;
    }
    writeFile(folder.file("simboard.script"), script);
    writeFile(folder.file("config.korax"), replaceAll(c.settings, "@DIR@", folder.path()));

    const pid_t pid =
        startProcess({KORAX_SIM_DAEMON}, folder.path(), {"PATH=" + folder.file("bin") + ":" + std::getenv("PATH")},
                     folder.file("daemon.out"), folder.file("daemon.err"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (readsIn(readFile(folder.file("simboard.log"))) < run.passes + 1 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_GE(readsIn(readFile(folder.file("simboard.log"))), run.passes + 1) << readFile(folder.file("daemon.err"));

    std::vector<std::string> daemonLines, replayLines;
    for (const std::string& line : linesOf(readFile(folder.file("korax.log"))))
        daemonLines.push_back(line.size() >= 20 ? line.substr(20) : line);
    for (const auto& [at, line] : run.logLines) replayLines.push_back(line);
    EXPECT_EQ(daemonLines, replayLines);
    const std::vector<std::string> shell = linesOf(readFile(folder.file("shell.log")));
    if (halts) {
        ASSERT_FALSE(shell.empty());
        EXPECT_EQ(std::to_string(run.passes) + " init 0", shell.front());
    } else {
        EXPECT_TRUE(shell.empty()) << shell.front();
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, ReplayAgainstDaemon, ::testing::ValuesIn(DaemonCases),
                         [](const ::testing::TestParamInfo<DaemonCase>& info) { return std::string(info.param.name); });

}  // namespace
