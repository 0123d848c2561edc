// SPDX-License-Identifier: MIT
#include "clogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "trustedfolder.h"

namespace {

// Opens FileName for one append; the descriptor, or -1 with the OS error in error.
int openLog(const std::string& FileName, int& error)
{
    // Non-blocking: a named pipe that nobody reads would hold open() (or a full one write()) for ever, and
    // the loop with it. The line is then lost with its report instead; a regular file is not affected.
    int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK;
    const std::size_t slash = FileName.rfind('/');
    const std::string name = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
    // Judged on every line, as the file is opened for every line; lines are written only on a change.
    const TrustedFolder folder(slash == std::string::npos ? "." : slash == 0 ? "/" : FileName.substr(0, slash));
    if (folder.fd() < 0) {
        // A link on a way that others may change is refused as the last one is below.
        error = folder.error();
        return -1;
    }
    // Where another user could plant a link (to /etc/passwd, or to a new file in a root-only folder), no
    // link is followed at the end; the kernel's protected_symlinks covers sticky folders only. A link that
    // only root could have made is followed.
    if (!folder.safe()) flags |= O_NOFOLLOW;
    const int fd = ::openat(folder.fd(), name.c_str(), flags, 0644);
    error = fd < 0 ? errno : 0;
    return fd;
}

// Writes the whole line in one append, so that a line is never split by another writer.
// Returns 0, or the OS error.
int appendLine(const std::string& FileName, const std::string& line)
{
    int error = 0;
    const int fd = openLog(FileName, error);
    if (fd < 0) return error;
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t written = ::write(fd, line.data() + done, line.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    return error;
}

}  // namespace

CLogger::CLogger() = default;

void CLogger::writeLog(std::string message, std::string FileName)
{
    // An empty Logfile setting means "no log".
    if (FileName.empty()) return;
    message += '\n';
    const int error = appendLine(FileName, message);
    if (error == 0) return;
    // The line would otherwise be lost in silence: the journal keeps it instead.
    message.pop_back();
    const char* hint = error == ELOOP ? " (no link is followed where another user could have made it)" : "";
    std::fprintf(stderr, "koraxmonitor: cannot write log file %s: %s%s; lost line: %s\n", FileName.c_str(),
                 std::strerror(error), hint, message.c_str());
}

std::string CLogger::getActTime()
{
    char buffer[30];
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    if (!local || std::strftime(buffer, sizeof buffer, "%T %F ", local) == 0) buffer[0] = '\0';
    return buffer;
}

std::string CLogger::getSignalInfo(const CSignal& signal)
{
    // The record's own text form, built afresh: the caller's message may be stale.
    CSignal current(signal);
    current.generateMessage();
    return current.getMessage();
}

void CLogger::signalToLog(const CSignal& signal, std::string LogFileName)
{
    writeLog(getActTime() + getSignalInfo(signal), std::move(LogFileName));
}

void CLogger::makeDatedEntry(std::string msg, std::string LF) { writeLog(getActTime() + " " + msg, std::move(LF)); }

void CLogger::setConfigFile(std::string FileName) { ConfigFileName = std::move(FileName); }
void CLogger::setLogFile(std::string FileName) { LogFile = std::move(FileName); }
std::string CLogger::getLogFile() { return LogFile; }
