// SPDX-License-Identifier: MIT
#pragma once

#include <cerrno>

// The board bus: the three I2C calls that the daemon makes. The daemon links the Linux implementation
// (i2cbus_linux.cpp); tests and the demo link the simulated board (sim/simboard.cpp) in its place.
// Failures are negative results; the caller decides what they mean.

extern "C" {
/// Opens a link to the I2C slave at address devId; returns its handle, or -1 with errno set.
int wiringPiI2CSetup(int devId);
/// Sends one byte to the slave; returns the library's result, negative on failure.
int wiringPiI2CWrite(int fd, int data);
/// Receives one byte from the slave; returns it (0 to 255), or a negative result on failure.
int wiringPiI2CRead(int fd);
}

/// The bus device that the latest wiringPiI2CSetup opened or tried, for messages.
const char* i2cBusDevice();

/// The OS error behind a failed bus result: the library hands back -errno, the setup -1 with errno set.
inline int i2cErrorOf(int result) { return result < -1 ? -result : errno; }
