// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "historyjson.h"
#include "historysettings.h"
#include "historysvg.h"
#include "historytext.h"
#include "historywords.h"
#include "hostrecords.h"
#include "outagehistory.h"
#include "settingscheck.h"

// koraxctl history: its findings and the command; the text, the JSON and the picture have files of their own.
namespace koraxctl {

/// The findings against the settings: every host-down outage is an error; a TurnOffTime longer than the
/// shortest time to battery low seen, a Sleep that makes the halt come more than a period after
/// TurnOffTime, and a shutdown with no outage under way are warnings or errors as they say.
std::vector<Finding> historyFindings(const OutageHistory& history, const HistorySettings& settings);

/// What history was asked.
struct HistoryArguments {
    bool json = false;
    std::string svgPath;  ///< the picture's file, "" for none
    std::string settingsPath = "/etc/koraxmonitor/config.korax";
    bool settingsGiven = false;     ///< --settings named them: that they cannot be read is said
    std::time_t since = -1;         ///< only the outages from then on; -1 for all
    std::vector<std::string> logs;  ///< the logs named; none for the settings' Logfile and its rotated files

    /// Reads args; false, with the message of the usage error in error.
    bool parse(const std::vector<std::string>& args, std::string& error);
};

/// koraxctl history ARGS: 0 no findings, 1 warnings, 2 errors, 3 no log could be read, 64 usage. host is
/// asked only when the log read is the host's own (the Logfile of the settings and its rotated files).
int runHistory(const std::vector<std::string>& args, HostRecords& host, std::FILE* out, std::FILE* err);

}  // namespace koraxctl
