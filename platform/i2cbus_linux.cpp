// SPDX-License-Identifier: MIT
// The board bus of the daemon: Linux i2c-dev.
#include "i2cbus.h"
#include "linuxi2c.h"

extern "C" int wiringPiI2CSetup(int devId) { return linuxI2COpen(devId); }
extern "C" int wiringPiI2CWrite(int fd, int data) { return linuxI2CWriteByte(fd, data); }
extern "C" int wiringPiI2CRead(int fd) { return linuxI2CReadByte(fd); }

const char* i2cBusDevice() { return linuxI2CDevice(); }
