// SPDX-License-Identifier: MIT
#include "nutstatusfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "trustedfolder.h"

namespace {

// Texts by index: bit 0 battery low, bit 1 on battery, bit 2 shutting down.
const char* const Statuses[] = {"OL", "OL LB", "OB", "OB LB", "FSD OL", "FSD OL LB", "FSD OB", "FSD OB LB"};

// What dummy-ups needs: the device's kind and names (copied only when the driver starts) and the status.
constexpr const char* Header =
    "device.type: ups\n"
    "device.mfr: KORAX\n"
    "device.model: UPS board at I2C 0x18\n"
    "ups.mfr: KORAX\n"
    "ups.model: UPS board at I2C 0x18\n"
    "ups.status: ";

// Removes name from the folder held as folderFd; 0, ENOENT when there was none, or the OS error.
int removeIn(int folderFd, const std::string& name) { return ::unlinkat(folderFd, name.c_str(), 0) == 0 ? 0 : errno; }

}  // namespace

const char* nutStatus(const CSignal& state, bool shuttingDown)
{
    if (!state.getPRI_POW() && !state.getSEC_POW()) return nullptr;
    const int index = (state.getBAT_LOW() ? 1 : 0) | (state.getPRI_POW() ? 0 : 2) | (shuttingDown ? 4 : 0);
    return Statuses[index];
}

NutStatusFile::NutStatusFile()
    : Published(nullptr), Written(false), Failing(false), Withdrawn(false), Pending(false), Updates(0)
{
}

void NutStatusFile::setPath(std::string path)
{
    Path = std::move(path);
    const std::size_t slash = Path.rfind('/');
    Folder = slash == std::string::npos ? "." : slash == 0 ? "/" : Path.substr(0, slash);
    Name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    Published = nullptr;
    Written = false;
    Failing = false;
    Withdrawn = false;
    settle();
}

void NutStatusFile::publish(const CSignal& state, bool shuttingDown)
{
    if (Path.empty()) return;
    Withdrawn = false;
    show(nutStatus(state, shuttingDown));
    settle();
}

void NutStatusFile::withdraw()
{
    if (Path.empty()) return;
    const bool served = Published != nullptr;
    show(nullptr);
    // Said once, when the file is first gone; a removal that failed has been reported as such.
    const bool said = Withdrawn || Failing;
    Withdrawn = true;
    settle();
    if (said) return;
    if (served)
        std::fprintf(
            stderr,
            "koraxmonitor: removed NUT status file %s while the UPS board does not answer, so that NUT reports the "
            "UPS as not connected rather than its last status\n",
            Path.c_str());
}

void NutStatusFile::show(const char* status)
{
    // The texts are static, so comparing the pointers compares the statuses.
    if (Written && !Failing && status == Published) return;
    // Judged afresh on every update, which are rare: a folder may be changed while the daemon runs.
    const TrustedFolder folder(Folder);
    int error = folder.fd() < 0 ? folder.error() : 0;
    if (error == 0 && !folder.safe()) error = EPERM;
    if (error == 0) error = update(folder.fd(), status);
    if (error == 0) {
        if (Failing) std::fprintf(stderr, "koraxmonitor: NUT status file %s is up to date again\n", Path.c_str());
        Failing = false;
        Written = true;
        Published = status;
        ++Updates;
        return;
    }
    // NUT serves whatever the file says as fresh: no file is the truth, an old status is not.
    // (For a removal that failed, that was the update itself.)
    const bool removeNow = status || !folder.safe();
    const int removal = folder.fd() < 0 ? folder.error() : removeNow ? removeIn(folder.fd(), Name) : error;
    if (removal == 0 || removal == ENOENT) Published = nullptr;
    // Reported once; the next passes try again, since NUT would otherwise serve a stale status.
    if (!Failing) reportFailure(status, error, folder.whyUnsafe(), removal);
    Failing = true;
}

void NutStatusFile::reportFailure(const char* status, int error, const std::string& unsafe, int removal) const
{
    if (!unsafe.empty())
        std::fprintf(stderr,
                     "koraxmonitor: will not write NUT status file %s: %s; keep it in a folder that only root can "
                     "change, such as /run/koraxmonitor\n",
                     Path.c_str(), unsafe.c_str());
    else
        std::fprintf(stderr, "koraxmonitor: cannot %s NUT status file %s: %s; trying again at the next pass\n",
                     status ? "write" : "remove", Path.c_str(), std::strerror(error));
    if (removal == ENOENT || (!status && unsafe.empty())) return;
    if (removal == 0)
        std::fprintf(stderr,
                     "koraxmonitor: removed NUT status file %s instead, so that NUT reports the UPS as not "
                     "connected rather than an old status\n",
                     Path.c_str());
    else
        std::fprintf(stderr,
                     "koraxmonitor: cannot remove NUT status file %s either: %s; NUT may go on serving an old "
                     "status\n",
                     Path.c_str(), std::strerror(removal));
}

int NutStatusFile::update(int folderFd, const char* status)
{
    if (!status) {
        const int error = removeIn(folderFd, Name);
        return error == ENOENT ? 0 : error;
    }
    std::string text = Header;
    text += status;
    text += '\n';
    return replaceFileIn(folderFd, Name, text);
}
