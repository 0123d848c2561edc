// SPDX-License-Identifier: MIT
#include "haltmark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "trustedfolder.h"

namespace {

// Writes all of bytes to fd; 0, or the OS error.
int writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

}  // namespace

double bootClockSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void HaltMark::write(double sentAt, const VarMap& settings) const
{
    if (Path.empty()) return;
    char sent[64];
    // Down to the millisecond, never rounded up: a time read back must not lie after the moment it tells of.
    std::snprintf(sent, sizeof sent, "%.3f", std::floor(sentAt * 1000) / 1000);
    // Values as the daemon read them. One with a quote, a backslash or a line end would read back as
    // something else; only numbers are expected, so such a value is left empty rather than escaped.
    const auto line = [&settings](const char* key) {
        const std::string value = lookupValue(settings, key);
        const bool plain = value.find_first_of("\"\\\r\n") == std::string::npos;
        return std::string(key) + "=" + (plain ? value : std::string()) + "\n";
    };
    const std::string text = std::string(HaltMarkSentAtKey) + "=" + sent + "\n" + line("RestartOnMains") + line("Sleep");

    const int error = writeText(text, false);
    if (error > 0) {
        std::fprintf(stderr, "koraxmonitor: cannot write the halt mark %s: %s; the host powers off as it halts\n",
                     Path.c_str(), std::strerror(error));
    }
}

int HaltMark::amend(const VarMap& note) const
{
    if (Path.empty()) return ENOENT;
    VarMap table = read(Path);
    if (table.empty()) return ENOENT;
    for (const auto& entry : note) table[entry.first] = entry.second;
    std::string text;
    // As write() does: nothing is written that would read back as something else.
    for (const auto& entry : table)
        if ((entry.first + entry.second).find_first_of("\"\\\r\n") == std::string::npos)
            text += entry.first + "=" + entry.second + "\n";
    const int error = writeText(text, true);
    return error < 0 ? EPERM : error;
}

int HaltMark::writeText(const std::string& text, bool durable) const
{
    std::string folderName, name;
    splitFolderPath(Path, folderName, name);
    // The folder on disk (/var/lib/koraxmonitor) is made when first needed; usually it is there (EEXIST).
    // What is there is judged by the walk below.
    (void)::mkdir(folderName.c_str(), 0755);
    const TrustedFolder folder(folderName);
    if (folder.fd() < 0) return folder.error();
    // The last stage acts on this file as root: it is written only where nobody else could have put it.
    if (!folder.safe()) {
        std::fprintf(stderr, "koraxmonitor: not writing the halt mark %s: %s\n", Path.c_str(),
                     folder.whyUnsafe().c_str());
        return -1;
    }
    const std::string temporary = "." + name + ".new";
    const int fd =
        ::openat(folder.fd(), temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    int error = writeAll(fd, text);
    // The last stage writes where systemd-shutdown has made every file system read-only, for one moment, and
    // the power may go at any time: the bytes reach the disk before the name does, and the name before the
    // file system is made read-only again.
    if (error == 0 && durable && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error == 0 && ::renameat(folder.fd(), temporary.c_str(), folder.fd(), name.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlinkat(folder.fd(), temporary.c_str(), 0);
        return error;
    }
    if (durable && ::fsync(folder.fd()) != 0) return errno;
    return 0;
}

void HaltMark::clear() const
{
    if (Path.empty()) return;
    if (::unlink(Path.c_str()) != 0 && errno != ENOENT)
        std::fprintf(stderr, "koraxmonitor: cannot remove the halt mark %s: %s\n", Path.c_str(), std::strerror(errno));
}

bool HaltMark::exists() const
{
    struct stat entry;
    return !Path.empty() && ::lstat(Path.c_str(), &entry) == 0;
}

VarMap HaltMark::read(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    std::string bytes;
    const bool whole = readAll(fd, bytes);
    ::close(fd);
    return whole ? CConfigReader::parse(bytes) : VarMap();
}
