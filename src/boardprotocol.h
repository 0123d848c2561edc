// SPDX-License-Identifier: MIT
#pragma once

// The UPS board's side of the bus: its address and the bytes exchanged with it.
namespace board {

constexpr int Address = 0x18;        ///< 7-bit I2C slave address
constexpr int StatusRequest = 0x00;  ///< written before each status read
constexpr int PrimaryPowerBit = 0x01;
constexpr int SecondaryPowerBit = 0x02;
constexpr int BatteryLowBit = 0x04;
constexpr int ShutdownFirstByte = 0x10;  ///< the shutdown announcement: this byte, then the next
constexpr int ShutdownSecondByte = 0x14;

}  // namespace board
