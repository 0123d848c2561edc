#include "cmonitor.h"

#include <cstdio>
#include <cstring>

#include "i2cbus.h"

namespace {
constexpr int BoardAddress = 0x18;
constexpr int StatusRequest = 0x00;
constexpr int PrimaryPowerBit = 0x01;
constexpr int SecondaryPowerBit = 0x02;
constexpr int BatteryLowBit = 0x04;
}  // namespace

CMonitor::CMonitor() : USVHandle(-1), PollFailing(false) { initSetupWiringPi(); }

void CMonitor::initSetupWiringPi() { USVHandle = wiringPiI2CSetup(BoardAddress); }

void CMonitor::updateState()
{
    // The daemon may start before the bus driver is loaded: keep trying to open the link.
    if (USVHandle < 0) {
        initSetupWiringPi();
        if (USVHandle < 0) {
            reportFailure("cannot open", i2cErrorOf(USVHandle));
            return;
        }
    }
    wiringPiI2CWrite(USVHandle, StatusRequest);
    const int USVState = wiringPiI2CRead(USVHandle);
    // A failed read is not a status: decoded, -1 would read as mains present and cancel the countdown.
    if (USVState < 0) {
        reportFailure("no answer from", i2cErrorOf(USVState));
        return;
    }
    reportRecovery();
    State.setPRI_POW((USVState & PrimaryPowerBit) != 0);
    State.setSEC_POW((USVState & SecondaryPowerBit) != 0);
    State.setBAT_LOW((USVState & BatteryLowBit) != 0);
    State.generateMessage();
}

CSignal CMonitor::getState() const { return State; }

void CMonitor::reportFailure(const char* what, int error)
{
    if (PollFailing) return;
    PollFailing = true;
    std::fprintf(stderr, "koraxmonitor: %s the UPS board at 0x%02x on %s: %s; keeping the last status\n", what,
                 BoardAddress, i2cBusDevice(), std::strerror(error));
}

void CMonitor::reportRecovery()
{
    if (!PollFailing) return;
    PollFailing = false;
    std::fprintf(stderr, "koraxmonitor: the UPS board at 0x%02x on %s answers again\n", BoardAddress, i2cBusDevice());
}
