// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include "boardprotocol.h"
#include "cinterpreter.h"
#include "csignal.h"
#include "recordingshell.h"
#include "simboard.h"

// What the board would have reported for a status byte, as the monitor decodes it.
inline CSignal signalOf(int byte)
{
    CSignal signal;
    board::decodeStatus(byte, signal);
    return signal;
}

// Resets the simulated board and the recording shell around each test of the power policy.
class PolicyTest {
protected:
    PolicyTest()
    {
        sim::SimBoard::instance().reset();
        sim::RecordingShell::instance().reset();
    }
    ~PolicyTest() { sim::RecordingShell::instance().reset(); }

    static sim::SimBoard& board() { return sim::SimBoard::instance(); }
    static std::vector<std::string>& commands() { return sim::RecordingShell::instance().commands; }

    /// How many shutdown sequences have put their first byte on the board (or tried to).
    static int shutdownAttempts()
    {
        int count = 0;
        for (const sim::Transaction& t : board().transactions())
            count += t.kind == sim::Transaction::Kind::Write && t.value == 0x10;
        return count;
    }
};
