// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "csignal.h"

/// Polls the UPS board's status byte over its own I2C link and keeps the latest good status.
class CMonitor {
public:
    /// Opens the link to the board at once.
    CMonitor();

    /// USVHandle = a new link to the board at 0x18.
    void initSetupWiringPi();

    /// One status poll: write 0x00, read the status byte, decode it into State. A failed poll keeps the
    /// previous State; a monitor without a link opens it again first.
    void updateState();

    /// The board has not answered since BOARD_LOST was started (the latest poll failed).
    bool boardLost() const { return PollFailing; }

    /// A copy of the latest good status (no condition present before the first one).
    CSignal getState() const;
    /// Whether the latest updateState() got an answer from the board (false before the first).
    bool answered() const { return Answered; }

    /// The command started, with " &" appended, once when the board stops answering (the BOARD_LOST
    /// setting); empty: none.
    void setBoardLostCommand(std::string command);
    /// The command started, with " &" appended, once when it answers again (BOARD_BACK); empty: none.
    void setBoardBackCommand(std::string command);

private:
    // One line on standard error when the board stops answering, one when it answers again.
    void reportFailure(const char* what, int error);
    void reportRecovery();
    // Hands command with " &" appended to the shell, unless it is empty.
    void startCommand(const std::string& command);

    int USVHandle;
    CSignal State;
    bool PollFailing;  ///< the latest poll failed, and that was reported
    bool Answered;     ///< the latest poll got a status byte
    std::string BoardLostCommand;
    std::string BoardBackCommand;
};
