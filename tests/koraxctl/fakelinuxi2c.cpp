// SPDX-License-Identifier: MIT
#include "fakelinuxi2c.h"

#include <cerrno>
#include <cstdio>

#include "linuxi2c.h"

namespace fakei2c {
namespace {
// Holds the answers from the last set(); before any set() the defaults of Answers apply.
Answers Current;
std::vector<std::string> Calls;

// Formats at most two ints into a 64-byte line, which snprintf truncates if longer.
void record(const char* format, int a, int b = 0)
{
    char line[64];
    std::snprintf(line, sizeof line, format, a, b);
    Calls.push_back(line);
}
}  // namespace

void set(const Answers& answers)
{
    Current = answers;
    Calls.clear();
}

const std::vector<std::string>& calls() { return Calls; }

}  // namespace fakei2c

int linuxI2COpen(int address)
{
    fakei2c::record("open 0x%02x", address);
    // errno is set only for a failed open, as a real failing call would.
    if (fakei2c::Current.open < 0) errno = fakei2c::Current.openErrno;
    return fakei2c::Current.open;
}

int linuxI2CWriteByte(int fd, int data)
{
    fakei2c::record("write %d 0x%02x", fd, data);
    return fakei2c::Current.write;
}

int linuxI2CReadByte(int fd)
{
    fakei2c::record("read %d", fd);
    return fakei2c::Current.read;
}

// The pointer stays valid until the next set() replaces the device string.
const char* linuxI2CDevice() { return fakei2c::Current.device.c_str(); }
