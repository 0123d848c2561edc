// SPDX-License-Identifier: MIT
#include "simdaemon.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "toolrun.h"

#ifndef KORAX_SIM_DAEMON
#error "KORAX_SIM_DAEMON must name the built koraxmonitor-sim"
#endif

namespace {

// Commands that could stop or restart the host; each gets a stub that only logs its call.
const char* const HostStoppers[] = {"init", "telinit", "shutdown", "poweroff", "halt", "reboot", "systemctl"};

}  // namespace

// mkdir's result is ignored; if stubs/ is missing, the stubs are not written and start's check on
// init then fails.
SimDaemon::SimDaemon(const std::string& prefix) : Folder(prefix)
{
    ::mkdir(path("stubs").c_str(), 0755);
    // Each stub appends its name and arguments, such as "init 0", as one line to stubs.log.
    for (const char* name : HostStoppers)
        writeStub(name, "#!/bin/sh\necho \"" + std::string(name) + " $*\" >> '" + path("stubs.log") + "'\n");
}

SimDaemon::~SimDaemon()
{
    // Members are destroyed only after this body, so the group is ended while the folder still
    // exists.
    stop();
    if (std::getenv("KORAX_KEEP_TEST_DIRS")) Folder.keep();
}

void SimDaemon::write(const std::string& name, const std::string& bytes) const
{
    // The new file is written under NAME.tmp, and rename then replaces NAME in one step.
    const std::string tmp = path(name + ".tmp");
    // The temporary stream is closed, and so flushed, at the end of this statement, before the
    // rename.
    std::ofstream(tmp, std::ios::binary) << bytes;
    std::rename(tmp.c_str(), path(name).c_str());
}

void SimDaemon::writeStub(const std::string& name, const std::string& script) const
{
    write("stubs/" + name, script);
    ::chmod(path("stubs/" + name).c_str(), 0755);
}

std::string SimDaemon::read(const std::string& name) const
{
    // A missing file reads as an empty string.
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> SimDaemon::lines(const std::string& name) const
{
    std::vector<std::string> result;
    std::istringstream in(read(name));
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

bool SimDaemon::fileContains(const std::string& name, const std::string& text) const
{
    return read(name).find(text) != std::string::npos;
}

std::size_t SimDaemon::lineCount(const std::string& name) const
{
    const std::string text = read(name);
    std::size_t count = 0;
    // Counts newlines only, so a last line without one is not counted, unlike in lines(): "a\nb"
    // gives 1.
    for (const char ch : text) count += ch == '\n';
    return count;
}

void SimDaemon::start(unsigned closedStreams)
{
    const char* inherited = std::getenv("PATH");
    const std::string searchPath = path("stubs") + ":" + (inherited ? inherited : "/usr/bin:/bin");
    // The tests run as root: make sure that "init 0" can only ever reach the stub.
    std::string found = runTool({"/bin/sh", "-c", "command -v init"}, "", {"PATH=" + searchPath}).out;
    while (!found.empty() && found.back() == '\n') found.pop_back();
    // An ASSERT returns from start when it fails, so no process is forked.
    ASSERT_EQ(found, path("stubs/init")) << "PATH does not find the stub init first; not starting the daemon";

    std::vector<std::string> words;
    if (const char* launcher = std::getenv("KORAX_TEST_LAUNCHER")) {
        std::istringstream in(launcher);
        // The launcher is split on whitespace only; quotes are not honoured.
        for (std::string word; in >> word;) words.push_back(word);
    }
    words.push_back(KORAX_SIM_DAEMON);
    std::vector<char*> argv;
    // argv points into the strings of words, which live until start returns; the forked child has
    // its own copy of them.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    Pid = ::fork();
    ASSERT_GE(Pid, 0) << "fork failed";
    if (Pid == 0) {
        ::setpgid(0, 0);
        // On failure the child calls _exit, so the test process's exit handlers never run in it:
        // 126 means setup failed and 127 that exec failed, as waitStatus then shows.
        if (::chdir(dir().c_str()) != 0) ::_exit(126);
        ::setenv("PATH", searchPath.c_str(), 1);
        const int in = ::open("/dev/null", O_RDONLY);
        // These names are relative, so after chdir the files land in the folder.
        const int out = ::open("daemon.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open("daemon.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // Nothing of the test process may reach the daemon: what its commands inherit is then its own doing.
        ::close_range(3, ~0U, 0);
        // Bit 0 closes stdin, bit 1 stdout, bit 2 stderr: closedStreams 6 closes descriptors 1 and
        // 2 after the dup2 calls, leaving only stdin open.
        for (int fd = 0; fd <= 2; ++fd)
            if (closedStreams & (1u << fd)) ::close(fd);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::setpgid(Pid, Pid);
    // Both parent and child call setpgid, so the group exists whichever of them runs first.
    Group = Pid;
    // Resetting these lets the same object start the daemon again after a stop.
    Reaped = false;
    WaitStatus = -1;
}

bool SimDaemon::waitFor(const std::function<bool()>& condition, std::chrono::duration<double> timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeout);
    // The condition is checked at least once, even when the timeout is zero.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void SimDaemon::signal(int sig) const
{
    // Once reaped, the number may already belong to another process (pid_max can be as low as 32768).
    if (Pid > 0 && !Reaped) ::kill(Pid, sig);
}

bool SimDaemon::running()
{
    if (Pid <= 0 || Reaped) return false;
    int status = 0;
    // WNOHANG returns 0 while the child runs; an error (-1) also leaves it counted as running.
    if (::waitpid(Pid, &status, WNOHANG) == Pid) {
        WaitStatus = status;
        Reaped = true;
    }
    return !Reaped;
}

bool SimDaemon::waitExit(int* status, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // running() has reaped the daemon by now, so WaitStatus holds its status.
    if (status) *status = WaitStatus;
    // False here means that no daemon was ever started.
    return Pid > 0;
}

void SimDaemon::stop()
{
    // Group is -1 before start and after a stop, so a second stop does nothing.
    if (Group <= 0) return;
    if (running()) ::kill(-Group, SIGTERM);
    // Up to 250 checks, 20 ms apart, give the group about 5 seconds to end after SIGTERM.
    for (int i = 0; i < 250 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (running()) {
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, &WaitStatus, 0);
        Reaped = true;
    }
    // Commands started in the background may outlive the daemon in its group.
    ::kill(-Group, SIGKILL);
    Group = -1;
}

int SimDaemon::reads() const
{
    int count = 0;
    // rfind at position 0 tests for a prefix, so only lines that begin with "read" count.
    for (const std::string& line : boardLog()) count += line.rfind("read", 0) == 0;
    return count;
}

std::vector<std::string> SimDaemon::openDescriptors() const
{
    std::vector<std::string> fds;
    const std::string folder = "/proc/" + std::to_string(Pid) + "/fd";
    // Reads the daemon's fd folder under /proc; directory_iterator throws if the process is gone.
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        std::error_code error;
        const auto target = std::filesystem::read_symlink(item.path(), error);
        // An entry whose link cannot be read shows "?" as its target.
        fds.push_back(item.path().filename().string() + " -> " + (error ? "?" : target.string()));
    }
    return fds;
}

int SimDaemon::zombieChildren() const
{
    int zombies = 0;
    for (const auto& item : std::filesystem::directory_iterator("/proc")) {
        const std::string name = item.path().filename().string();
        // Only the numeric entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(item.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so read after the last ')'.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        // After ')' come the state and then the parent's pid: " Z 1234 ..." gives 'Z' and 1234.
        rest >> state >> parent;
        if (parent == Pid && state == 'Z') ++zombies;
    }
    return zombies;
}

// A line shorter than 20 characters is returned whole.
std::string afterStamp(const std::string& line) { return line.size() >= 20 ? line.substr(20) : line; }

bool hasStamp(const std::string& line)
{
    static const std::regex stamp(R"(\d\d:\d\d:\d\d \d{4}-\d\d-\d\d .*)");
    // regex_match must match the whole line, but the trailing ".*" accepts any text after the
    // stamp.
    return std::regex_match(line, stamp);
}
