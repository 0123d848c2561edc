// SPDX-License-Identifier: MIT
#pragma once

#include "csignal.h"

// The UPS board's side of the bus: its address, the bytes exchanged with it, and what its status byte means.
namespace board {

constexpr int Address = 0x18;        ///< 7-bit I2C slave address
constexpr int StatusRequest = 0x00;  ///< written before each status read
constexpr int PrimaryPowerBit = 0x01;
constexpr int SecondaryPowerBit = 0x02;
constexpr int BatteryLowBit = 0x04;
constexpr int ShutdownFirstByte = 0x10;  ///< the shutdown announcement: this byte, then the next
constexpr int ShutdownSecondByte = 0x14;

/// Decodes a status byte (0 to 255, never a failed read) into record: its three conditions and their
/// message. The one decoding, used by the monitor and by koraxctl. The record is filled in place, so that
/// the monitor's message keeps its buffer from one poll to the next.
inline void decodeStatus(int status, CSignal& record)
{
    record.setPRI_POW((status & PrimaryPowerBit) != 0);
    record.setSEC_POW((status & SecondaryPowerBit) != 0);
    record.setBAT_LOW((status & BatteryLowBit) != 0);
    record.generateMessage();
}

}  // namespace board
