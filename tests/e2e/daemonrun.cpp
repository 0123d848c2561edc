// SPDX-License-Identifier: MIT
#include "daemonrun.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

// The commands that could halt the host; the constructor writes a stub for each into stubs/, which
// start() puts first on PATH.
const char* const HostStoppers[] = {"init", "telinit", "shutdown", "poweroff", "halt", "reboot", "systemctl"};

// Runs command through the shell and returns its standard output without trailing newlines; when
// popen fails the result is empty.
std::string outputOf(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

DaemonRun::DaemonRun()
{
    ::mkdir(path("stubs").c_str(), 0755);
    for (const char* name : HostStoppers) {
        const std::string stub = path("stubs/") + name;
        // Each stub appends its own name and its arguments, such as "init 0", to stubs.log, whose
        // path is single-quoted for the shell.
        write("stubs/" + std::string(name),
              "#!/bin/sh\necho \"" + std::string(name) + " $*\" >> '" + path("stubs.log") + "'\n");
        ::chmod(stub.c_str(), 0755);
    }
}

DaemonRun::~DaemonRun()
{
    stop();
    if (std::getenv("KORAX_KEEP_TEST_DIRS")) Folder.keep();
}

void DaemonRun::write(const std::string& name, const std::string& bytes) const
{
    // Writing to name.tmp and renaming it over name means the daemon reads either the old file or
    // the whole new one, never a half-written one.
    const std::string tmp = path(name + ".tmp");
    std::ofstream(tmp, std::ios::binary) << bytes;
    std::rename(tmp.c_str(), path(name).c_str());
}

std::string DaemonRun::read(const std::string& name) const
{
    // A missing file reads as an empty string.
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> DaemonRun::lines(const std::string& name) const
{
    std::vector<std::string> result;
    std::istringstream in(read(name));
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

void DaemonRun::start()
{
    const char* inherited = std::getenv("PATH");
    const std::string searchPath = path("stubs") + ":" + (inherited ? inherited : "/usr/bin:/bin");
    // The tests run as root: make sure that "init 0" can only ever reach the stub.
    const std::string found = outputOf("PATH='" + searchPath + "' /bin/sh -c 'command -v init'");
    // ASSERT_EQ returns from start() on failure, so no fork happens unless the stub init is found
    // first.
    ASSERT_EQ(found, path("stubs/init")) << "PATH does not find the stub init first; not starting the daemon";

    std::vector<std::string> words;
    if (const char* launcher = std::getenv("KORAX_TEST_LAUNCHER")) {
        std::istringstream in(launcher);
        // The launcher is split on whitespace only, with no shell quoting.
        for (std::string word; in >> word;) words.push_back(word);
    }
    words.push_back(KORAX_SIM_DAEMON);

    Pid = ::fork();
    ASSERT_GE(Pid, 0) << "fork failed";
    if (Pid == 0) {
        ::setpgid(0, 0);
        // Exit codes 126 and 127 follow the shell's convention for a command that cannot run or
        // cannot be found.
        if (::chdir(dir().c_str()) != 0) ::_exit(126);
        ::setenv("PATH", searchPath.c_str(), 1);
        const int out = ::open("daemon.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open("daemon.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::setpgid(Pid, Pid);
    Group = Pid;
}

bool DaemonRun::waitFor(const std::function<bool()>& condition, double seconds) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The condition is tested at least once, even when seconds is zero.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool DaemonRun::running()
{
    if (Pid <= 0) return false;
    int status = 0;
    // Reaping with WNOHANG keeps the wait status; after that Pid is -1 and later calls return
    // false at once.
    if (::waitpid(Pid, &status, WNOHANG) == Pid) {
        WaitStatus = status;
        Pid = -1;
        return false;
    }
    return true;
}

void DaemonRun::stop()
{
    if (Group <= 0) return;
    ::kill(-Group, SIGTERM);
    // Up to 250 checks 20 ms apart, about 5 s, for SIGTERM to end the daemon before SIGKILL.
    for (int i = 0; i < 250 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (Pid > 0) {
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, &WaitStatus, 0);
        Pid = -1;
    }
    // Commands started in the background may outlive the daemon in its group.
    ::kill(-Group, SIGKILL);
    Group = -1;
}

int DaemonRun::reads() const
{
    int count = 0;
    for (const std::string& line : boardLog()) count += line.rfind("read", 0) == 0;
    return count;
}

// 20 is the length of "HH:MM:SS YYYY-MM-DD ": 8, a space, 10, a space. Shorter lines come back
// whole.
std::string afterStamp(const std::string& line) { return line.size() >= 20 ? line.substr(20) : line; }

bool hasStamp(const std::string& line)
{
    // regex_match must cover the whole line; the trailing ".*" accepts any rest, even an empty
    // one.
    static const std::regex stamp(R"(\d\d:\d\d:\d\d \d{4}-\d\d-\d\d .*)");
    return std::regex_match(line, stamp);
}
