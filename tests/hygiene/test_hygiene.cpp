// SPDX-License-Identifier: MIT
// Process hygiene of the daemon: SIGTERM ends it at once, wherever it is; the commands that it starts
// inherit no descriptor of its own; none of them is left a zombie. Each case runs the built daemon
// (koraxmonitor-sim) in a temporary folder of its own, with a stub init first on PATH.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "simdaemon.h"

namespace {

using namespace std::chrono_literals;

// Settings for a case: a log in the folder, then the case's own lines.
std::string settingsWith(const std::string& lines) { return "Logfile=korax.log\n" + lines; }

// ---- SIGTERM ends the daemon wherever it is -------------------------------------------------------------

struct TermCase {
    const char* name;
    const char* settings;
    const char* script;
    const char* readyFile;  ///< appears in the folder once the daemon is where the case wants it
};

void PrintTo(const TermCase& c, std::ostream* os) { *os << c.name; }

class SigtermEndsDaemon : public ::testing::TestWithParam<TermCase> {};

TEST_P(SigtermEndsDaemon, AtOnce)
{
    const TermCase& c = GetParam();
    SimDaemon daemon{"korax-hygiene."};
    daemon.write("config.korax", settingsWith(c.settings));
    daemon.write("simboard.script", c.script);
    daemon.start();
    ASSERT_TRUE(daemon.waitFor([&] { return daemon.fileContains(c.readyFile, "\n"); }, 20s))
        << c.readyFile << " never showed; stderr: " << daemon.read("daemon.err");
    daemon.signal(SIGTERM);
    int status = 0;
    // "At once": well within the period and the script, which are both 30 s or more.
    ASSERT_TRUE(daemon.waitExit(&status, 10s)) << "still running 10 s after SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
}

INSTANTIATE_TEST_SUITE_P(
    Hygiene, SigtermEndsDaemon,
    ::testing::Values(TermCase{"SleepingBetweenPasses", "Sleep=30\nTurnOffTime=60\n", "0x03", "simboard.log"},
                      TermCase{"PollingWithoutPause", "Sleep=0\nTurnOffTime=60\n", "0x03 0x01 loop", "simboard.log"},
                      TermCase{"WaitingForShutdownScript",
                               "Sleep=0\nTurnOffTime=0\nShutDownScript=echo started > script.txt; sleep 60\n", "0x02",
                               "script.txt"},
                      TermCase{"BoardNotAnswering", "Sleep=0\nTurnOffTime=60\n", "fail loop", "simboard.log"}),
    [](const ::testing::TestParamInfo<TermCase>& info) { return std::string(info.param.name); });

// ---- Started commands inherit no descriptor of the daemon -----------------------------------------------

struct InheritCase {
    const char* name;
    const char* settings;  ///< starts a command that lists its descriptors into fds.txt
    const char* script;
};

void PrintTo(const InheritCase& c, std::ostream* os) { *os << c.name; }

class StartedCommand : public ::testing::TestWithParam<InheritCase> {};

// Lists the descriptors of a command: "ls -l /proc/self/fd" run by it, into fds.txt.
constexpr const char* ListFds = "ls -l /proc/self/fd > fds.txt";

TEST_P(StartedCommand, InheritsNoDescriptorOfTheDaemon)
{
    const InheritCase& c = GetParam();
    SimDaemon daemon{"korax-hygiene."};
    daemon.write("config.korax", settingsWith(c.settings));
    daemon.write("simboard.script", c.script);
    // The stub init lists what it inherited.
    daemon.writeStub("init", std::string("#!/bin/sh\nexec ") + ListFds + "\n");
    daemon.start();
    ASSERT_TRUE(daemon.waitFor([&] { return daemon.fileContains("fds.txt", " 2 -> "); }, 20s))
        << "the command never listed its descriptors; stderr: " << daemon.read("daemon.err");
    std::this_thread::sleep_for(200ms);  // let ls finish its listing
    const std::vector<std::string> daemonFds = daemon.openDescriptors();
    ASSERT_FALSE(daemonFds.empty());

    // Each line reads "lr-x------ 1 root root 64 <date> N -> target"; 0, 1 and 2 are the daemon's standard
    // streams and fds.txt, and ls holds one more for the folder that it lists.
    std::istringstream listing(daemon.read("fds.txt"));
    std::string line;
    std::vector<std::string> leaked;
    while (std::getline(listing, line)) {
        const std::size_t arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        const std::size_t space = line.rfind(' ', arrow - 1);
        const int fd = std::atoi(line.c_str() + space + 1);
        const std::string target = line.substr(arrow + 4);
        if (fd <= 2) continue;
        if (target.rfind("/proc/", 0) == 0 && target.size() > 3 && target.compare(target.size() - 3, 3, "/fd") == 0)
            continue;
        leaked.push_back(std::to_string(fd) + " -> " + target);
    }
    std::string daemonList;
    for (const std::string& fd : daemonFds) daemonList += " [" + fd + "]";
    EXPECT_TRUE(leaked.empty()) << "inherited: " << ::testing::PrintToString(leaked) << "; the daemon holds"
                                << daemonList;
}

INSTANTIATE_TEST_SUITE_P(
    Hygiene, StartedCommand,
    ::testing::Values(InheritCase{"EventCommand", "Sleep=30\nTurnOffTime=60\nPRI_POW=ls -l /proc/self/fd > fds.txt\n",
                                  "0x03"},
                      InheritCase{"ShutdownScript",
                                  "Sleep=30\nTurnOffTime=0\nShutDownScript=ls -l /proc/self/fd > fds.txt\n", "0x02"},
                      InheritCase{"HaltCommand", "Sleep=30\nTurnOffTime=0\n", "0x02"}),
    [](const ::testing::TestParamInfo<InheritCase>& info) { return std::string(info.param.name); });

// ---- No zombies --------------------------------------------------------------------------------------------

// Mains and battery in turn with no pause: an event command on every change and, on battery, the halt
// command (the stub) on every pass.
TEST(StartedCommands, LeaveNoZombies)
{
    SimDaemon daemon{"korax-hygiene."};
    daemon.write("config.korax", settingsWith("Sleep=0\nTurnOffTime=0\n"
                                                  "PRI_POW=echo m >> events.txt\n"
                                                  "SEC_POW=sh -c 'exit 3'; echo b >> events.txt\n"
                                                  "BAT_LOW=./missing-command 2>/dev/null\n"));
    daemon.write("simboard.script", "0x03*20 0x02*5 0x07*3 0x03*20 fail*2 0x06*2 loop");
    daemon.writeStub("init", "#!/bin/sh\nexit 1\n");
    daemon.start();
    ASSERT_TRUE(daemon.waitFor([&] { return daemon.lineCount("events.txt") >= 50; }, 60s))
        << "only " << daemon.lineCount("events.txt") << " commands ran; stderr: " << daemon.read("daemon.err");
    // A child that has just exited may be caught before system() reaps it; more than one is a pile-up.
    int most = 0;
    for (int sample = 0; sample < 20; ++sample) {
        most = std::max(most, daemon.zombieChildren());
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_LE(most, 1) << "zombie children of the daemon";
    EXPECT_TRUE(daemon.running()) << "stderr: " << daemon.read("daemon.err");
}

}  // namespace

// ---- Nothing gets stuck ----------------------------------------------------------------------------------

// A log path that is a named pipe nobody reads (a log reader that has not started yet, or died) must not
// stop the loop: opening it for writing would wait for a reader for ever, and the host would never be shut
// down. The line is lost, with its stderr report, and polling goes on.
TEST(LogWriting, NamedPipeWithoutReaderDoesNotStopTheLoop)
{
    SimDaemon daemon{"korax-hygiene."};
    daemon.write("config.korax", "Logfile=korax.fifo\nSleep=0\nTurnOffTime=60\n");
    daemon.write("simboard.script", "0x03*20 0x01*20 loop");
    ASSERT_EQ(::mkfifo((daemon.dir() + "/korax.fifo").c_str(), 0644), 0);
    daemon.start();
    EXPECT_TRUE(daemon.waitFor([&] { return daemon.lineCount("simboard.log") >= 400; }, 20s))
        << "polling stopped after " << daemon.lineCount("simboard.log") << " transactions";
    EXPECT_TRUE(daemon.fileContains("daemon.err", "lost line: ")) << daemon.read("daemon.err");
    EXPECT_TRUE(daemon.running());
}

// ---- Started with standard streams closed ---------------------------------------------------------------

namespace {

// A daemon started with 0, 1 or 2 closed must not let its board record (or, on a Pi, its bus link) take
// one: its error lines would be written into it. A board that does not answer makes it write one.
class ClosedStreams : public ::testing::TestWithParam<unsigned> {};

TEST_P(ClosedStreams, AreOpenedOnDevNullFirst)
{
    SimDaemon daemon{"korax-hygiene."};
    daemon.write("config.korax", settingsWith("Sleep=0\nTurnOffTime=60\n"));
    daemon.write("simboard.script", "0x03 fail*3 0x03 loop");
    daemon.start(GetParam());
    ASSERT_TRUE(daemon.waitFor([&] { return daemon.lineCount("simboard.log") >= 10; }, 20s))
        << "the daemon did not poll; stderr: " << daemon.read("daemon.err");
    for (const std::string& fd : daemon.openDescriptors()) {
        const int number = std::atoi(fd.c_str());
        if (number > 2) continue;
        if (GetParam() & (1u << number)) {
            EXPECT_EQ(fd, std::to_string(number) + " -> /dev/null");
        } else if (number > 0) {
            EXPECT_NE(fd.find(number == 1 ? "/daemon.out" : "/daemon.err"), std::string::npos) << fd;
        }
    }
    EXPECT_FALSE(daemon.fileContains("simboard.log", "koraxmonitor:")) << daemon.read("simboard.log");
    if (!(GetParam() & 4u)) {
        EXPECT_TRUE(daemon.fileContains("daemon.err", "no answer from the UPS board"));
    }
}

std::string closedName(const ::testing::TestParamInfo<unsigned>& info)
{
    std::string name;
    for (int fd = 0; fd <= 2; ++fd) {
        if (info.param & (1u << fd)) name += (name.empty() ? "Fd" : "AndFd") + std::to_string(fd);
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Hygiene, ClosedStreams, ::testing::Values(1u, 2u, 4u, 7u), closedName);

}  // namespace
