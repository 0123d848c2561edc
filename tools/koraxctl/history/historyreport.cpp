// SPDX-License-Identifier: MIT
// koraxctl history: what the outages in the daemon's log say of the settings, and the command that reads
// them; its text, JSON and picture are written in files of their own.
#include "historyreport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include "battery.h"
#include "historyinput.h"
#include "localclock.h"
#include "logfiles.h"
#include "trustedfolder.h"

namespace koraxctl {

namespace {

// Returned by usage() for a command line that cannot be parsed.
constexpr int UsageError = 64;
// Returned by runHistory when there is no log to read, none could be read, or the picture could
// not be written.
constexpr int Unreadable = 3;

// The next-line time is appended only when nextLineAfter is known (0 or more); every other kind,
// PastCountdown included, gives an empty string, as historyFindings words that case itself.
std::string proofOf(const Outage& o)
{
    const std::string next =
        o.nextLineAfter >= 0 ? "; the daemon's next line came " + shownDuration(o.nextLineAfter) + " after mains failed"
                             : std::string();
    switch (o.proof) {
        case Evidence::Boot:
            return "the host's boot records show a boot before the daemon's next line" + next;
        case Evidence::NulBytes:
            return "NUL bytes follow its last line, the mark of a power cut" + next;
        case Evidence::CutLine:
            return "a line cut short follows its last line, the mark of a power cut" + next;
        default:
            return "";
    }
}

// One explanation per evidence kind of why a begun shutdown is judged not to have halted; other
// kinds give an empty string.
std::string haltFailure(const Outage& o)
{
    switch (o.haltFailed) {
        case Evidence::MainsWithoutBoot:
            return "mains came back at " + LocalClock::shown(o.mainsBack) + " with no boot in between";
        case Evidence::PassesOnBattery:
            return "the daemon went on passing on battery more than " + std::to_string(HaltGrace) +
                   " s after the entry";
        case Evidence::RestartWithoutBoot:
            return "the daemon started again with no boot in between";
        default:
            return "";
    }
}

// Why a halt came sooner than the countdown allows, where the log shows no battery low that the settings
// given act on.
std::string soonerWhy(const Outage& o, const HistorySettings& settings)
{
    // Picks the explanation by order: a battery low logged at or before the halt, say 120 s
    // against a halt at 150 s, gives the first text; batteryLowAfter -1, or a battery low after
    // the halt, gives the unlogged one.
    if (o.batteryLowAfter >= 0 && o.batteryLowAfter <= o.haltAfter)
        return "battery low came " + shownDuration(o.batteryLowAfter) +
               " after mains failed, and no LowBatteryTurnOffTime is set in " + settings.path +
               ": the settings were other";
    return "no battery low is in the log: the battery low that caused it went unlogged, as in logs of older "
           "versions, or the settings were other";
}

}  // namespace

std::vector<Finding> historyFindings(const OutageHistory& history, const HistorySettings& settings)
{
    std::vector<Finding> findings;
    // Each finding is built with 0 as its first field.
    const auto add = [&](Severity severity, const std::string& text) { findings.push_back({0, severity, text}); };
    // inForce names only the TurnOffTime, for texts led by the outage's own numbers; given adds
    // Sleep and the caveat about today's settings, for texts that compare a past halt with them.
    const std::string inForce = settings.read
                                    ? "TurnOffTime " + shownSeconds(settings.TurnOffTime) + " in " + settings.path
                                    : "no settings read";
    // The log does not record the settings: those given stand in for those in force then.
    const std::string given = settings.read ? "TurnOffTime " + shownSeconds(settings.TurnOffTime) + " and Sleep " +
                                                  shownFigure(settings.SleepTime) + " in " + settings.path +
                                                  " (today's settings: the log does not record those in force "
                                                  "then, and an earlier TurnOffTime may have been longer)"
                                            : std::string();
    // Without settings this warning and the log-only findings still come; the checks against
    // TurnOffTime and Sleep stop at the early return below.
    if (!settings.read)
        add(Severity::Warning, "no settings read (" + settings.path + (settings.why.empty() ? "" : ": ") +
                                   settings.why + "): nothing was judged against TurnOffTime and Sleep");
    // Each file read in part or not at all gets a warning, since the outages it held may be
    // missing or cut.
    for (const LogFileSummary& file : history.files())
        if (!file.whole)
            add(Severity::Warning, file.path + (file.read ? " was read only in part" : " could not be read") +
                                       ": the outages it held are missing or cut");
    // One flagged outage can yield several findings, because the checks below are independent
    // except for the first-pass and Sooner pair.
    for (const Outage& outage : history.flagged()) {
        const std::string of = "the outage of " + LocalClock::shown(outage.start);
        if (outage.ended == Ending::HostDown) {
            std::string text = of + " lasted " + shownLength(outage) +
                               " and ended with the host down and no shutdown entry (" + proofOf(outage) +
                               "): the battery ran out, the power was cut or the host was stopped by hand, and the "
                               "log cannot tell which (" +
                               inForce + ")";
            // Each daemon start began the countdown anew, so the time to the halt ran from
            // countFrom, not from mains failing.
            if (outage.restarts > 0)
                text += "; the daemon started again " + std::to_string(outage.restarts) +
                        " times in it, the latest at " + LocalClock::shown(outage.countFrom) +
                        ", and each start began the countdown anew";
            // The suggestion uses this outage's own time to battery low when it was logged;
            // otherwise no figure is offered.
            if (outage.batteryLowAfter >= 0)
                text += "; if the battery ran out, set TurnOffTime below the " +
                        std::to_string(outage.batteryLowAfter) + " s from mains failing to battery low";
            else
                text += "; the log cannot tell how long the battery lasted";
            add(Severity::Error, text);
        }
        // The countdown's bound is floored before it is shown, so 305.7 shows as 305.
        if (outage.proof == Evidence::PastCountdown) {
            std::string text = of + " lasted " + shownLength(outage) +
                               " to the daemon's last line in it, and mains was next seen " +
                               shownDuration(outage.nextLineAfter) + " after it failed with no shutdown entry";
            if (outage.restarts > 0)
                text += " (counting from the daemon's restart at " + LocalClock::shown(outage.countFrom) + ")";
            text += ": with " + given + " the daemon begins the shutdown within " +
                    shownFigure(std::floor(history.countdown().bound())) +
                    " s of the start of its count, so it was not counting down to the end: the host went down "
                    "(an empty battery, a power cut) or the daemon was stopped, and the log cannot tell which";
            if (outage.batteryLowAfter >= 0)
                text += "; battery low came " + std::to_string(outage.batteryLowAfter) + " s after mains failed";
            add(Severity::Error, text);
        }
        // A glitchAfter of 0 or more marks a battery low that cleared while the host was still on
        // battery.
        if (outage.glitchAfter >= 0)
            add(Severity::Warning, "battery low " + shownDuration(outage.glitchAfter) + " into " + of +
                                       " cleared " + shownDuration(outage.glitchSeconds) +
                                       " later, on battery: a glitch of the board, left out of the shortest time to "
                                       "battery low and of the suggestions");
        if (outage.haltFailed != Evidence::None)
            add(Severity::Error, "the shutdown in " + of + " began " + shownDuration(outage.haltAfter) +
                                     " after mains failed, and the halt did not happen: " + haltFailure(outage) +
                                     "; see what ShutDownScript does, or that halting works on this host");
        // After a restart, haltAfter is counted from mains failing and reflects the restarted
        // count instead of TurnOffTime, which this warning says.
        if (outage.restarts > 0 && outage.haltAfter >= 0)
            add(Severity::Warning, "the daemon restarted at " + LocalClock::shown(outage.countFrom) + " in " + of +
                                       ": the halt came " + std::to_string(outage.haltAfter) +
                                       " s after mains failed, not TurnOffTime (" + inForce +
                                       "); each start begins the countdown anew");
        // Battery low or the time held after flicker explain a halt on the first pass: no fault to hunt for.
        const bool explained = outage.cause == HaltCause::BatteryLow || outage.cause == HaltCause::Held;
        // A first-pass halt with no restart and no battery-low or Held cause is an Error only when
        // the settings read have TurnOffTime 0 or less, otherwise a Warning; a Sooner cause then
        // only adds its reason, and the else keeps one outage from being reported twice.
        if (outage.ended == Ending::Shutdown && outage.haltAfter == 0 && outage.restarts == 0 && !explained)
            add(settings.read && settings.TurnOffTime <= 0 ? Severity::Error : Severity::Warning,
                "the shutdown began at " + LocalClock::shown(outage.start) +
                    " on the first pass on battery: a TurnOffTime of 0 or less halts the host on the first pass (" +
                    inForce + ")" + (outage.cause == HaltCause::Sooner ? "; " + soonerWhy(outage, settings) : ""));
        else if (outage.cause == HaltCause::Sooner)
            add(Severity::Warning, "the shutdown in " + of + " began " + shownDuration(outage.haltAfter) +
                                       " after mains failed" +
                                       (outage.restarts > 0 ? " (" + std::to_string(outage.restarts) +
                                                                  " restarts of the daemon in it)"
                                                            : std::string()) +
                                       ", sooner than " + given + " allow: " + soonerWhy(outage, settings));
    }
    // Shutdowns with no outage under way are judged as first-pass halts, under the same
    // TurnOffTime rule.
    for (const std::time_t time : history.shutdownsOutsideOutages())
        add(settings.read && settings.TurnOffTime <= 0 ? Severity::Error : Severity::Warning,
            "the shutdown began at " + LocalClock::shown(time) +
                " with no outage under way: a TurnOffTime of 0 or less halts the host on the first pass (" + inForce +
                ")");
    // Everything below compares against the settings, so nothing more is found when they could not
    // be read.
    if (!settings.read) return findings;
    const HistoryTotals& totals = history.totals();
    // Battery low cuts the time left to LowBatteryTurnOffTime: at or below TurnOffTime, the halt never
    // waits for TurnOffTime on a low battery.
    const bool lowCuts = settings.countdown().lowBatterySet() &&
                         settings.LowBatteryTurnOffTime <= settings.TurnOffTime;
    if (const std::optional<Outage>& shortest = totals.shortestToBatteryLow) {
        // With TurnOffTime 600 against a shortest logged 420 s to battery low, the halt would
        // start on a low battery, so a warning is given unless lowCuts.
        if (settings.TurnOffTime > static_cast<double>(shortest->batteryLowAfter) && !lowCuts)
            add(Severity::Warning, "TurnOffTime " + shownSeconds(settings.TurnOffTime) + " is longer than the " +
                                       std::to_string(shortest->batteryLowAfter) +
                                       " s from the start of the outage of " + LocalClock::shown(shortest->start) +
                                       " to battery low, the shortest seen: the halt would begin on a low battery; "
                                       "set TurnOffTime below " +
                                       std::to_string(shortest->batteryLowAfter) + " s");
    }
    // The first pass on battery comes up to a period after mains fails and counts once; the pass that finds
    // the time at or below 0 runs the sequence, one period after the count that brought it there.
    if (settings.pause > 0 && settings.SleepTime > 0 && settings.TurnOffTime > 0 &&
        std::isfinite(settings.TurnOffTime) && std::isfinite(settings.SleepTime)) {
        // For example, TurnOffTime 100, SleepTime 30 and pause 30 give passes = ceil(100 / 30) = 4
        // and latest = (4 + 1) * 30 = 150, which is 50 s past TurnOffTime and more than the 30 s
        // period, so the warning suggests 90 or 120.
        const double passes = std::ceil(settings.TurnOffTime / settings.SleepTime);
        const double latest = (passes + 1) * settings.pause;
        if (latest - settings.TurnOffTime > settings.pause)
            add(Severity::Warning,
                "Sleep " + shownFigure(settings.SleepTime) + " counts TurnOffTime " +
                    shownSeconds(settings.TurnOffTime) + " down in " + shownFigure(passes) +
                    " passes: the halt begins up to " + shownSeconds(latest) + " after mains fails, " +
                    shownSeconds(latest - settings.TurnOffTime) +
                    " past TurnOffTime, more than one period; make TurnOffTime a multiple of Sleep (" +
                    shownFigure((passes - 1) * settings.SleepTime) + " or " + shownFigure(passes * settings.SleepTime) +
                    ") or Sleep shorter");
    }
    return findings;
}

namespace {

// Prints the message with the usage line and returns UsageError.
int usage(std::FILE* err, const std::string& message)
{
    std::fprintf(err,
                 "koraxctl: history: %s\nusage: koraxctl history [--json] [--svg FILE] [--settings FILE] "
                 "[--since DATE] [LOGFILE...]\n",
                 message.c_str());
    return UsageError;
}

// "YYYY-MM-DD", with " HH:MM[:SS]" or "THH:MM[:SS]" after it, in local time.
bool parseSince(const std::string& text, std::time_t& since)
{
    LogStamp stamp;
    char sep = 0;
    char tail = 0;
    // tail catches any character after the seconds, which makes n 8 and rejects the text; n 3 is a
    // date alone, and n 6 or 7 is a time without or with seconds after a space or T.
    const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c", &stamp.year, &stamp.month, &stamp.day, &sep,
                              &stamp.hour, &stamp.minute, &stamp.second, &tail);
    if (!(n == 3 || ((n == 6 || n == 7) && (sep == ' ' || sep == 'T')))) return false;
    if (n == 6) stamp.second = 0;
    // %4d and %2d also accept fewer digits, so the exact length of 10, 16 or 19 characters
    // enforces the zero-padded shape.
    if (text.size() != (n == 3 ? 10u : n == 6 ? 16u : 19u)) return false;
    char line[32];
    // The parts are rewritten in the log's own stamp layout, 20 characters with the trailing
    // space, so parseLogLine judges them as it would a log line; anything it does not read as a
    // state line is refused.
    std::snprintf(line, sizeof line, "%02d:%02d:%02d %04d-%02d-%02d ", stamp.hour, stamp.minute, stamp.second,
                  stamp.year, stamp.month, stamp.day);
    const LogLine parsed = parseLogLine(line, 20);
    if (parsed.kind != LogLine::Kind::State) return false;
    LocalClock clock;
    // A local time that the clock says does not exist is refused rather than moved.
    const LocalClock::Reading reading = clock.toTime(parsed.stamp, -1);
    if (!reading.exists) return false;
    since = reading.time;
    return true;
}

// Writes bytes to path through its folder held open and judged as the daemon judges the folders it writes
// in: as root, a folder that another user could change is refused (a planted link would lead the write
// elsewhere). The bytes go to a new file of a temporary name, opened without following a link, and then
// take the name: a link or a file already at path is replaced, never written through.
bool writeSafely(const std::string& path, const std::string& bytes, std::string& why)
{
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path ending in a slash, or naming . or .., has no file to replace.
    if (name.empty() || name == "." || name == "..") {
        why = "not a file name";
        return false;
    }
    // The folder is . for a bare name and / for a name directly under the root.
    const TrustedFolder folder(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
    if (folder.fd() < 0) {
        why = std::strerror(folder.error());
        return false;
    }
    if (!folder.safe()) {
        why = "refused: " + folder.whyUnsafe() + ", so another user could put a link in the way";
        return false;
    }
    // The temporary name is hidden, sits beside the target and carries the process id; O_EXCL
    // makes the open fail instead of reusing a file already there.
    const std::string temporary = "." + name + ".koraxctl-" + std::to_string(::getpid());
    const int fd = ::openat(folder.fd(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    int error = 0;
    // write may take only part of the bytes or be interrupted, so the loop resumes from done and
    // retries on EINTR.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // A failed close counts only when nothing failed before, so the first error is the one
    // reported.
    if (::close(fd) != 0 && error == 0) error = errno;
    // The rename replaces path in one step, and only when every byte was written and the file
    // closed; otherwise the temporary file is removed and path is left as it was.
    if (error == 0 && ::renameat(folder.fd(), temporary.c_str(), folder.fd(), name.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlinkat(folder.fd(), temporary.c_str(), 0);
        why = std::strerror(error);
        return false;
    }
    return true;
}

}  // namespace

bool HistoryArguments::parse(const std::vector<std::string>& args, std::string& error)
{
    // Options may come in any order, a repeated option keeps its last value, and a lone "-" counts
    // as a log name.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "--svg" || arg == "--settings" || arg == "--since") {
            if (i + 1 == args.size()) {
                error = arg + " needs a value";
                return false;
            }
            const std::string& value = args[++i];
            if (arg == "--svg") {
                svgPath = value;
            } else if (arg == "--settings") {
                settingsPath = value;
                settingsGiven = true;
            } else if (!parseSince(value, since)) {
                error = "--since needs a local date, YYYY-MM-DD or YYYY-MM-DD HH:MM[:SS], not '" + value + "'";
                return false;
            }
        } else if (arg == "--") {
            // After "--" every argument is a log name, even one that starts with a dash.
            logs.insert(logs.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option " + arg;
            return false;
        } else {
            logs.push_back(arg);
        }
    }
    return true;
}

namespace {

// Whether there is a log to read: the logs named, or the Logfile of settings. Says on err what is missing.
bool logToRead(const HistoryArguments& asked, const HistorySettings& settings, const std::string& why, std::FILE* err)
{
    // The settings' failure is told when they were named with --settings or are needed for the
    // Logfile; with logs named and default settings it stays quiet, and the run goes on without
    // the settings findings.
    if (!settings.read && (asked.settingsGiven || asked.logs.empty()))
        std::fprintf(err, "koraxctl: cannot read the settings %s: %s%s\n", asked.settingsPath.c_str(), why.c_str(),
                     asked.logs.empty() ? "; name the log to read" : "; the findings against them are left out");
    // Named logs are enough; otherwise the settings must have been read and must set a Logfile.
    if (!asked.logs.empty()) return true;
    if (!settings.read) return false;
    if (settings.Logfile.empty()) {
        std::fprintf(err, "koraxctl: %s sets no Logfile: the daemon writes no log\n", asked.settingsPath.c_str());
        return false;
    }
    return true;
}

// The picture of history written to path; false, said on err, when it cannot be.
bool writePicture(const std::string& path, const OutageHistory& history, const HistorySettings& settings,
                  std::FILE* err)
{
    // The picture is built in memory and written through writeSafely, so a refused or failed write
    // leaves any file at path untouched.
    const std::string svg = historySvg(history.outages(), history.totals().transfers, settings);
    std::string whyNot;
    if (writeSafely(path, svg, whyNot)) return true;
    std::fprintf(err, "koraxctl: cannot write %s: %s\n", path.c_str(), whyNot.c_str());
    return false;
}

}  // namespace

int runHistory(const std::vector<std::string>& args, HostRecords& host, std::FILE* out, std::FILE* err)
{
    HistoryArguments asked;
    std::string error;
    if (!asked.parse(args, error)) return usage(err, error);
    std::string why;
    const HistorySettings settings = readHistorySettings(asked.settingsPath, why);
    if (!logToRead(asked, settings, why, err)) return Unreadable;

    // Without readable settings there is no Logfile, so only the named logs are read, and none of
    // them can count as the host's own.
    const HistoryInput input = historyInput(settings.read ? settings.Logfile : std::string(), asked.logs, host);
    // Boot records are passed on only for the host's own logs, and null otherwise.
    const BootRecords* boots = input.hostOwn ? &input.boots : nullptr;
    // Memory grows with the outages listed: the latest for the table; JSON lists every outage as it is read,
    // and the battery learns from each as it is read; the picture's calendar needs them all.
    OutageHistory history(boots, asked.since, !asked.svgPath.empty() ? 0 : HistoryTextRows);
    // stream is created even without --json; it writes nothing unless outage or finish is called.
    HistoryJson stream(out);
    if (asked.json) history.setSink([&stream](const Outage& outage) { stream.outage(outage); });
    BatteryHistory battery;
    history.setObserver([&battery](const Outage& outage) { battery.outage(outage); });
    // The sink, observer and countdown must all be set before readHistory, which hands each outage
    // to them as it is read.
    history.setCountdown(settings.countdown());
    readHistory(input, host, history);
    // Log problems are printed before any findings, and a run where no file could be read stops
    // here.
    if (!reportLogProblems(history, err)) return Unreadable;

    std::vector<Finding> findings = historyFindings(history, settings);
    // Battery findings follow the history's own findings, in that order.
    for (Finding& finding : batteryFindings(battery)) findings.push_back(std::move(finding));
    // drawn is true when no picture was asked for.
    const bool drawn = asked.svgPath.empty() || writePicture(asked.svgPath, history, settings, err);
    // A document begun is ended, even when the picture could not be written.
    if (asked.json)
        stream.finish(history, findings, batteryJson(battery, settings.SleepTime, settings.pause, settings.read, settings.countdown()));
    else if (drawn)
        std::fputs(historyText(history, findings, settings, boots,
                               batteryText(battery, settings.SleepTime, settings.pause, settings.read, settings.countdown()))
                       .c_str(),
                   out);
    std::fflush(out);
    // The exit status comes from the findings only when the picture, if asked for, was written;
    // otherwise it is Unreadable, even though the JSON document was completed.
    return drawn ? exitStatusOf(findings) : Unreadable;
}

}  // namespace koraxctl
