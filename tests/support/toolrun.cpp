// SPDX-License-Identifier: MIT
#include "toolrun.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

[[noreturn]] void execChild(const std::vector<std::string>& argv, const std::string& cwd,
                            const std::vector<std::string>& env)
{
    // Exit code 126 marks a folder that could not be entered and 127 an exec that failed, so a
    // test sees either as the tool's exitCode.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(126);
    // putenv keeps the given pointer rather than a copy; env's strings stay valid here because
    // exec or _exit follows in this process.
    for (const std::string& setting : env) ::putenv(const_cast<char*>(setting.c_str()));
    // An emulator for another architecture, or valgrind, goes in front of the built programs.
    std::vector<std::string> words;
    if (const char* launcher = std::getenv("KORAX_TEST_LAUNCHER")) {
        std::istringstream in(launcher);
        for (std::string word; in >> word;) words.push_back(word);
    }
    // Only a program whose path begins with KORAX_BUILD_DIR gets the launcher's words put before
    // it; system tools run as given.
    const bool launched = !words.empty() && !argv.empty() && argv[0].find(KORAX_BUILD_DIR) == 0;
    std::vector<char*> args;
    if (launched)
        for (std::string& word : words) args.push_back(word.data());
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // execvp looks up the launcher's first word in PATH; without a launcher, argv[0] must already
    // be a path for execv.
    if (launched)
        ::execvp(args[0], args.data());
    else
        ::execv(args[0], args.data());
    _exit(127);
}

int exitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

ToolResult runTool(const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>& env)
{
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        execChild(argv, cwd, env);
    }
    ::close(out[1]);
    ::close(err[1]);
    ToolResult result{-1, "", ""};
    // Both pipes are read in one poll loop, so a child that fills one pipe while the other is
    // still open cannot stall the run.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        // An interrupted poll is retried; any other failure stops reading and goes on to reap the
        // child.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            // A read of 0 (end of output) or an error closes that pipe; the loop ends once both
            // are closed.
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // waitpid comes only after both pipes have ended; a child killed by a signal gives -1.
    result.exitCode = exitCodeOf(status);
    return result;
}

pid_t startProcess(const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>& env,
                   const std::string& outFile, const std::string& errFile)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Opened in the child, so both files are truncated, or made with mode 0644, before exec;
        // if either fails the child ends with 126.
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(126);
        ::dup2(out, 1);
        ::dup2(err, 2);
        execChild(argv, cwd, env);
    }
    // Returns without waiting, and returns -1 if fork failed; the caller reaps the pid.
    return pid;
}

std::string drained(std::FILE* file)
{
    // The writer left the position at the end, so reading starts again from the beginning.
    std::rewind(file);
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text.append(chunk, n);
    std::fclose(file);
    return text;
}

void writeFile(const std::string& path, const std::string& bytes, unsigned mode)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    // Closed before chmod so the mode is set on the finished file, whatever umask gave it when it
    // was created; a chmod failure goes unreported.
    file.close();
    ::chmod(path.c_str(), mode);
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened gives empty text.
    text << file.rdbuf();
    return text.str();
}

bool fileExists(const std::string& path)
{
    struct stat info;
    // lstat makes a link count as existing even when what it points to does not.
    return ::lstat(path.c_str(), &info) == 0;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on after the inserted text, so a to that contains from is not replaced
    // again: "a" to "aa" in "aa" gives "aaaa".
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}
