// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "hostrecords.h"
#include "outagehistory.h"

namespace koraxctl {

/// Which files a reading of the log takes, and whether they are the host's own.
struct HistoryInput {
    std::vector<std::string> logs;  ///< oldest first
    bool hostOwn = false;           ///< the settings' Logfile and its rotated files: the host's boots tell of them
    BootRecords boots;              ///< the host's, asked only for its own log
};

/// The logs named, or, when none is, the settings' Logfile and its rotated files, oldest first by their
/// rotation numbers. The host is asked for its boots only when every log read is its own.
HistoryInput historyInput(const std::string& Logfile, const std::vector<std::string>& named, HostRecords& host);

/// Reads input's files into history, in order, and ends the stream (asking the host whether the daemon runs,
/// and the time now for an ongoing outage, when the log is its own). The countdown, sink and observer are
/// history's to be set before.
void readHistory(const HistoryInput& input, HostRecords& host, OutageHistory& history);

/// Writes to err each problem that reading the log met, with its file and line; false when no log file could
/// be read at all (said there too).
bool reportLogProblems(const OutageHistory& history, std::FILE* err);

}  // namespace koraxctl
