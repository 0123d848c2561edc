// SPDX-License-Identifier: MIT
#include "historyinput.h"

#include <algorithm>
#include <set>

#include "logfiles.h"

namespace koraxctl {

namespace {

// The rotation number of a log's name: 3 for "x.log.3.gz", 1 for "x.log.1", 0 for any other.
int rotationOf(const std::string& path)
{
    // Only a suffix of one to three characters after the last dot counts, judged after any ".gz"
    // is dropped: "x.log.12" gives 12, while "x.log.1234" and a bare "x.log.gz" give 0.
    std::string name = path;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) name.resize(name.size() - 3);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size() || name.size() - dot > 4) return 0;
    int n = 0;
    for (std::size_t i = dot + 1; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

}  // namespace

HistoryInput historyInput(const std::string& Logfile, const std::vector<std::string>& named, HostRecords& host)
{
    HistoryInput input;
    // The host's boots and the daemon tell of the host's own log only.
    const std::vector<std::string> own = !Logfile.empty() ? rotatedLogFiles(Logfile) : std::vector<std::string>();
    // A named file counts as the host's own when its text equals one of these: the names
    // rotatedLogFiles gave, plus Logfile.1 and Logfile.2.gz to Logfile.8.gz whether or not they
    // exist now. The match is of strings, so "./x.log" does not match "x.log".
    std::set<std::string> ownNames(own.begin(), own.end());
    if (!Logfile.empty())
        for (int n = 1; n <= 8; ++n) ownNames.insert(Logfile + "." + std::to_string(n) + (n == 1 ? "" : ".gz"));
    // With no names given the own logs are read, so hostOwn is true even when Logfile is empty and
    // there is nothing to read.
    input.hostOwn = named.empty() ||
                    std::all_of(named.begin(), named.end(), [&](const std::string& p) { return ownNames.count(p); });
    input.logs = named.empty() ? own : named;
    // Oldest first, as logrotate numbers them: Logfile.8.gz before Logfile.2.gz, Logfile.1, then Logfile.
    std::stable_sort(input.logs.begin(), input.logs.end(),
                     [](const std::string& a, const std::string& b) { return rotationOf(a) > rotationOf(b); });
    if (input.hostOwn) input.boots = host.bootRecords();
    return input;
}

void readHistory(const HistoryInput& input, HostRecords& host, OutageHistory& history)
{
    for (const std::string& path : input.logs) readLogFile(path, history);
    // For logs not the host's own, finish gets false and -1 for now, and by the short-circuit the
    // host is not asked at all.
    history.finish(input.hostOwn && host.daemonRunning(), input.hostOwn ? host.now() : -1);
}

bool reportLogProblems(const OutageHistory& history, std::FILE* err)
{
    for (const LogProblem& problem : history.problems()) {
        if (problem.line == 0)
            std::fprintf(err, "%s: %s\n", problem.file.c_str(), problem.text.c_str());
        else
            std::fprintf(err, "%s:%zu: %s\n", problem.file.c_str(), problem.line, problem.text.c_str());
    }
    // Problems beyond those history kept are only counted, and are told here as one line.
    if (history.problemsNotKept() > 0)
        std::fprintf(err, "koraxctl: %zu more problems in the log, not named\n", history.problemsNotKept());
    // Problems alone do not fail the report; only a run in which not one file was read returns
    // false.
    if (!history.anyFileRead()) {
        std::fprintf(err, "koraxctl: no log could be read\n");
        return false;
    }
    return true;
}

}  // namespace koraxctl
