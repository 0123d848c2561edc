// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "hostrecords.h"
#include "replay.h"

namespace koraxctl {

/// The arguments of koraxctl simulate --replay, read apart from the rest of simulate's.
struct ReplayArguments {
    std::string settings;           ///< --settings FILE: the settings replayed; "" for the current ones alone
    std::string current;            ///< --current FILE: the settings in force, /etc/koraxmonitor/config.korax
    bool lines = false;             ///< --log: each outage's log lines as the daemon would write them
    std::vector<std::string> logs;  ///< the logs to read; none for the current settings' Logfile and its rotations

    /// Whether args asks for a replay (holds --replay).
    static bool asked(const std::vector<std::string>& args);
    /// Reads args (with --replay among them); false, with a message in error, on a usage error.
    bool parse(const std::vector<std::string>& args, std::string& error);
};

/// One outage's ending with the settings replayed, for people: "halt at 5 min 0 s, 40 s before battery
/// low", "mains back first", "no halt in the 12 min 3 s the log tells of".
std::string replayEnding(const ReplayedOutage& row);

/// The sum of a replay: "0 of 40 outages halt after battery low, 3 halt before it, ...".
std::string replaySum(const ReplayTally& tally);

/// koraxctl simulate --replay: 0 no outage halts after battery low with the settings replayed, 1 some do,
/// 2 a file of the log was read in part or not at all (its outages are missing), 3 no settings or no log
/// could be read, 64 usage.
int runReplay(const ReplayArguments& arguments, HostRecords& host, std::FILE* out, std::FILE* err);

}  // namespace koraxctl
