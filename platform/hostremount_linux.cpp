// SPDX-License-Identifier: MIT
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "hostremount.h"

namespace {

// The mount point of the file system that holds folder: the highest folder on the way up from it that is
// still on the same device. 0, or the OS error.
int mountPointOf(const std::string& folder, std::string& point)
{
    char real[PATH_MAX];
    if (!::realpath(folder.c_str(), real)) return errno;
    point = real;
    struct stat here;
    if (::stat(point.c_str(), &here) != 0) return errno;
    while (point != "/") {
        const std::size_t slash = point.rfind('/');
        const std::string parent = slash == 0 ? "/" : point.substr(0, slash);
        struct stat above;
        if (::stat(parent.c_str(), &above) != 0) return errno;
        if (above.st_dev != here.st_dev) break;
        point = parent;
    }
    return 0;
}

// A remount sets every per-mount flag anew: those that the file system has now are passed on, so that only
// read-only changes.
unsigned long keptFlags(unsigned long statFlags)
{
    unsigned long flags = 0;
    if (statFlags & ST_NOSUID) flags |= MS_NOSUID;
    if (statFlags & ST_NODEV) flags |= MS_NODEV;
    if (statFlags & ST_NOEXEC) flags |= MS_NOEXEC;
    if (statFlags & ST_SYNCHRONOUS) flags |= MS_SYNCHRONOUS;
    if (statFlags & ST_NOATIME) flags |= MS_NOATIME;
    if (statFlags & ST_NODIRATIME) flags |= MS_NODIRATIME;
    if (statFlags & ST_RELATIME) flags |= MS_RELATIME;
    return flags;
}

int remount(const std::string& folder, bool readOnly, bool& changed)
{
    changed = false;
    struct statvfs fs;
    if (::statvfs(folder.c_str(), &fs) != 0) return errno;
    if (((fs.f_flag & ST_RDONLY) != 0) == readOnly) return 0;
    std::string point;
    if (const int error = mountPointOf(folder, point)) return error;
    const unsigned long flags = MS_REMOUNT | keptFlags(fs.f_flag) | (readOnly ? MS_RDONLY : 0);
    if (::mount(nullptr, point.c_str(), nullptr, flags, nullptr) != 0) return errno;
    changed = true;
    return 0;
}

}  // namespace

int remountWritable(const std::string& folder, bool& remounted) { return remount(folder, false, remounted); }

int remountReadOnly(const std::string& folder)
{
    bool changed = false;
    return remount(folder, true, changed);
}
