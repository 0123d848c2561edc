// SPDX-License-Identifier: MIT
// koraxctl history on logs that the built daemon wrote against the scripted board, started and stopped as a
// host that dies, restarts or fails to halt would, and rotated by logrotate with the package's snippet. The
// host's boots are the test's own: a boot is recorded where a step says the host booted.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "simdaemon.h"
#include "historyfixture.h"
#include "historyreport.h"
#include "logfiles.h"
#include "toolrun.h"

namespace {

// One start of the daemon: the board's answers, the lines of the live log to wait for before it is stopped,
// then a pause, and a rotation of the log.
struct Step {
    std::string script;
    std::size_t lines;     // of the live log
    double pauseAfter;     // seconds
    bool rotateAfter;      // logrotate -f with the package's snippet
    bool bootBefore;       // the host booted before this start
};

struct DaemonCase {
    const char* name;
    int TurnOffTime;  // Sleep is 1
    std::vector<Step> steps;
    bool ownLog;  // read as the host's own log (with its boots), or as copies from elsewhere
    // "ended restarts", then "at-least", "low" (battery low seen), "proof WHAT", "halt-failed WHAT"
    std::vector<std::string> outages;
    int status;
    const char* finding;  // a part of the text's findings
};

void PrintTo(const DaemonCase& c, std::ostream* os) { *os << c.name; }

std::string shape(const koraxctl::Outage& o)
{
    std::string text = std::string(koraxctl::endingName(o.ended)) + " " + std::to_string(o.restarts);
    if (o.atLeast) text += " at-least";
    if (o.batteryLowAfter >= 0) text += " low";
    if (o.proof != koraxctl::Evidence::None) text += std::string(" proof ") + koraxctl::evidenceName(o.proof);
    if (o.haltFailed != koraxctl::Evidence::None)
        text += std::string(" halt-failed ") + koraxctl::evidenceName(o.haltFailed);
    return text;
}

class HistoryOfTheDaemon : public ::testing::TestWithParam<DaemonCase> {
protected:
    SimDaemon Run;
};

TEST_P(HistoryOfTheDaemon, ToldAsItHappened)
{
    const DaemonCase& c = GetParam();
    const bool rotates = std::any_of(c.steps.begin(), c.steps.end(), [](const Step& s) { return s.rotateAfter; });
    if (rotates && !fileExists("/usr/sbin/logrotate")) GTEST_SKIP() << "logrotate is not installed";
    const std::string log = Run.path("ups.log");
    const std::string settings = "Logfile=" + log + "\nSleep=1\nTurnOffTime=" + std::to_string(c.TurnOffTime) + "\n";
    Run.settings(settings);
    // The package's snippet, for this log, with a state file of the test's own.
    std::string snippet = readFile(std::string(KORAX_SOURCE_DIR) + "/packaging/koraxmonitor.logrotate");
    snippet = replaceAll(snippet, "/var/log/koraxmonitor.log", log);
    writeFile(Run.path("logrotate.conf"), snippet);

    FakeHost host = FakeHost::withBoots({});
    host.records.since = std::time(nullptr) - 60;
    for (const Step& step : c.steps) {
        if (step.bootBefore) host.records.boots.push_back(std::time(nullptr));
        Run.boardScript(step.script);
        Run.start();
        ASSERT_TRUE(Run.waitFor([&] { return Run.lines("ups.log").size() >= step.lines; }, 20))
            << Run.read("ups.log") << Run.read("daemon.err");
        Run.stop();
        std::this_thread::sleep_for(std::chrono::duration<double>(step.pauseAfter));
        if (step.rotateAfter) {
            const ToolResult r = runTool({"/usr/sbin/logrotate", "-f", "-s", Run.path("logrotate.state"),
                                          Run.path("logrotate.conf")});
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
    }

    std::vector<std::string> args = {"--settings", Run.path("config.korax"), "--json"};
    if (!c.ownLog) {
        // Copies under other names, named newest first: read as a log from elsewhere, oldest first.
        ::mkdir(Run.path("copy").c_str(), 0700);
        for (const std::string name : {"ups.log", "ups.log.1", "ups.log.2.gz"}) {
            if (!fileExists(Run.path(name))) continue;
            writeFile(Run.path("copy/" + name), readFile(Run.path(name)));
            args.push_back(Run.path("copy/" + name));
        }
    }
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = koraxctl::runHistory(args, host, out, err);
    const std::string json = drained(out);
    drained(err);

    // The outages' shape from the reader itself, on the same files.
    const koraxctl::BootRecords records = host.records;
    koraxctl::OutageHistory history(c.ownLog ? &records : nullptr, -1);
    koraxctl::HistorySettings given;
    given.read = true;
    given.TurnOffTime = c.TurnOffTime;
    given.SleepTime = 1;
    given.pause = 1;
    history.setCountdown(given.countdown());
    const std::string folder = c.ownLog ? Run.path("") : Run.path("copy/");
    for (const std::string name : {"ups.log.2.gz", "ups.log.1", "ups.log"})
        if (fileExists(folder + name)) koraxctl::readLogFile(folder + name, history);
    history.finish(false);
    std::vector<std::string> got;
    for (const koraxctl::Outage& o : history.outages()) got.push_back(shape(o));
    EXPECT_EQ(got, c.outages) << Run.read("ups.log");
    EXPECT_EQ(status, c.status) << json;
    EXPECT_NE(json.find(c.finding), std::string::npos) << json;
}


INSTANTIATE_TEST_SUITE_P(
    Runs, HistoryOfTheDaemon,
    ::testing::Values(
        // Mains, then battery; the host dies before the countdown of 1 s ends, and boots on mains after more
        // than the countdown and its margin (7.2 s).
        DaemonCase{"a_host_that_dies_on_battery",
                   1,
                   {{"0x03 0x02", 2, 8.5, false, false}, {"0x03", 3, 0, false, true}},
                   true,
                   {"host-down 0 at-least proof boot"},
                   2,
                   "ended with the host down and no shutdown entry (the host's boot records show a boot"},
        DaemonCase{"a_host_that_dies_on_battery_read_elsewhere",
                   1,
                   {{"0x03 0x02", 2, 8.5, false, false}, {"0x03", 3, 0, false, true}},
                   false,
                   {"unknown 0 at-least proof past-countdown"},
                   2,
                   "so it was not counting down to the end"},
        // The daemon stops 1 s into the outage and starts again on battery: its countdown of 3 s begins
        // anew, across two rotations of the log.
        DaemonCase{"a_restart_inside_an_outage",
                   3,
                   {{"0x03 0x02", 2, 1.2, true, false}, {"0x02", 2, 0, true, false}, {"0x03", 1, 0, false, false}},
                   false,
                   {"shutdown 1"},
                   1,
                   "s after mains failed, not TurnOffTime"},
        // The stub init halts nothing; the daemon starts again on battery with no boot.
        DaemonCase{"a_shutdown_that_does_not_halt",
                   1,
                   // The daemon started again goes on from the time that ran out: its first pass halts, the
                   // entry and then its state line.
                   {{"0x03 0x02", 3, 1.2, false, false}, {"0x02", 5, 0, false, false}},
                   true,
                   {"shutdown 0 halt-failed restart-without-boot", "unknown 0 at-least"},
                   2,
                   "and the halt did not happen: the daemon started again with no boot in between"},
        // Battery low comes on the pass that begins the shutdown: the entry, then that pass's state line.
        DaemonCase{"battery_low_on_the_shutdown_pass",
                   1,
                   {{"0x03 0x02 0x06", 4, 0, false, false}},
                   false,
                   {"shutdown 0 low"},
                   0,
                   "\"battery_low_after\": "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
