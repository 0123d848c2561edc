// SPDX-License-Identifier: MIT
#include "trustedfolder.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <vector>

namespace {

int writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

// name and six characters that nobody can foresee: the temporary file beside it, which no one else can plant
// in advance (a file, a folder or a link of the name would make every write fail).
std::string temporaryName(const std::string& name)
{
    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // Early in boot, before the pool is ready: O_EXCL still refuses a name that is taken.
        std::uint64_t seed =
            static_cast<std::uint64_t>(std::time(nullptr)) ^ (static_cast<std::uint64_t>(::getpid()) << 16);
        for (unsigned char& byte : bytes) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            byte = static_cast<unsigned char>(seed >> 56);
        }
    }
    std::string temporary = name + ".";
    for (const unsigned char byte : bytes) temporary += Letters[byte % (sizeof Letters - 1)];
    return temporary;
}

// As the kernel's own limit on links followed in one lookup.
constexpr int MaxLinks = 40;

bool trusted(uid_t owner, uid_t user) { return owner == 0 || owner == user; }

// Pushes the names of way onto the stack, so that its first name is taken first.
void pushWay(std::vector<std::string>& stack, const std::string& way)
{
    // From the end, so that no list of the names is needed besides the stack.
    std::size_t end = way.size();
    while (end > 0) {
        const std::size_t slash = way.rfind('/', end - 1);
        const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
        if (end > begin) stack.emplace_back(way, begin, end - begin);
        if (slash == std::string::npos) break;
        end = slash;
    }
}

// walked as a path to show: "/" for none.
std::string shownPath(const std::string& walked) { return "'" + (walked.empty() ? "/" : walked) + "'"; }

}  // namespace

std::string folderUnsafety(uid_t owner, gid_t group, mode_t mode, uid_t user, bool stickyCounts)
{
    if (!trusted(owner, user)) return "belongs to user " + std::to_string(owner);
    if ((mode & (S_IWGRP | S_IWOTH)) != 0 && stickyCounts && (mode & S_ISVTX) != 0) return "";
    if ((mode & S_IWOTH) != 0) return "may be written by others";
    // Members of the group, root's own group too, are other users.
    if ((mode & S_IWGRP) != 0) return "may be written by group " + std::to_string(group);
    return "";
}

namespace {

// The walk of TrustedFolder: leaves the folder open in fd and what makes the way unsafe in unsafe; returns 0,
// or the OS error that ended the walk (fd is then still open, on the folder reached so far). With steps (a
// survey), keeps what it passes there, may end on any object, whose path it leaves in target, and goes on
// past a link on a way that others may change.
int walkTo(const std::string& folder, uid_t user, int& fd, std::string& unsafe, std::vector<WayStep>* steps = nullptr,
           std::string* target = nullptr)
{
    const bool survey = steps != nullptr;
    const int openMode = survey ? O_PATH : O_RDONLY;
    // Each path once: after a "..", the way is walked again from "/".
    const auto keep = [&](const std::string& path, const struct stat& info, bool inStickyFolder) {
        if (!survey) return;
        for (const WayStep& step : *steps)
            if (step.path == path) return;
        steps->push_back({path, info, inStickyFolder});
    };
    std::string way = folder;
    if (way.empty() || way[0] != '/') {
        char here[PATH_MAX];
        if (!::getcwd(here, sizeof here)) return errno;
        way = std::string(here) + "/" + way;
    }
    std::vector<std::string> pending;  // the names still to walk, the next one last
    pending.reserve(16);
    pushWay(pending, way);
    std::string walked;  // the way that fd is reached by, from "/" ("" for "/" itself)
    walked.reserve(way.size());
    struct stat held;  // the folder that fd holds
    // The folder that fd holds lets others write but is sticky: its next entry must belong to root.
    bool sticky = false;
    int links = 0;

    // To "/", forgetting the way so far: the start of an absolute link and of every "..".
    const auto restart = [&]() -> int {
        if (fd >= 0) ::close(fd);
        fd = ::open("/", openMode | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::fstat(fd, &held) != 0) return errno;
        keep("/", held, false);
        walked.clear();
        sticky = (held.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        // A survey that went on past a link on an unsafe way stays unsafe wherever the link leads.
        if (survey && !unsafe.empty()) return 0;
        unsafe = folderUnsafety(held.st_uid, held.st_gid, held.st_mode, user, true);
        if (!unsafe.empty()) unsafe = "'/' " + unsafe;
        return 0;
    };
    if (const int error = restart()) return error;

    while (!pending.empty()) {
        const std::string name = pending.back();
        pending.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            // Back by name, not by the kernel's "..", which a moved folder would change: the way is walked
            // and judged again from "/".
            walked.resize(walked.empty() ? 0 : walked.rfind('/'));
            const std::string back = walked;
            pushWay(pending, back);
            if (const int error = restart()) return error;
            continue;
        }
        const std::size_t parent = walked.size();
        walked += '/';
        walked += name;
        struct stat entry;
        if (::fstatat(fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        keep(walked, entry, sticky && (held.st_mode & S_ISVTX) != 0);
        if (unsafe.empty() && sticky && !trusted(entry.st_uid, user))
            unsafe = shownPath(walked) + " belongs to user " + std::to_string(entry.st_uid) + " in the sticky folder " +
                     shownPath(walked.substr(0, parent));
        if (S_ISLNK(entry.st_mode)) {
            // Only where nobody but root could have made it or could swap it.
            if (!unsafe.empty() && unsafe.find(" is a link on a way that others may change: ") == std::string::npos) {
                unsafe = shownPath(walked) + " is a link on a way that others may change: " + unsafe;
                if (!survey) return ELOOP;
            }
            if (++links > MaxLinks) return ELOOP;
            char target[PATH_MAX];
            const ssize_t length = ::readlinkat(fd, name.c_str(), target, sizeof target);
            if (length < 0) return errno;
            if (static_cast<std::size_t>(length) >= sizeof target) return ENAMETOOLONG;
            const std::string to(target, static_cast<std::size_t>(length));
            // The link is not a folder of the way: its target takes its place.
            walked.resize(parent);
            pushWay(pending, to);
            if (to[0] == '/')
                if (const int error = restart()) return error;
            continue;
        }
        if (!S_ISDIR(entry.st_mode)) {
            if (!survey || !pending.empty()) return ENOTDIR;
            // The object at the end of a survey, in the folder that fd holds.
            *target = walked;
            return 0;
        }
        const int opened = ::openat(fd, name.c_str(), openMode | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (opened < 0) return errno;
        ::close(fd);
        fd = opened;
        // What is judged is the folder now held, not the name looked at before.
        if (::fstat(fd, &held) != 0) return errno;
        const std::string why = folderUnsafety(held.st_uid, held.st_gid, held.st_mode, user, true);
        if (unsafe.empty() && !why.empty()) unsafe = shownPath(walked) + " " + why;
        sticky = (held.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    }
    // The sticky bit guards what is already in a folder, not the names still to come: the daemon's new
    // files and their temporary names.
    if (unsafe.empty()) {
        const std::string why = folderUnsafety(held.st_uid, held.st_gid, held.st_mode, user, false);
        if (!why.empty()) unsafe = shownPath(walked) + " " + why;
    }
    if (survey) *target = walked.empty() ? "/" : walked;
    return 0;
}

}  // namespace

TrustedFolder::TrustedFolder(const std::string& folder, uid_t user)
{
    Error = walkTo(folder, user, Fd, Unsafe);
    if (Error != 0 && Fd >= 0) {
        ::close(Fd);
        Fd = -1;
    }
}

TrustedFolder TrustedFolder::survey(const std::string& path, uid_t user) { return TrustedFolder(path, user, true); }

TrustedFolder::TrustedFolder(const std::string& path, uid_t user, bool)
{
    Error = walkTo(path, user, Fd, Unsafe, &Steps, &Target);
    if (Error != 0) {
        if (Fd >= 0) ::close(Fd);
        Fd = -1;
        Target.clear();
    }
}

TrustedFolder::~TrustedFolder()
{
    if (Fd >= 0) ::close(Fd);
}

void splitFolderPath(const std::string& path, std::string& folder, std::string& name)
{
    const std::size_t slash = path.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

int replaceFileIn(int folderFd, const std::string& name, const std::string& text)
{
    std::string temporary;
    int fd = -1;
    // A name that is taken, by chance or by someone who guessed it, is never reused: another is drawn.
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        temporary = temporaryName(name);
        fd = ::openat(folderFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    // Read by other users (NUT's driver, koraxctl status as anyone), whatever the daemon's umask.
    int error = ::fchmod(fd, 0644) == 0 ? 0 : errno;
    if (error == 0) error = writeAll(fd, text);
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error == 0 && ::renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) != 0) error = errno;
    if (error != 0) ::unlinkat(folderFd, temporary.c_str(), 0);
    return error;
}
