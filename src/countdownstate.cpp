// SPDX-License-Identifier: MIT
#include "countdownstate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cconfigreader.h"
#include "trustedfolder.h"

namespace {

// The three keys of a kept state; text() writes them and parse() looks them up, so both sides use
// these same names.
constexpr const char* BootKey = "Boot";
constexpr const char* LeftKey = "TurnOffTimeLeft";
constexpr const char* CountedKey = "CountedAt";

// True only when the key has a non-empty value that strtod reads to its end: "12.5" gives 12.5,
// while "12.5s" is refused. value may be changed even when false is returned.
bool readNumber(const VarMap& table, const char* key, double& value)
{
    const std::string text = lookupValue(table, key);
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0';
}

}  // namespace

std::string currentBootId()
{
    // At most 63 bytes are read, and trailing line feeds and spaces are dropped. An open or read
    // that fails gives "", which parse() never accepts.
    const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    char id[64];
    const ssize_t got = ::read(fd, id, sizeof id - 1);
    ::close(fd);
    if (got <= 0) return "";
    std::string text(id, static_cast<std::size_t>(got));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string CountdownState::text(double left, double countedAt, const std::string& bootId)
{
    char numbers[96];
    // %.17g lets left read back as the very same double. countedAt keeps milliseconds: 1234.56789
    // is written as "1234.568".
    std::snprintf(numbers, sizeof numbers, "%s=%.17g\n%s=%.3f\n", LeftKey, left, CountedKey, countedAt);
    return std::string(BootKey) + "=" + bootId + "\n" + numbers;
}

bool CountdownState::parse(const std::string& text, const std::string& bootId, Kept& kept)
{
    const VarMap table = CConfigReader::parse(text);
    Kept read;
    // A state of another boot is none: the boot clock it counted on has started again.
    if (bootId.empty() || lookupValue(table, BootKey) != bootId) return false;
    if (!readNumber(table, LeftKey, read.left) || !readNumber(table, CountedKey, read.countedAt)) return false;
    // left may be NaN and is kept as read; only countedAt must be a number, as read() subtracts it
    // from the boot clock.
    if (std::isnan(read.countedAt)) return false;
    read.valid = true;
    // kept is changed only when the whole state is good.
    kept = read;
    return true;
}

void CountdownState::write(double left, double countedAt)
{
    if (Path.empty()) return;
    std::string folderName, name;
    splitFolderPath(Path, folderName, name);
    const TrustedFolder folder(folderName);
    int error = folder.fd() < 0 ? folder.error() : 0;
    std::string why;
    // An unsafe folder is not written to at all; its reason goes into the report instead of an OS
    // error.
    if (error == 0 && !folder.safe()) why = folder.whyUnsafe();
    if (error == 0 && why.empty()) error = replaceFileIn(folder.fd(), name, text(left, countedAt, currentBootId()));
    if (error == 0 && why.empty()) {
        Failing = false;
        return;
    }
    // Only the first failure in a row is reported; any success clears Failing, so the next failure
    // is reported again.
    if (Failing) return;
    Failing = true;
    if (!why.empty())
        std::fprintf(stderr, "koraxmonitor: not keeping the turn-off time in %s: %s; a restart begins it from full\n",
                     Path.c_str(), why.c_str());
    else
        std::fprintf(stderr, "koraxmonitor: cannot keep the turn-off time in %s: %s; a restart begins it from full\n",
                     Path.c_str(), std::strerror(error));
}

void CountdownState::clear()
{
    if (Path.empty()) return;
    // A file that is already gone is no error.
    if (::unlink(Path.c_str()) != 0 && errno != ENOENT)
        std::fprintf(stderr, "koraxmonitor: cannot remove %s: %s\n", Path.c_str(), std::strerror(errno));
}

CountdownState::Kept CountdownState::read() const
{
    Kept kept;
    if (Path.empty()) return kept;
    std::string folderName, name;
    splitFolderPath(Path, folderName, name);
    // Only what nobody but root could have put there is believed: in a safe folder, no link, our own user's.
    const TrustedFolder folder(folderName);
    if (!folder.safe()) return kept;
    const int fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kept;
    struct stat info;
    std::string bytes;
    // Regular, owned by the effective user and under 4096 bytes, so the read is bounded; any
    // failure leaves kept invalid.
    const bool usable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                        info.st_size < 4096 && readAll(fd, bytes);
    ::close(fd);
    if (usable) parse(bytes, currentBootId(), kept);
    return kept;
}
