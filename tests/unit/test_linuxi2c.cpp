// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "i2cbus.h"
#include "linuxi2c.h"

namespace {

bool exists(const char* path) { return ::access(path, F_OK) == 0; }

TEST(LinuxBus, WithoutAnyBusDeviceFailsNamingTheHeaderBus)
{
    // Skipped where either bus node exists, since the checks below need the open to fail with
    // ENOENT.
    if (exists("/dev/i2c-0") || exists("/dev/i2c-1")) GTEST_SKIP() << "this host has an I2C bus";
    errno = 0;
    EXPECT_EQ(linuxI2COpen(0x18), -1);
    EXPECT_EQ(errno, ENOENT);
    // After that failure the reported device is still /dev/i2c-1, not /dev/i2c-0.
    EXPECT_STREQ(linuxI2CDevice(), "/dev/i2c-1");
}

TEST(LinuxBus, TransactionsOnABadHandleReturnTheNegatedError)
{
    const int written = linuxI2CWriteByte(-1, 0x00);
    EXPECT_LT(written, 0);
    const int read = linuxI2CReadByte(-1);
    EXPECT_LT(read, 0);
    // A failed read is a negative value; i2cErrorOf turns it back into the errno, here EBADF for
    // handle -1.
    EXPECT_EQ(i2cErrorOf(read), EBADF);
}

TEST(LinuxBus, TransactionsOnAFileThatIsNoBusFail)
{
    // /dev/null opens read-write, but it is no I2C adapter, so both transactions must fail.
    const int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_LT(linuxI2CReadByte(fd), 0);
    EXPECT_LT(linuxI2CWriteByte(fd, 0x10), 0);
    ::close(fd);
}

}  // namespace
