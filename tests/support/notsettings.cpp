// SPDX-License-Identifier: MIT
#include "notsettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "cconfigreader.h"

namespace {

// Stores what failed with the text of the current errno and returns false, so each maker can end
// in "ok || failed(...)"; it must be reached straight after the failing call, before errno
// changes.
bool failed(std::string& error, const std::string& what)
{
    error = what + ": " + std::strerror(errno);
    return false;
}

bool makeFifo(const std::string& path, std::string& error)
{
    // mkfifo only creates the node; nothing here opens it, so making it never blocks the test.
    return ::mkfifo(path.c_str(), 0644) == 0 || failed(error, "mkfifo " + path);
}

// A device of /dev/null's numbers, made in the folder (root may; a container may forbid it).
bool makeDevice(const std::string& path, std::string& error)
{
    return ::mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0 || failed(error, "mknod " + path);
}

bool makeFolder(const std::string& path, std::string& error)
{
    return ::mkdir(path.c_str(), 0755) == 0 || failed(error, "mkdir " + path);
}

bool makeLinkToFifo(const std::string& path, std::string& error)
{
    // The FIFO is made at path plus ".fifo" and the link at path points to it; if mkfifo fails, no
    // link is tried and error keeps the mkfifo message.
    return makeFifo(path + ".fifo", error) &&
           (::symlink((path + ".fifo").c_str(), path.c_str()) == 0 || failed(error, "symlink " + path));
}

bool makeLinkToZero(const std::string& path, std::string& error)
{
    // The link needs no node of its own; /dev/zero never reaches an end, so a reader that read it
    // to the end would never finish.
    return ::symlink("/dev/zero", path.c_str()) == 0 || failed(error, "symlink " + path);
}

// Good settings, one byte over the bound: none of it may be taken.
bool makeHugeFile(const std::string& path, std::string& error)
{
    std::string bytes = "Sleep=5\nTurnOffTime=60\n";
    // Newlines pad the text to exactly SettingsFileLimit + 1 bytes, so its size is the only thing
    // wrong with it.
    bytes.resize(SettingsFileLimit + 1, '\n');
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return failed(error, "open " + path);
    // A short write counts as a failure too; the descriptor is closed either way before the result
    // is reported.
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return written || failed(error, "write " + path);
}

}  // namespace

const std::vector<NotSettings>& notSettingsFiles()
{
    // Built once, on the first call, and shared by every caller; each row's make points at one of
    // the makers above.
    static const std::vector<NotSettings> rows = {
        {"fifo", "it is a FIFO, not a regular file", makeFifo},
        {"device", "it is a character device, not a regular file", makeDevice},
        {"folder", "it is a folder, not a regular file", makeFolder},
        {"link_to_a_fifo", "it is a FIFO, not a regular file", makeLinkToFifo},
        {"link_to_dev_zero", "it is a character device, not a regular file", makeLinkToZero},
        {"file_over_1_mib", "it is larger than 1 MiB, the most that the daemon reads", makeHugeFile},
    };
    return rows;
}

// GoogleTest finds this overload when it prints a parameter, so a test's output names only the
// row.
void PrintTo(const NotSettings& row, std::ostream* os) { *os << row.name; }
