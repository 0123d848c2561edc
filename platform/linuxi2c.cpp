// SPDX-License-Identifier: MIT
// Linux i2c-dev through libi2c.
#include "linuxi2c.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

extern "C" {
#include <i2c/smbus.h>
#include <linux/i2c-dev.h>
}

namespace {
// The Raspberry Pi's header bus; the first boards and most other hosts only have bus 0.
constexpr const char* PrimaryBus = "/dev/i2c-1";
constexpr const char* FallbackBus = "/dev/i2c-0";

const char* LastDevice = PrimaryBus;
}  // namespace

int linuxI2COpen(int address)
{
    const char* device = PrimaryBus;
    // Close-on-exec: the commands the daemon starts must not inherit the bus.
    int fd = ::open(device, O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(FallbackBus, O_RDWR | O_CLOEXEC);
        // With neither device present, name the one a Pi user expects to see.
        if (fd >= 0 || errno != ENOENT)
            device = FallbackBus;
        else
            errno = ENOENT;
    }
    LastDevice = device;
    if (fd < 0) return -1;
    if (::ioctl(fd, I2C_SLAVE, address) < 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int linuxI2CWriteByte(int fd, int data) { return i2c_smbus_write_byte(fd, static_cast<std::uint8_t>(data)); }

int linuxI2CReadByte(int fd) { return i2c_smbus_read_byte(fd); }

const char* linuxI2CDevice() { return LastDevice; }
