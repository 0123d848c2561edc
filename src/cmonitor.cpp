// SPDX-License-Identifier: MIT
#include "cmonitor.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "boardprotocol.h"
#include "i2cbus.h"
#include "shell.h"

CMonitor::CMonitor() : USVHandle(-1), PollFailing(false), Answered(false) { initSetupWiringPi(); }

void CMonitor::setBoardLostCommand(std::string command) { BoardLostCommand = std::move(command); }
void CMonitor::setBoardBackCommand(std::string command) { BoardBackCommand = std::move(command); }

void CMonitor::initSetupWiringPi() { USVHandle = wiringPiI2CSetup(board::Address); }

void CMonitor::updateState()
{
    Answered = false;
    // The daemon may start before the bus driver is loaded: keep trying to open the link.
    if (USVHandle < 0) {
        initSetupWiringPi();
        if (USVHandle < 0) {
            reportFailure("cannot open", i2cErrorOf(USVHandle));
            return;
        }
    }
    wiringPiI2CWrite(USVHandle, board::StatusRequest);
    const int USVState = wiringPiI2CRead(USVHandle);
    // A failed read is not a status: decoded, -1 would read as mains present and cancel the countdown.
    if (USVState < 0) {
        reportFailure("no answer from", i2cErrorOf(USVState));
        return;
    }
    Answered = true;
    reportRecovery();
    board::decodeStatus(USVState, State);
}

CSignal CMonitor::getState() const { return State; }

void CMonitor::reportFailure(const char* what, int error)
{
    if (PollFailing) return;
    PollFailing = true;
    std::fprintf(stderr, "koraxmonitor: %s the UPS board at 0x%02x on %s: %s; keeping the last status\n", what,
                 board::Address, i2cBusDevice(), std::strerror(error));
    startCommand(BoardLostCommand);
}

void CMonitor::reportRecovery()
{
    if (!PollFailing) return;
    PollFailing = false;
    std::fprintf(stderr, "koraxmonitor: the UPS board at 0x%02x on %s answers again\n", board::Address, i2cBusDevice());
    startCommand(BoardBackCommand);
}

void CMonitor::startCommand(const std::string& command)
{
    // As the interpreter starts its event commands: the shell puts it in the background and returns at once.
    if (!command.empty()) runShell(command + " &");
}
