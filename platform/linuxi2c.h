// SPDX-License-Identifier: MIT
#pragma once

// The Linux i2c-dev transactions behind the board bus, under names of their own, so that a tool can poll
// the real board while its classes are linked against a stand-in.

/// Opens /dev/i2c-1 (or /dev/i2c-0 when there is no bus 1), close-on-exec, and selects the slave at
/// address; returns the handle, or -1 with errno set, having closed what it opened.
int linuxI2COpen(int address);
/// One write-byte transaction; 0, or -errno.
int linuxI2CWriteByte(int fd, int data);
/// One read-byte transaction; the byte, or -errno.
int linuxI2CReadByte(int fd);
/// The device that the latest linuxI2COpen opened or tried.
const char* linuxI2CDevice();
