// SPDX-License-Identifier: MIT
#pragma once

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

/// The logs named, or, when none is, the settings' Logfile and its rotated files. The host is asked for its
/// boots only when every log read is its own.
HistoryInput historyInput(const std::string& Logfile, const std::vector<std::string>& named, HostRecords& host);

/// Reads input's files into history, in order, and ends the stream (asking the host whether the daemon runs
/// when the log is its own).
void readHistory(const HistoryInput& input, HostRecords& host, OutageHistory& history);

}  // namespace koraxctl
