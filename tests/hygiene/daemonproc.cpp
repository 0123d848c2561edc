// SPDX-License-Identifier: MIT
#include "daemonproc.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef KORAX_SIM_DAEMON
#error "KORAX_SIM_DAEMON must name the built koraxmonitor-sim"
#endif

// Folder is built before this body runs, so bin/ can be made in it; the default init stub appends
// "init ARGS" to init.calls relative to its working directory, which start() makes the folder.
DaemonProc::DaemonProc() : Pid(-1), Reaped(false)
{
    std::filesystem::create_directory(Folder.file("bin"));
    writeStub("init", "#!/bin/sh\necho \"init $*\" >> init.calls\n");
}

DaemonProc::~DaemonProc()
{
    // Pid stays -1 until start() forks successfully, so a DaemonProc that was never started
    // signals nothing here.
    if (Pid > 0) {
        // The daemon and whatever it started are one process group of their own.
        ::kill(-Pid, SIGKILL);
        // Skipped when waitExit() or running() already reaped the daemon, since a second waitpid
        // on that number could wait on an unrelated process.
        if (!Reaped) ::waitpid(Pid, nullptr, 0);
    }
}

void DaemonProc::writeFile(const std::string& name, const std::string& text)
{
    // The temporary stream truncates any existing file and is flushed and closed at the end of the
    // statement.
    std::ofstream(Folder.file(name), std::ios::binary) << text;
}

void DaemonProc::writeStub(const std::string& name, const std::string& text)
{
    // Stubs sit in bin/, which start() puts first on PATH, so a stub shadows any command of the
    // same name.
    const std::string path = Folder.file("bin/" + name);
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), 0755);
}

void DaemonProc::start(unsigned closedStreams)
{
    // Built before fork so the child only has to set it; when PATH is unset the stubs come before
    // "/usr/bin:/bin".
    const std::string path = Folder.file("bin") + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    Pid = ::fork();
    // On failure Pid stays negative, so the destructor kills and waits for nothing.
    if (Pid < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    // The parent returns at once, without waiting for the exec; the daemon may still be setting
    // up.
    if (Pid > 0) return;
    ::setpgid(0, 0);
    // Setup failures exit with 126 and a failed exec with 127, so a wait status tells the two
    // apart; daemon.out and daemon.err are then created inside the folder.
    if (::chdir(Folder.path().c_str()) != 0) ::_exit(126);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open("daemon.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open("daemon.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // Nothing of the test process may reach the daemon: what its commands inherit is then its own doing.
    ::close_range(3, ~0U, 0);
    // Runs after the dup2 calls, so set bits close the standard descriptors; for example
    // closedStreams 5 closes stdin and stderr and leaves stdout on daemon.out.
    for (int fd = 0; fd <= 2; ++fd)
        if (closedStreams & (1u << fd)) ::close(fd);
    ::setenv("PATH", path.c_str(), 1);
    ::execl(KORAX_SIM_DAEMON, KORAX_SIM_DAEMON, static_cast<char*>(nullptr));
    ::_exit(127);
}

void DaemonProc::signal(int sig)
{
    // Once reaped, the number may already belong to another process (pid_max can be as low as 32768).
    if (!Reaped) ::kill(Pid, sig);
}

// Polls with WNOHANG every 10 ms; once the daemon is reaped, Reaped makes signal(), running() and
// the destructor leave the number alone.
bool DaemonProc::waitExit(int* status, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const pid_t done = ::waitpid(Pid, status, WNOHANG);
        if (done == Pid) {
            Reaped = true;
            return true;
        }
        // The deadline is checked only after a poll, so a zero timeout still polls once.
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool DaemonProc::running()
{
    if (Reaped) return false;
    int status = 0;
    if (::waitpid(Pid, &status, WNOHANG) == Pid) Reaped = true;
    return !Reaped;
}

bool DaemonProc::waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        // Gives pred one last try when the deadline passes or the daemon has ended, so a condition
        // met just before exit still counts.
        if (std::chrono::steady_clock::now() >= end || !running()) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string DaemonProc::read(const std::string& name) const
{
    // A missing file gives an empty string, so fileContains() is false and lineCount() is 0.
    std::ifstream in(Folder.file(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool DaemonProc::fileContains(const std::string& name, const std::string& text) const
{
    return read(name).find(text) != std::string::npos;
}

std::size_t DaemonProc::lineCount(const std::string& name) const
{
    const std::string text = read(name);
    std::size_t lines = 0;
    // Counts line feeds only, so a last line without one is not counted: "a\nb" gives 1.
    for (const char ch : text) lines += ch == '\n';
    return lines;
}

std::vector<std::string> DaemonProc::openDescriptors() const
{
    std::vector<std::string> fds;
    const std::string dir = "/proc/" + std::to_string(Pid) + "/fd";
    // Throws std::filesystem::error once the daemon's /proc entry is gone, for example after it
    // was reaped.
    for (const auto& item : std::filesystem::directory_iterator(dir)) {
        std::error_code error;
        // A link that cannot be read is listed with "?" as its target.
        const auto target = std::filesystem::read_symlink(item.path(), error);
        fds.push_back(item.path().filename().string() + " -> " + (error ? "?" : target.string()));
    }
    return fds;
}

int DaemonProc::zombieChildren() const
{
    int zombies = 0;
    for (const auto& item : std::filesystem::directory_iterator("/proc")) {
        const std::string name = item.path().filename().string();
        // Only all-digit names in /proc are processes.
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
        // After the last ')' come the state letter and then the parent pid.
        rest >> state >> parent;
        if (parent == Pid && state == 'Z') ++zombies;
    }
    return zombies;
}
