// SPDX-License-Identifier: MIT
#include "clogger.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// The log file whose last line was cut short (a full disk), so that the next line begins with a line feed
// instead of being glued to the fragment. Kept for the process, not the logger: the interpreter writes its
// dated entry through a logger of its own.
struct CutLine {
    bool cut = false;
    dev_t device = 0;
    ino_t inode = 0;
};
CutLine lastCut;

// Writes the whole line in one append, so that a line is never split by another writer; after a cut, a line
// feed first. Returns 0, or the OS error; written: the bytes of line that reached the file.
int appendLine(const std::string& FileName, const std::string& line, std::size_t& written)
{
    written = 0;
    int error = 0;
    const int fd = openLog(FileName, error);
    if (fd < 0) return error;
    struct stat info;
    // Only after a cut, so a line costs nothing more otherwise. A file rotated since, or emptied, ends in no
    // fragment.
    const bool mend = lastCut.cut && ::fstat(fd, &info) == 0 && info.st_dev == lastCut.device &&
                      info.st_ino == lastCut.inode && info.st_size > 0;
    const std::string text = mend ? "\n" + line : line;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(wrote);
    }
    const std::size_t lead = mend ? 1 : 0;
    written = done > lead ? done - lead : 0;
    // A line feed that reached the file ends the old fragment; what came after it may be a new one.
    if (done >= lead) lastCut.cut = false;
    if (written > 0 && written < line.size() && ::fstat(fd, &info) == 0)
        lastCut = CutLine{true, info.st_dev, info.st_ino};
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
    std::size_t written = 0;
    const int error = appendLine(FileName, message, written);
    if (error == 0) return;
    // The line would otherwise be lost in silence: the journal keeps it instead.
    message.pop_back();
    const char* hint = error == ELOOP ? " (no link is followed where another user could have made it)" : "";
    char cut[96] = "";
    if (written > 0)
        std::snprintf(cut, sizeof cut, " (cut after %zu of its %zu bytes; the next line starts on a line of its own)",
                      written, message.size() + 1);
    std::fprintf(stderr, "koraxmonitor: cannot write log file %s: %s%s%s; lost line: %s\n", FileName.c_str(),
                 std::strerror(error), hint, cut, message.c_str());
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
