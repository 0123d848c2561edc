// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

/// One object that a walk of TrustedFolder passed: "/", each folder, each symbolic link and, for a walk to any
/// object, the object at the end.
struct WayStep {
    std::string path;     ///< free of links but for its last name, which may be one
    struct stat info;     ///< of the object itself (of a link, not of its target)
    bool inStickyFolder;  ///< the folder that holds it has the sticky bit and lets its group or others write
};

/// A folder that the daemon writes in, opened by a walk from "/" that follows no link another user could
/// change, and the judgement whether anyone but root (and the daemon's own user) could change what it holds.
///
/// A folder counts as safe when it belongs to root or to the daemon's user and neither its group nor others
/// may write it, and every folder above it counts too. Above the folder, one that others may write but that
/// has the sticky bit (such as /tmp) counts where the next entry on the way belongs to root or to the
/// daemon's user: there, nobody else may rename or remove that entry. A symbolic link on the way is followed
/// only where it and the folder that holds it are safe; any other link ends the walk.
class TrustedFolder {
public:
    /// Not open.
    TrustedFolder() = default;
    /// Walks to folder (made absolute from the working folder when relative) and judges each step; user is
    /// trusted as root is (the daemon's own user; koraxctl check, which judges for the daemon, passes 0).
    explicit TrustedFolder(const std::string& folder, uid_t user = ::geteuid());
    /// The same walk to path, which may end on an object of any kind, for telling who could change what it
    /// passes (koraxctl check): every step is kept in steps(), and a link on a way that others may change is
    /// followed too (where the walk above ends with ELOOP), so that the rest of the way is told as well.
    /// Folders are held without being read (O_PATH); fd() holds the last folder reached.
    static TrustedFolder survey(const std::string& path, uid_t user);
    ~TrustedFolder();
    TrustedFolder(const TrustedFolder&) = delete;
    TrustedFolder& operator=(const TrustedFolder&) = delete;

    /// The folder, held open (O_DIRECTORY, no link followed on its last step), or -1 when it could not be
    /// reached.
    int fd() const { return Fd; }
    /// The OS error that kept the folder from being reached; 0 when fd() is open.
    int error() const { return Error; }
    /// The folder and every folder on the way to it are safe, as the class says.
    bool safe() const { return Fd >= 0 && Unsafe.empty(); }
    /// What makes the way unsafe ("'/srv/ups' may be written by user 1000"), or "" when nothing does.
    const std::string& whyUnsafe() const { return Unsafe; }
    /// What a survey passed, in the order of the walk, each path once; empty for the walk to a folder.
    const std::vector<WayStep>& steps() const { return Steps; }
    /// The object that a survey reached, its path free of links; "" when the walk ended before it.
    const std::string& target() const { return Target; }

private:
    // The survey's walk; the flag only tells it from the walk to a folder.
    TrustedFolder(const std::string& path, uid_t user, bool survey);

    int Fd = -1;
    int Error = 0;
    std::string Unsafe;
    std::vector<WayStep> Steps;
    std::string Target;
};

/// What keeps a folder with these owner and mode from being safe as TrustedFolder judges it, as "belongs to
/// user 1000" or "may be written by group 27"; "" when nothing does. stickyCounts: a folder that others may
/// write but that has the sticky bit counts as safe (a folder above the one written in). user is trusted as
/// root is.
std::string folderUnsafety(uid_t owner, gid_t group, mode_t mode, uid_t user, bool stickyCounts);

/// The folder of path ("." for a bare name, "/" at the root) and the name in it.
void splitFolderPath(const std::string& path, std::string& folder, std::string& name);

/// Makes name in the folder held as folderFd say text, whole or not at all: through a temporary file beside it
/// (a name nobody can foresee, never one that is taken, no link followed), readable by all, then a rename.
/// 0, or the OS error; the temporary file is gone either way.
int replaceFileIn(int folderFd, const std::string& name, const std::string& text);
