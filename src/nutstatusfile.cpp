// SPDX-License-Identifier: MIT
#include "nutstatusfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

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

}  // namespace

const char* nutStatus(const CSignal& state, bool shuttingDown)
{
    if (!state.getPRI_POW() && !state.getSEC_POW()) return nullptr;
    const int index = (state.getBAT_LOW() ? 1 : 0) | (state.getPRI_POW() ? 0 : 2) | (shuttingDown ? 4 : 0);
    return Statuses[index];
}

NutStatusFile::NutStatusFile() : Published(nullptr), Written(false), Failing(false), Updates(0) {}

void NutStatusFile::setPath(std::string path)
{
    Path = std::move(path);
    // In the same folder, so that rename() replaces the file in one step.
    TempPath = Path.empty() ? std::string() : Path + ".new";
    Published = nullptr;
    Written = false;
    Failing = false;
}

void NutStatusFile::publish(const CSignal& state, bool shuttingDown)
{
    if (Path.empty()) return;
    const char* status = nutStatus(state, shuttingDown);
    // The texts are static, so comparing the pointers compares the statuses.
    if (Written && !Failing && status == Published) return;
    const int error = update(status);
    if (error != 0) {
        // Reported once; the next passes try again, since NUT would otherwise serve a stale status.
        if (!Failing)
            std::fprintf(stderr, "koraxmonitor: cannot %s NUT status file %s: %s; trying again at the next pass\n",
                         status ? "write" : "remove", Path.c_str(), std::strerror(error));
        Failing = true;
        return;
    }
    if (Failing) std::fprintf(stderr, "koraxmonitor: NUT status file %s is up to date again\n", Path.c_str());
    Failing = false;
    Written = true;
    Published = status;
    ++Updates;
}

int NutStatusFile::update(const char* status)
{
    if (!status) return ::unlink(Path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    // A leftover of an interrupted write, or anything else of that name, is replaced; O_EXCL never follows
    // a symlink planted there.
    if (::unlink(TempPath.c_str()) != 0 && errno != ENOENT) return errno;
    const int fd = ::open(TempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    std::string text = Header;
    text += status;
    text += '\n';
    // NUT's driver reads the file as its own user, whatever the daemon's umask.
    int error = ::fchmod(fd, 0644) == 0 ? 0 : errno;
    if (error == 0) error = writeAll(fd, text);
    if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    if (error == 0 && ::rename(TempPath.c_str(), Path.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(TempPath.c_str());
    return error;
}
