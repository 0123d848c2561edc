// SPDX-License-Identifier: MIT
// koraxctl simulate --replay: the outages that history finds, replayed through the daemon's own pass with
// other settings, and the sum held against the settings in force.
#include "replayreport.h"

#include <algorithm>
#include <cstring>

#include "cconfigreader.h"
#include "historyinput.h"
#include "historyreport.h"
#include "localclock.h"
#include "outagehistory.h"
#include "settingscheck.h"
#include "settingskeys.h"

namespace koraxctl {

namespace {

constexpr const char* DefaultSettingsFile = "/etc/koraxmonitor/config.korax";
constexpr int Unreadable = 3;
constexpr int LostOutages = 2;  // some of the log could not be read: its outages are missing

// The daemon's table of path, read by its own reader; false, with why, when the file cannot be read.
bool readTable(const std::string& path, VarMap& table, std::string& why)
{
    // By the daemon's rule: a FIFO, a device, a folder or a huge file is no settings, and is not waited on.
    const SettingsFileBytes file = readSettingsBytes(path);
    if (file.outcome != SettingsFileBytes::Outcome::Read) {
        why = file.why;
        return false;
    }
    table = CConfigReader::parse(file.bytes);
    return true;
}

std::string plural(std::size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

bool ReplayArguments::asked(const std::vector<std::string>& args)
{
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (arg == "--replay") return true;
    }
    return false;
}

bool ReplayArguments::parse(const std::vector<std::string>& args, std::string& error)
{
    current = DefaultSettingsFile;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--replay") {
            continue;
        } else if (arg == "--settings" || arg == "--current") {
            if (i + 1 == args.size()) {
                error = arg + " needs a FILE";
                return false;
            }
            (arg == "--settings" ? settings : current) = args[++i];
        } else if (arg == "--log") {
            lines = true;
        } else if (arg == "--") {
            logs.insert(logs.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg + " with --replay";
            return false;
        } else {
            logs.push_back(arg);
        }
    }
    return true;
}

std::string replayEnding(const ReplayedOutage& row)
{
    const long long low = row.outage.batteryLowAfter;
    switch (row.ended) {
        case ReplayEnd::Halt: {
            std::string text = "halt at " + shownDuration(row.haltAfter);
            if (low < 0)
                text += row.outage.ended == Ending::Mains ? ", mains came back at " + shownDuration(row.outage.seconds)
                                                          : ", battery low not seen";
            else if (row.haltAfter < low)
                text += ", " + shownDuration(low - row.haltAfter) + " before battery low";
            else if (row.haltAfter == low)
                text += ", on the pass that saw battery low";
            else
                text += ", " + shownDuration(row.haltAfter - low) + " AFTER battery low";
            return text;
        }
        case ReplayEnd::MainsFirst:
            return "mains back first";
        case ReplayEnd::LogEnds:
            return "no halt in the " + shownDuration(row.outage.seconds) + " the log tells of";
        case ReplayEnd::NotReplayed:
            break;
    }
    return "not replayed: Sleep gives no pause, the virtual clock would stand still";
}

std::string replaySum(const ReplayTally& tally)
{
    std::string text = std::to_string(tally.haltsAfterBatteryLow) + " of " +
                       plural(tally.outages, "outage halts", "outages halt") + " after battery low";
    if (tally.haltsAtBatteryLow > 0)
        text += " (" + std::to_string(tally.haltsAtBatteryLow) + " on the pass that saw it)";
    if (tally.latestAfterBatteryLow > 0) text += " (at most " + shownDuration(tally.latestAfterBatteryLow) + " after)";
    text += ", " + std::to_string(tally.haltsBeforeBatteryLow) + " before it";
    if (tally.haltsOutlastedByMains > 0)
        text += "; " + std::to_string(tally.haltsOutlastedByMains) + " of the " + plural(tally.halts, "halt", "halts") +
                " in outages that ended on mains";
    text += "; " + std::to_string(tally.mainsFirst) + " mains back first";
    if (tally.logEnds > 0) text += "; " + std::to_string(tally.logEnds) + " with no halt before the log ends";
    if (tally.notReplayed > 0) text += "; " + std::to_string(tally.notReplayed) + " not replayed";
    return text;
}

int runReplay(const ReplayArguments& arguments, HostRecords& host, std::FILE* out, std::FILE* err)
{
    VarMap current, replayed;
    std::string why;
    const bool currentRead = readTable(arguments.current, current, why);
    if (!currentRead) {
        // The settings in force name the log and give the sum to hold the others against.
        if (arguments.settings.empty() || arguments.logs.empty()) {
            std::fprintf(err, "koraxctl: cannot read the settings %s: %s\n", arguments.current.c_str(), why.c_str());
            return Unreadable;
        }
        std::fprintf(err, "koraxctl: cannot read the settings in force %s: %s; no sum to hold against\n",
                     arguments.current.c_str(), why.c_str());
    }
    const std::string replayedPath = arguments.settings.empty() ? arguments.current : arguments.settings;
    if (!arguments.settings.empty() && !readTable(arguments.settings, replayed, why)) {
        std::fprintf(err, "koraxctl: cannot read the settings %s: %s\n", arguments.settings.c_str(), why.c_str());
        return Unreadable;
    }
    if (arguments.settings.empty()) replayed = current;
    const std::string Logfile = currentRead ? lookupValue(current, settingsKey("Logfile")) : std::string();
    if (arguments.logs.empty() && Logfile.empty()) {
        std::fprintf(err, "koraxctl: %s sets no Logfile: name the log to read\n", arguments.current.c_str());
        return Unreadable;
    }

    // The outages as history finds them: the same files, the same reader, the same endings.
    const HistoryInput input = historyInput(Logfile, arguments.logs, host);
    OutageHistory history(input.hostOwn ? &input.boots : nullptr, -1);
    // The endings are held against the settings in force, as history holds them: a Pi that died on battery
    // is no outage that mains ended.
    if (currentRead) history.setCountdown(historySettings(arguments.current, current).countdown());
    readHistory(input, host, history);
    if (!reportLogProblems(history, err)) return Unreadable;
    const OutageList& outages = history.outages();

    const Replay replay = replayOutages(replayed, outages, arguments.lines);
    std::fprintf(out, "replaying %s with %s: Sleep %s, TurnOffTime %s; each run begins with %s on mains\n",
                 plural(outages.size(), "outage", "outages").c_str(), replayedPath.c_str(),
                 lookupValue(replayed, settingsKey("Sleep")).c_str(), lookupValue(replayed, settingsKey("TurnOffTime")).c_str(),
                 shownDuration(replay.lead).c_str());
    if (!outages.empty())
        std::fprintf(out, "  %-25s  %-14s  %-17s  %-9s  %s\n", "start", "on battery", "battery low after", "ended",
                     "with these settings");
    for (const ReplayedOutage& row : replay.outages) {
        const Outage& o = row.outage;
        std::fprintf(out, "  %-25s  %-14s  %-17s  %-9s  %s\n", LocalClock::shown(o.start).c_str(),
                     shownDuration(o.seconds).c_str(),
                     o.batteryLowAfter < 0 ? "-" : shownDuration(o.batteryLowAfter).c_str(), endingName(o.ended),
                     replayEnding(row).c_str());
        if (!arguments.lines) continue;
        // The lines the daemon would write from the outage's start to the end of its replay.
        const ReplayRun& run = replay.runs[row.run];
        const long long from = static_cast<long long>(o.start - run.start);
        // The pass that sees mains back comes within a pause of it.
        const long long to = row.ended == ReplayEnd::Halt ? from + row.haltAfter
                             : o.ended == Ending::Mains   ? from + o.seconds + replay.pause - 1
                                                          : from + o.seconds;
        for (const auto& [at, text] : run.logLines)
            if (at >= from && at <= to)
                std::fprintf(out, "      %s  log \"%s\"\n", LocalClock::shown(run.start + at).c_str(),
                             showInvisible(text).c_str());
    }
    const ReplayTally tally = tallyOf(replay);
    std::fprintf(out, "with %s: %s\n", replayedPath.c_str(), replaySum(tally).c_str());
    if (!arguments.settings.empty() && currentRead)
        std::fprintf(out, "with the current settings (%s): %s\n", arguments.current.c_str(),
                     replaySum(tallyOf(replayOutages(current, outages, false))).c_str());
    // A file cut short or not read at all: the outages in what was lost are not replayed, and the sum is not
    // that of the log (a cut .gz can leave "0 of 0 outages").
    std::size_t lost = 0;
    for (const LogFileSummary& file : history.files()) lost += !file.whole;
    if (lost > 0)
        std::fprintf(out, "the log was not read whole: %zu of its %s in part or not at all, and the outages in what "
                          "was not read are not replayed\n",
                     lost, plural(history.files().size(), "file", "files").c_str());
    std::fflush(out);
    if (lost > 0) return LostOutages;
    return tally.haltsAfterBatteryLow > 0 ? 1 : 0;
}

}  // namespace koraxctl
