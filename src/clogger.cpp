// SPDX-License-Identifier: MIT
#include "clogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

namespace {

// Writes the whole line in one append, so that a line is never split by another writer.
// Returns 0, or the OS error.
int appendLine(const std::string& FileName, const std::string& line)
{
    // Non-blocking: a named pipe that nobody reads would hold open() (or a full one write()) for ever, and
    // the loop with it. The line is then lost with its report instead; a regular file is not affected.
    const int fd = ::open(FileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return errno;
    int error = 0;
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
    std::fprintf(stderr, "koraxmonitor: cannot write log file %s: %s; lost line: %s\n", FileName.c_str(),
                 std::strerror(error), message.c_str());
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
