// SPDX-License-Identifier: MIT
#include "historyinput.h"

#include <algorithm>
#include <set>

#include "logfiles.h"

namespace koraxctl {

HistoryInput historyInput(const std::string& Logfile, const std::vector<std::string>& named, HostRecords& host)
{
    HistoryInput input;
    // The host's boots and the daemon tell of the host's own log only.
    const std::vector<std::string> own = !Logfile.empty() ? rotatedLogFiles(Logfile) : std::vector<std::string>();
    std::set<std::string> ownNames(own.begin(), own.end());
    if (!Logfile.empty())
        for (int n = 1; n <= 8; ++n) ownNames.insert(Logfile + "." + std::to_string(n) + (n == 1 ? "" : ".gz"));
    input.hostOwn = named.empty() ||
                    std::all_of(named.begin(), named.end(), [&](const std::string& p) { return ownNames.count(p); });
    input.logs = named.empty() ? own : named;
    if (input.hostOwn) input.boots = host.bootRecords();
    return input;
}

void readHistory(const HistoryInput& input, HostRecords& host, OutageHistory& history)
{
    for (const std::string& path : input.logs) readLogFile(path, history);
    history.finish(input.hostOwn && host.daemonRunning());
}

}  // namespace koraxctl
