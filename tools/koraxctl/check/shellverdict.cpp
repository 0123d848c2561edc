// SPDX-License-Identifier: MIT
#include "shellverdict.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace koraxctl {

namespace {

// A shell that reads a line with -n is done in milliseconds; one that takes longer is stopped.
constexpr int VerdictMilliseconds = 10000;

long long nowMilliseconds()
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

// Runs argv with no input and a fixed, small environment, and reads what it writes on standard error.
ShellVerdict verdictOf(const std::vector<std::string>& argv)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {false, false, std::string("no pipe: ") + std::strerror(errno)};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Neither ENV nor BASH_ENV may lead the shell to read a file of its own: the verdict is on the code alone.
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* env[] = {path, nullptr};
    pid_t pid;
    const int spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return {false, false, "'" + argv[0] + "' cannot be started: " + std::strerror(spawned)};
    }
    std::string err;
    const long long deadline = nowMilliseconds() + VerdictMilliseconds;
    bool hung = false;
    for (;;) {
        const long long left = deadline - nowMilliseconds();
        if (left <= 0) {
            hung = true;
            break;
        }
        pollfd watched{pipeFds[0], POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) hung = true;
        if (ready <= 0) break;
        char buffer[4096];
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (err.size() < 64 * 1024) err.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    if (hung) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (hung) return {false, false, "'" + argv[0] + "' gave no verdict within 10 s"};
    const std::string first = err.substr(0, err.find('\n'));
    if (WIFEXITED(status)) return {true, WEXITSTATUS(status) == 0, first};
    return {false, false, "'" + argv[0] + "' ended by signal " + std::to_string(WTERMSIG(status))};
}

}  // namespace

ShellVerdict syntaxOfLine(const std::string& shell, const std::string& code)
{
    return verdictOf({shell, "-n", "-c", code});
}

ShellVerdict syntaxVerdict(const SyntaxQuestion& question) { return verdictOf(question.argv); }

}  // namespace koraxctl
