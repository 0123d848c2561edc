// SPDX-License-Identifier: MIT
// koraxctl status: the daemon's poll against a stand-in for the i2c-dev calls, and the real program on a
// host without a bus.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <thread>

#include "boardstatus.h"
#include "daemondecision.h"
#include "fakelinuxi2c.h"
#include "historyfixture.h"
#include "toolrun.h"

namespace {

struct StatusCase {
    const char* name;
    fakei2c::Answers answers;
    std::vector<std::string> calls;  // what reached the bus, in order
    bool answered;
    std::vector<std::string> words;  // lines or parts that the report must hold
    std::string json;                // a part of the JSON report
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

fakei2c::Answers answering(int open, int openErrno, int write, int read, const char* device = "/dev/i2c-1")
{
    fakei2c::Answers answers;
    answers.open = open;
    answers.openErrno = openErrno;
    answers.write = write;
    answers.read = read;
    answers.device = device;
    return answers;
}

const std::vector<std::string> Poll = {"open 0x18", "write 3 0x00", "read 3"};

class StatusPoll : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusPoll, ReportsWhatTheBoardSaid)
{
    const StatusCase& c = GetParam();
    fakei2c::set(c.answers);
    const koraxctl::BoardPoll poll = koraxctl::pollBoard();
    EXPECT_EQ(c.calls, fakei2c::calls());
    EXPECT_EQ(c.answered, poll.answered);
    const std::string text = koraxctl::describePoll(poll);
    for (const std::string& word : c.words) EXPECT_NE(text.find(word), std::string::npos) << word << "\nin:\n" << text;
    const std::string json = koraxctl::pollAsJson(poll);
    EXPECT_NE(json.find(c.json), std::string::npos) << json;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StatusPoll,
    ::testing::Values(
        StatusCase{"mains_and_battery",
                   answering(3, 0, 0, 0x03),
                   Poll,
                   true,
                   {"status 0x03", "primary power:   present", "secondary power: present", "battery:         not low",
                    "in NUT's words: ups.status OL\n", "runs on primary power\n"},
                   "\"status\":3,\"primary_power\":true,\"secondary_power\":true,\"battery_low\":false,"
                   "\"nut_status\":\"OL\"}"},
        StatusCase{"on_battery_low",
                   answering(3, 0, 0, 0x06),
                   Poll,
                   true,
                   {"primary power:   absent", "secondary power: present", "battery:         low",
                    "in NUT's words: ups.status OB LB\n", "the host runs on battery\n"},
                   "\"primary_power\":false,\"secondary_power\":true,\"battery_low\":true,\"nut_status\":\"OB LB\"}"},
        StatusCase{"upper_bits_ignored",
                   answering(3, 0, 0, 0xF8),
                   Poll,
                   true,
                   {"status 0xf8", "primary power:   absent", "secondary power: absent", "battery:         not low",
                    "in NUT's words: unknown"},
                   "\"status\":248,\"primary_power\":false,\"secondary_power\":false,\"battery_low\":false,"
                   "\"nut_status\":null}"},
        StatusCase{"no_bus_device",
                   answering(-1, ENOENT, 0, 0),
                   {"open 0x18"},
                   false,
                   {"cannot open the UPS board at 0x18 on /dev/i2c-1: No such file or directory", "modprobe i2c-dev",
                    "I2C is not enabled"},
                   "\"answered\":false,\"error\":\"No such file or directory\",\"errno\":2"},
        StatusCase{"no_permission",
                   answering(-1, EACCES, 0, 0),
                   {"open 0x18"},
                   false,
                   {"Permission denied", "run as root"},
                   "\"errno\":13"},
        StatusCase{"address_taken_by_a_driver",
                   answering(-1, EBUSY, 0, 0, "/dev/i2c-0"),
                   {"open 0x18"},
                   false,
                   {"on /dev/i2c-0: Device or resource busy", "kernel driver holds address 0x18"},
                   "\"errno\":16"},
        StatusCase{"nothing_at_the_address",
                   answering(3, 0, -ENXIO, -ENXIO),
                   Poll,
                   false,
                   {"no answer from the UPS board at 0x18 on /dev/i2c-1: No such device or address",
                    "nothing answers at 0x18"},
                   "\"hint\":\"nothing answers at 0x18"},
        StatusCase{"request_failed_read_answered",
                   answering(3, 0, -EIO, 0x03),
                   Poll,
                   true,
                   {"status 0x03"},
                   "\"answered\":true"},
        StatusCase{"read_fails_after_request_failed_otherwise",
                   answering(3, 0, -EREMOTEIO, -EIO),
                   Poll,
                   false,
                   {"Input/output error", "the status request failed first: Remote I/O error"},
                   "\"errno\":5"}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// What the daemon decided, in words and as JSON, at a moment a test chooses (Berlin's time, CET in December).
struct DecisionCase {
    const char* name;
    std::string file;  ///< the decision file's text; "" for no file
    std::string words;
    std::string json;  ///< a part of the JSON value
};

void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

// 2026-12-17 12:44:40 in Berlin.
constexpr std::time_t Now = 1797507880;

// A decision of a daemon with TurnOffTime=300 and Sleep=5, decided 10 s before Now unless decided says when.
std::string decisionFile(const char* phase, const char* cause, double left, long passes, std::time_t due,
                         bool failed = false, bool fallback = false, std::time_t decided = Now - 10)
{
    HaltDecision d;
    for (const HaltDecision::Phase p : {HaltDecision::Phase::Idle, HaltDecision::Phase::Counting,
                                        HaltDecision::Phase::Held, HaltDecision::Phase::Started})
        if (std::string(phaseName(p)) == phase) d.phase = p;
    d.cause = std::string(cause) == "battery-low" ? HaltDecision::Cause::BatteryLow : HaltDecision::Cause::Countdown;
    d.secondsLeft = left;
    d.fullSeconds = 300;
    d.passesLeft = passes;
    d.period = 5;
    d.decidedAt = decided;
    d.dueAt = due;
    d.scriptFailed = failed;
    d.fallbackRun = fallback;
    return haltDecisionText(d);
}

// The same daemon on mains after an outage, the time held until mains has stayed MainsSteadyTime.
std::string heldTimeFile(double left, long passes, std::time_t due, std::time_t decided = Now - 10)
{
    std::string text = decisionFile("idle", "countdown", left, passes, due, false, false, decided);
    return replaceAll(text, "time_held: no", "time_held: yes");
}

class StatusDecision : public ::testing::TestWithParam<DecisionCase> {
protected:
    TimeZone Berlin;
    TempFolder folder{"korax-status-"};
};

TEST_P(StatusDecision, SaysWhenTheHaltIsDueAndWhy)
{
    const DecisionCase& c = GetParam();
    const std::string path = folder.file("decision");
    if (!c.file.empty()) writeFile(path, c.file);
    const koraxctl::DaemonDecision found = koraxctl::readDaemonDecision(path);
    EXPECT_EQ(koraxctl::describeDecision(found, Now), replaceAll(c.words, "@PATH@", path));
    const std::string json = koraxctl::decisionAsJson(found, Now);
    EXPECT_NE(json.find(c.json), std::string::npos) << json;
}

INSTANTIATE_TEST_SUITE_P(
    Decisions, StatusDecision,
    ::testing::Values(
        DecisionCase{"counting", decisionFile("counting", "countdown", 185, 38, Now + 190),
                     "halt due at 12:47:50, in 3 min 10 s, unless mains returns",
                     "{\"phase\":\"counting\",\"cause\":\"countdown\",\"turn_off_time_left\":185,"
                     "\"full_turn_off_time\":300,\"time_held\":false,\"decided\":\"2026-12-17T12:44:30+01:00\","
                     "\"halt_due\":\"2026-12-17T12:47:50+01:00\",\"halt_due_in\":190,\"stale\":false,"
                     "\"script_failed\":false,\"fallback_run\":false}"},
        DecisionCase{"battery_low", decisionFile("counting", "battery-low", 0, 1, Now + 5),
                     "halt due at 12:44:45 (battery low), in 5 s, unless mains returns", "\"cause\":\"battery-low\""},
        DecisionCase{"due_tomorrow", decisionFile("counting", "countdown", 86400, 17281, Now + 86405),
                     "halt due at 2026-12-18 12:44:45, in 24 h 0 min 5 s, unless mains returns",
                     "\"halt_due_in\":86405"},
        // The daemon's pass may come a moment after the time it foresaw.
        DecisionCase{"due_now", decisionFile("counting", "countdown", 0, 1, Now - 1),
                     "halt due at 12:44:39, now, unless mains returns", "\"halt_due_in\":0"},
        DecisionCase{"never", decisionFile("counting", "countdown", 60, -1, 0),
                     "on battery, but no halt will come: the turn-off time does not run down (60 s left; see Sleep "
                     "and TurnOffTime)",
                     "\"halt_due\":null,\"halt_due_in\":null"},
        // A daemon that has stopped passing: the halt it planned is long past, and no "started" came.
        DecisionCase{"counting_overdue", decisionFile("counting", "countdown", 195, 40, Now - 200, false, false, Now - 400),
                     "out of date: the daemon planned at 12:38:00 a halt due at 12:41:20, 3 min 20 s ago, and has "
                     "written nothing since: it may be hung (systemctl status koraxmonitor)",
                     "\"halt_due\":\"2026-12-17T12:41:20+01:00\",\"halt_due_in\":0,\"stale\":true,"},
        DecisionCase{"battery_low_overdue",
                     decisionFile("counting", "battery-low", 0, 1, Now - 60, false, false, Now - 65),
                     "out of date: the daemon planned at 12:43:35 a halt due at 12:43:40 (battery low), 1 min 0 s ago, "
                     "and has written nothing since: it may be hung (systemctl status koraxmonitor)",
                     "\"stale\":true,"},
        // Late by a period and some seconds: the pass may be a moment late, the decision is still live.
        DecisionCase{"due_a_period_ago", decisionFile("counting", "countdown", 0, 1, Now - 10, false, false, Now - 15),
                     "halt due at 12:44:30, now, unless mains returns", "\"stale\":false,"},
        DecisionCase{"idle", decisionFile("idle", "countdown", 300, -1, 0),
                     "no halt planned: primary power is present (the turn-off time is full, 300 s)",
                     "{\"phase\":\"idle\",\"cause\":\"countdown\",\"turn_off_time_left\":300,"
                     "\"full_turn_off_time\":300,\"time_held\":false,\"decided\":\"2026-12-17T12:44:30+01:00\","
                     "\"halt_due\":null,\"refill_due\":null,\"stale\":false,"},
        // Mains is back, but not yet for MainsSteadyTime: the time is not full, and status says so.
        DecisionCase{"time_held", heldTimeFile(270, 12, Now + 50),
                     "no halt planned: primary power is present; the turn-off time is held at 270 s of 300 until "
                     "mains has stayed MainsSteadyTime, at 12:45:30, in 50 s",
                     "{\"phase\":\"idle\",\"cause\":\"countdown\",\"turn_off_time_left\":270,"
                     "\"full_turn_off_time\":300,\"time_held\":true,\"decided\":\"2026-12-17T12:44:30+01:00\","
                     "\"halt_due\":null,\"refill_due\":\"2026-12-17T12:45:30+01:00\",\"stale\":false,"},
        DecisionCase{"time_held_never_refilled", heldTimeFile(270, -1, 0),
                     "no halt planned: primary power is present; the turn-off time is held at 270 s of 300 and is "
                     "never refilled (see MainsSteadyTime and Sleep)",
                     "\"time_held\":true,\"decided\":\"2026-12-17T12:44:30+01:00\",\"halt_due\":null,"
                     "\"refill_due\":null,\"stale\":false,"},
        // The refill should have been written minutes ago.
        DecisionCase{"time_held_overdue", heldTimeFile(270, 12, Now - 240, Now - 300),
                     "out of date: the daemon held the turn-off time at 270 s of 300 at 12:39:40, to be refilled at "
                     "12:40:40, 4 min 0 s ago, and has written nothing since: it may be hung (systemctl status "
                     "koraxmonitor)",
                     "\"refill_due\":\"2026-12-17T12:40:40+01:00\",\"stale\":true,"},
        // An older daemon's file, without the full time and the hold: read as it always was.
        DecisionCase{"idle_of_an_older_daemon",
                     "phase: idle\ncause: countdown\nturn_off_time_left: 300\npasses_left: -1\ndecided: 1797507870\n"
                     "due: 0\nscript_failed: no\nfallback_run: no\n",
                     "no halt planned: primary power is present (the turn-off time is full, 300 s)",
                     "\"full_turn_off_time\":null,\"time_held\":false,"},
        DecisionCase{"held", decisionFile("held", "countdown", 55, -1, 0),
                     "no halt planned while the board reports neither power source: the countdown holds at 55 s of "
                     "300",
                     "{\"phase\":\"held\""},
        DecisionCase{"started", decisionFile("started", "countdown", -5, -1, Now - 70),
                     "the shutdown sequence started at 12:43:30", "\"started\":\"2026-12-17T12:43:30+01:00\""},
        // The sequence runs on every pass until the host is down; a halt that hangs is no stale decision.
        DecisionCase{"started_long_ago", decisionFile("started", "countdown", -5, -1, Now - 3600, false, false, Now - 3600),
                     "the shutdown sequence started at 11:44:40", "\"stale\":false,"},
        DecisionCase{"script_failed", decisionFile("started", "countdown", -5, -1, Now - 70, true, true),
                     "the shutdown sequence started at 12:43:30; the shell could not run the ShutDownScript; \"init "
                     "0\" was run in its place",
                     "\"script_failed\":true,\"fallback_run\":true}"},
        DecisionCase{"no_file", "", "no decision kept in @PATH@: the daemon is not running, or it is an older one",
                     "null"},
        DecisionCase{"not_a_decision", "garbage\n", "@PATH@ holds no decision that koraxctl knows", "null"}),
    [](const ::testing::TestParamInfo<DecisionCase>& info) { return std::string(info.param.name); });

// The daemon built against the scripted board keeps its decision, and the real koraxctl status tells it: the
// board script, what the daemon's file must come to say, and what status then says (a regular expression).
struct DaemonDecisionCase {
    const char* name;
    std::string settings;  ///< @DIR@ stands for the folder
    std::string board;
    std::size_t reads;  ///< the reads that play the board script through
    const char* phase;  ///< the phase to wait for in the file, once they have been made
    std::string words;  ///< status's line about the daemon
    std::string json;   ///< a regular expression for the JSON decision
    const char* holds = "";  ///< a line that the file must hold as well, waited for with the phase
};

void PrintTo(const DaemonDecisionCase& c, std::ostream* os) { *os << c.name; }

class StatusOfTheDaemon : public ::testing::TestWithParam<DaemonDecisionCase> {
protected:
    TempFolder folder{"korax-status-daemon-"};
};

TEST_P(StatusOfTheDaemon, TellsWhatTheRunningDaemonDecided)
{
    const DaemonDecisionCase& c = GetParam();
    writeFile(folder.file("config.korax"), replaceAll(c.settings, "@DIR@", folder.path()));
    writeFile(folder.file("simboard.script"), c.board + "\n");
    writeFile(folder.file("slow-script"),
              // Ends with the test's folder too: the folder may be gone before the script sees the file.
              "#!/bin/sh\nwhile [ -d " + folder.path() + " ] && [ ! -e " + folder.file("release") +
                  " ]; do sleep 0.1; done\n",
              0755);
    const pid_t pid =
        startProcess({KORAX_SIM_DAEMON}, folder.path(), {}, folder.file("daemon.out"), folder.file("daemon.err"));
    const std::string wanted = std::string("phase: ") + c.phase + "\n";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto reads = [&] {
        std::size_t count = 0;
        for (const std::string& line : linesOf(readFile(folder.file("simboard.log"))))
            count += line.rfind("read ", 0) == 0;
        return count;
    };
    const std::string holds = std::string(c.holds) + (*c.holds ? "\n" : "");
    const auto says = [&](const std::string& text) {
        return text.rfind(wanted, 0) == 0 && text.find(holds) != std::string::npos;
    };
    while ((reads() < c.reads || !says(readFile(folder.file("decision")))) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string file = readFile(folder.file("decision"));
    const ToolResult text = runTool({KORAXCTL, "status"}, "", {"KORAXCTL_DECISION_FILE=" + folder.file("decision")});
    const ToolResult json =
        runTool({KORAXCTL, "status", "--json"}, "", {"KORAXCTL_DECISION_FILE=" + folder.file("decision")});
    writeFile(folder.file("release"), "");
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(says(file)) << file << readFile(folder.file("daemon.err"));
    std::smatch match;
    EXPECT_TRUE(std::regex_search(text.out, match, std::regex("^the daemon: " + c.words + "\n$"))) << text.out;
    EXPECT_TRUE(std::regex_search(json.out, match, std::regex(c.json))) << json.out;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, StatusOfTheDaemon,
    ::testing::Values(
        // 600 s at 1 s a pass: the sequence some ten minutes after the first pass on battery.
        DaemonDecisionCase{
            "countdown", "Logfile=@DIR@/ups.log\nSleep=1\nTurnOffTime=600\n", "0x03*2 0x02", 3, "counting",
            // The date comes in front when the halt falls on the next day (near midnight).
            "halt due at (\\d{4}-\\d\\d-\\d\\d )?\\d\\d:\\d\\d:\\d\\d, in (9 min \\d+ s|10 min 0 s), unless mains "
            "returns",
            "\"decision\":\\{\"phase\":\"counting\",\"cause\":\"countdown\",.*\"halt_due_in\":(59\\d|60\\d),"},
        DaemonDecisionCase{"mains_back", "Logfile=@DIR@/ups.log\nSleep=1\nTurnOffTime=600\n", "0x03 0x02*2 0x03", 4,
                           "idle", "no halt planned: primary power is present \\(the turn-off time is full, 600 s\\)",
                           "\"decision\":\\{\"phase\":\"idle\""},
        // Mains back for a second of the ten minutes that MainsSteadyTime asks: the time is held, not full.
        DaemonDecisionCase{"mains_back_time_held",
                           "Logfile=@DIR@/ups.log\nSleep=1\nTurnOffTime=600\nMainsSteadyTime=600\n",
                           "0x03 0x02*2 0x03", 4, "idle",
                           "no halt planned: primary power is present; the turn-off time is held at 598 s of 600 "
                           "until mains has stayed MainsSteadyTime, at (\\d{4}-\\d\\d-\\d\\d )?\\d\\d:\\d\\d:\\d\\d, in "
                           "(9 min \\d+ s|10 min 0 s)",
                           "\"phase\":\"idle\",\"cause\":\"countdown\",\"turn_off_time_left\":598,"
                           "\"full_turn_off_time\":600,\"time_held\":true,.*\"stale\":false,",
                           "time_held: yes"},
        // ... and once mains has stayed its 2 s, the pass that refills the time rewrites the file.
        DaemonDecisionCase{"mains_steady_refills",
                           "Logfile=@DIR@/ups.log\nSleep=1\nTurnOffTime=600\nMainsSteadyTime=2\n",
                           "0x03 0x02*2 0x03", 7, "idle",
                           "no halt planned: primary power is present \\(the turn-off time is full, 600 s\\)",
                           "\"turn_off_time_left\":600,\"full_turn_off_time\":600,\"time_held\":false,",
                           "time_held: no"},
        DaemonDecisionCase{"neither_power", "Logfile=@DIR@/ups.log\nSleep=1\nTurnOffTime=600\n", "0x03 0x02 0x00", 3,
                           "held",
                           "no halt planned while the board reports neither power source: the countdown holds at "
                           "599 s of 600",
                           "\"phase\":\"held\",\"cause\":\"countdown\",\"turn_off_time_left\":599,"},
        // Told while the ShutDownScript runs (it waits here until the test lets it end).
        DaemonDecisionCase{"sequence_running",
                           "Logfile=@DIR@/ups.log\nSleep=1\nTurnOffTime=1\nShutDownScript=@DIR@/slow-script\n",
                           "0x03 0x02", 2, "started",
                           "the shutdown sequence started at (\\d{4}-\\d\\d-\\d\\d )?\\d\\d:\\d\\d:\\d\\d",
                           "\"phase\":\"started\".*\"started\":\"[-0-9T:+]+\",\"stale\":false,\"script_failed\":false"}),
    [](const ::testing::TestParamInfo<DaemonDecisionCase>& info) { return std::string(info.param.name); });

// The real program, on a host without an I2C bus: a message naming the device and the error, and a hint.
TEST(StatusProgram, WithoutBusNamesDeviceErrorAndHint)
{
    if (::access("/dev/i2c-1", F_OK) == 0 || ::access("/dev/i2c-0", F_OK) == 0)
        GTEST_SKIP() << "this host has an I2C bus; what answers on it is not known here";
    const ToolResult text = runTool({KORAXCTL, "status"});
    EXPECT_EQ(2, text.exitCode);
    EXPECT_NE(text.err.find("koraxctl: cannot open the UPS board at 0x18 on /dev/i2c-1: No such file or directory"),
              std::string::npos)
        << text.err;
    EXPECT_NE(text.err.find("hint: I2C is not enabled"), std::string::npos) << text.err;
    const ToolResult json = runTool({KORAXCTL, "status", "--json"});
    EXPECT_EQ(2, json.exitCode);
    EXPECT_EQ(0u, json.out.find("{\"device\":\"/dev/i2c-1\",\"address\":24,\"answered\":false")) << json.out;
}

}  // namespace
