// SPDX-License-Identifier: MIT
#pragma once

#include <ctime>
#include <string>

#include "haltdecision.h"

// What the running daemon has decided about halting the host, read from the file that it keeps in its runtime
// folder, in words or as JSON.
namespace koraxctl {

/// Where the daemon keeps its decision.
extern const char* const DaemonDecisionFile;

/// What reading the daemon's decision file found.
struct DaemonDecision {
    std::string path;       ///< the file read
    bool read = false;      ///< the file was read and holds a decision
    int error = 0;          ///< the OS error when it could not be read (ENOENT: no daemon keeps one)
    HaltDecision decision;  ///< when read
};

/// Reads the decision file at path.
DaemonDecision readDaemonDecision(const std::string& path);

/// "halt due at 12:47:50, in 3 min 10 s, unless mains returns" and the like, for the moment now; no line feed.
std::string describeDecision(const DaemonDecision& found, std::time_t now);

/// The decision as a JSON value (an object, or null when there is none), for the moment now.
std::string decisionAsJson(const DaemonDecision& found, std::time_t now);

/// "3 min 10 s", "1 h 0 min 5 s", "45 s": whole seconds, for people.
std::string durationText(long long seconds);

}  // namespace koraxctl
