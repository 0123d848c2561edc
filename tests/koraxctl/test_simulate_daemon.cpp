// SPDX-License-Identifier: MIT
// koraxctl simulate against the daemon itself: the daemon built against the scripted board runs an outage
// with a stub init first on PATH, simulate rehearses the same outage, and the two must agree on every bus
// transaction of every pass, on every command and the pass it came on, and on every log line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <set>
#include <thread>

#include "outagesimulation.h"
#include "settingscheck.h"
#include "toolrun.h"

namespace {

struct OutageCase {
    const char* name;
    std::string settings;               // @DIR@ stands for the test's folder; Sleep is 1
    std::vector<std::string> timeline;  // as simulate takes it, in whole seconds
    std::size_t passes;                 // passes compared; the outage must be over by then
};

void PrintTo(const OutageCase& c, std::ostream* os) { *os << c.name; }

const std::string Commands =
    "PRI_POW=@DIR@/bin/record mains\n"
    "SEC_POW=@DIR@/bin/record battery\n"
    "BAT_LOW=@DIR@/bin/record low\n";

const std::vector<OutageCase> Outages = {
    {"script_after_the_countdown",
     "Logfile=@DIR@/korax.log\nSleep=1\nTurnOffTime=3\nShutDownScript=@DIR@/bin/record script\n" + Commands,
     {"0:0x03", "2:0x02"},
     8},
    {"init_on_every_expired_pass_until_mains_returns",
     "Logfile=@DIR@/korax.log\nSleep=1\nTurnOffTime=2\nShutDownScript=\n" + Commands,
     {"0:0x02", "3:0x06", "4:0x03"},
     7},
    {"failed_reads_keep_the_last_status",
     "Logfile=@DIR@/korax.log\nSleep=1\nTurnOffTime=1\nShutDownScript=@DIR@/bin/record script\n" + Commands,
     {"0:0x03", "2:fail", "4:0x02"},
     8},
    // The commands of conditions that go off, and of a board that stops answering and answers again.
    {"off_commands_and_a_lost_board",
     "Logfile=@DIR@/korax.log\nSleep=1\nTurnOffTime=4\nShutDownScript=@DIR@/bin/record script\n" + Commands +
         "PRI_POW_OFF=@DIR@/bin/record mains-lost\nSEC_POW_OFF=@DIR@/bin/record battery-gone\n"
         "BAT_LOW_OFF=@DIR@/bin/record low-ok\nBOARD_LOST=@DIR@/bin/record board-lost\n"
         "BOARD_BACK=@DIR@/bin/record board-back\n",
     {"0:0x03", "2:0x02", "3:fail", "5:0x06", "6:0x02", "7:0x03"},
     9},
};

// What one side did, pass by pass.
struct Observed {
    std::vector<std::vector<std::string>> bus;                    // per pass, from 1
    std::vector<std::pair<std::size_t, std::string>> foreground;  // (pass, what ran)
    std::multiset<std::string> background;                        // what was started, by name
    std::vector<std::string> log;  // log lines, time stamps taken off, invisible bytes shown
};

// The board's script for the daemon: one answer per pass, the pause being 1 s.
std::string boardScript(const std::vector<std::string>& words, std::size_t passes)
{
    std::vector<koraxctl::TimelinePoint> timeline;
    std::string error;
    EXPECT_TRUE(koraxctl::parseTimeline(words, timeline, error)) << error;
    std::string script;
    for (std::size_t pass = 1; pass <= passes; ++pass) {
        const int answer = koraxctl::answerAt(timeline, static_cast<double>(pass - 1));
        char word[16];
        if (answer == koraxctl::NoAnswer)
            std::snprintf(word, sizeof word, "fail ");
        else
            std::snprintf(word, sizeof word, "0x%02x ", answer);
        script += word;
    }
    return script;
}

std::size_t readsIn(const std::string& log)
{
    std::size_t reads = 0;
    for (const std::string& line : linesOf(log))
        if (line.rfind("read ", 0) == 0) ++reads;
    return reads;
}

Observed runDaemon(const TempFolder& folder, std::size_t passes)
{
    Observed seen;
    const std::vector<std::string> env = {"PATH=" + folder.file("bin") + ":" + std::getenv("PATH")};
    const pid_t pid =
        startProcess({KORAX_SIM_DAEMON}, folder.path(), env, folder.file("daemon.out"), folder.file("daemon.err"));
    // One pass more than compared: the passes compared are then complete, their commands run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (readsIn(readFile(folder.file("simboard.log"))) < passes + 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // commands started in the background
    EXPECT_GE(readsIn(readFile(folder.file("simboard.log"))), passes + 1) << readFile(folder.file("daemon.err"));

    for (const std::string& line : linesOf(readFile(folder.file("simboard.log")))) {
        // Each pass begins with the monitor's status request; the open before it is start-up.
        if (line == "write 0x00 -> 0") seen.bus.emplace_back();
        if (!seen.bus.empty()) seen.bus.back().push_back(line);
    }
    if (seen.bus.size() > passes) seen.bus.resize(passes);
    for (const std::string& line : linesOf(readFile(folder.file("shell.log")))) {
        const std::size_t space = line.find(' ');
        const std::size_t pass = std::stoul(line.substr(0, space));
        const std::string what = line.substr(space + 1);
        if (pass > passes) continue;
        if (what == "script" || what == "init 0")
            seen.foreground.emplace_back(pass, what);
        else
            seen.background.insert(what);
    }
    for (const std::string& line : linesOf(readFile(folder.file("korax.log"))))
        seen.log.push_back(koraxctl::showInvisible(line.size() >= 20 ? line.substr(20) : line));
    return seen;
}

Observed runSimulate(const TempFolder& folder, const std::vector<std::string>& timeline, std::size_t passes)
{
    Observed seen;
    std::vector<std::string> argv = {KORAXCTL,
                                     "simulate",
                                     "--bus",
                                     "--until",
                                     "100000",
                                     "--passes",
                                     std::to_string(passes),
                                     folder.file("config.korax")};
    argv.insert(argv.end(), timeline.begin(), timeline.end());
    const ToolResult result = runTool(argv, folder.path());
    EXPECT_EQ(0, result.exitCode) << result.err;
    const std::regex line(R"(^ *\d+s pass (\d+) +(\w+) +(.*)$)");
    const std::string record = folder.file("bin/record") + " ";
    for (const std::string& text : linesOf(result.out)) {
        std::smatch match;
        if (!std::regex_match(text, match, line)) continue;
        const std::size_t pass = std::stoul(match[1].str());
        const std::string kind = match[2].str();
        std::string what = match[3].str();
        if (kind == "board") {
            if (seen.bus.size() < pass) seen.bus.resize(pass);
            seen.bus[pass - 1].push_back(what);
            continue;
        }
        if (kind != "start" && kind != "run" && kind != "log") continue;
        EXPECT_TRUE(what.size() >= 2 && what.front() == '"' && what.back() == '"') << text;
        what = what.substr(1, what.size() - 2);
        if (kind == "log") {
            seen.log.push_back(what);
            continue;
        }
        // The stub records its arguments: "@DIR@/bin/record battery &" shows there as "battery".
        if (what.rfind(record, 0) == 0) what = what.substr(record.size());
        if (kind == "start") {
            EXPECT_EQ(" &", what.substr(what.size() - 2)) << text;
            seen.background.insert(what.substr(0, what.size() - 2));
        } else {
            seen.foreground.emplace_back(pass, what);
        }
    }
    return seen;
}

class SimulateAgainstDaemon : public ::testing::TestWithParam<OutageCase> {};

TEST_P(SimulateAgainstDaemon, BothDoTheSameOnEveryPass)
{
    const OutageCase& c = GetParam();
    TempFolder folder;
    ASSERT_EQ(0, ::mkdir(folder.file("bin").c_str(), 0755));
    // The stubs write the pass they came on: the number of reads the board has seen so far.
    const std::string stub = "#!/bin/sh\necho \"$(grep -c '^read' " + folder.file("simboard.log") + ") $*\" >> " +
                             folder.file("shell.log") + "\n";
    writeFile(folder.file("bin/record"), stub, 0755);
    writeFile(folder.file("bin/init"), replaceAll(stub, "$*", "init $*"), 0755);
    writeFile(folder.file("config.korax"), replaceAll(c.settings, "@DIR@", folder.path()));
    writeFile(folder.file("simboard.script"), boardScript(c.timeline, c.passes + 3));

    const Observed simulated = runSimulate(folder, c.timeline, c.passes);
    ASSERT_FALSE(fileExists(folder.file("korax.log"))) << "simulate wrote the daemon's log";
    ASSERT_FALSE(fileExists(folder.file("shell.log"))) << "simulate ran a command";
    const Observed daemon = runDaemon(folder, c.passes);

    ASSERT_EQ(c.passes, simulated.bus.size());
    ASSERT_EQ(c.passes, daemon.bus.size());
    for (std::size_t pass = 0; pass < c.passes; ++pass)
        EXPECT_EQ(daemon.bus[pass], simulated.bus[pass]) << "bus of pass " << pass + 1;
    EXPECT_EQ(daemon.foreground, simulated.foreground);
    EXPECT_EQ(daemon.background, simulated.background);
    EXPECT_EQ(daemon.log, simulated.log);
    // The outage must have reached the shutdown, or the comparison shows little.
    EXPECT_FALSE(simulated.foreground.empty());
}

INSTANTIATE_TEST_SUITE_P(Outages, SimulateAgainstDaemon, ::testing::ValuesIn(Outages),
                         [](const ::testing::TestParamInfo<OutageCase>& info) { return std::string(info.param.name); });

}  // namespace
