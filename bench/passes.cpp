// SPDX-License-Identifier: MIT
// Runs N steady passes of the daemon's loop without the sleep, for callgrind: the instructions of a run of
// N passes minus those of a run of M passes, divided by N - M, are the instructions of one steady pass.
//   korax_passes N [status [nutfile]]   status: the board's byte, 0x03 (on mains) by default; nutfile: share
//                                        the status with NUT through that file
#include <cstdio>
#include <cstdlib>

#include "daemon.h"
#include "recordingshell.h"
#include "simboard.h"
#include "typicalsettings.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PASSES [STATUS [NUTFILE]]\n", argv[0]);
        return 2;
    }
    const long passes = std::strtol(argv[1], nullptr, 10);
    const int status = argc > 2 ? static_cast<int>(std::strtol(argv[2], nullptr, 0)) : 0x03;
    sim::SimBoard& board = sim::SimBoard::instance();
    board.setKeepTransactions(false);
    board.setStatus(status);
    // No log file: the first pass (the one change) writes nothing, so the run touches no file.
    const bool onBattery = !(status & 0x01);
    Daemon daemon;
    // As the daemon keeps it (in the working folder here): written on the first pass, never on a steady one.
    daemon.setDecisionFile("decision");
    daemon.start(bench::typicalSettings("", onBattery ? "4000000000" : "120", argc > 3 ? argv[3] : ""));
    for (long i = 0; i < passes; ++i) daemon.pass();
    return 0;
}
