// SPDX-License-Identifier: MIT
// koraxctl: checks a settings file as the daemon reads it, polls the UPS board once, and rehearses an
// outage with the daemon's own classes, without touching the board or the host.
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "boardstatus.h"
#include "cconfigreader.h"
#include "daemondecision.h"
#include "historyreport.h"
#include "laststage.h"
#include "hostrecords.h"
#include "outagesimulation.h"
#include "replayreport.h"
#include "settingscheck.h"
#include "settingskeys.h"

namespace {

// The file to edit, where Debian keeps settings; the daemon reads the other path, a link to this one.
constexpr const char* DefaultSettingsFile = "/etc/koraxmonitor/config.korax";
// The daemon's path that check hands to checkSettingsFile, unless KORAXCTL_DAEMON_SETTINGS names
// another.
constexpr const char* DaemonSettingsFile = "/usr/share/koraxmonitor/config.korax";
// Returned through usageError by every command that meets an argument it cannot take.
constexpr int UsageError = 64;
// check's status when the file cannot be read, 3 as CheckUsage states.
constexpr int Unreadable = 3;

// Goes to standard output for koraxctl --help, and to standard error after every usage error's
// message.
const char* const Usage =
    "usage: koraxctl COMMAND [ARGUMENTS]   (koraxctl COMMAND --help for its options)\n"
    "  check [--quiet] [FILE]            the settings as the daemon reads them, and every trap in them\n"
    "  status [--json]                   one status poll of the board, in words or as JSON\n"
    "  simulate [FILE] SECONDS:BYTE...   an outage rehearsed with the daemon's code; nothing runs\n"
    "  simulate --replay [--settings FILE] [LOGFILE...]  every outage of the log replayed with FILE\n"
    "  history [--json] [--svg FILE] [LOGFILE...]  the outages in the log, and what they say of the settings\n"
    "  --help | --version\n"
    "FILE is the daemon's settings file, /etc/koraxmonitor/config.korax by default (the daemon reads it as\n"
    "/usr/share/koraxmonitor/config.korax, a link to it).\n";

// The usage of each command, for COMMAND --help.
const char* const CheckUsage =
    "usage: koraxctl check [--quiet | --missing-keys] [FILE]\n"
    "Prints the table the daemon holds for FILE, then each finding as FILE:LINE: warning|error: ...\n"
    "  -q, --quiet      the findings only\n"
    "  --missing-keys   only a line for each safety key that FILE lacks (exit status 1 when there is one)\n"
    "Exit status: 0 clean, 1 warnings, 2 errors, 3 unreadable file.\n";
const char* const StatusUsage =
    "usage: koraxctl status [--json]\n"
    "Polls the UPS board once, as the daemon does, and names what it answered; then tells what the\n"
    "running daemon has decided (/run/koraxmonitor/decision): when the halt is due, and why.\n"
    "  --json   one JSON object instead of words\n"
    "Exit status: 0 answered, 1 no answer, 2 the bus could not be opened.\n";
const char* const SimulateUsage =
    "usage: koraxctl simulate [--until SECONDS] [--passes N] [--bus] [FILE] SECONDS:BYTE...\n"
    "Rehearses the daemon's passes over a timeline on a virtual clock: from SECONDS on, the board answers\n"
    "BYTE (0x03 mains, 0x02 battery, 0x06 battery low), or \"fail\" for no answer. Nothing is run.\n"
    "  --until SECONDS   no pass after this moment\n"
    "  --passes N        no more than N passes\n"
    "  --bus             every bus transaction\n"
    "   or: koraxctl simulate --replay [--settings FILE] [--current FILE] [--log] [LOGFILE...]\n"
    "Replays every outage that history finds in the log (by default the current settings' Logfile and its\n"
    "rotated files) through the daemon's passes, at its real times, with FILE, and says how each would end.\n"
    "  --settings FILE   the settings replayed (by default the current ones)\n"
    "  --current FILE    the settings in force, held against (/etc/koraxmonitor/config.korax)\n"
    "  --log             each outage's log lines as the daemon would write them\n"
    "Exit status: 0 no outage halts after battery low with FILE, 1 some do, 3 unreadable, 64 usage error.\n";
const char* const HistoryUsage =
    "usage: koraxctl history [--json] [--svg FILE] [--settings FILE] [--since DATE] [LOGFILE...]\n"
    "Reads the daemon's log (by default the settings' Logfile and its rotated files, oldest first; - for\n"
    "standard input), lists every outage and how it ended, and judges TurnOffTime and Sleep against them.\n"
    "  --json            one JSON document instead of words\n"
    "  --svg FILE        a picture: every outage on a calendar, the latest as bars\n"
    "  --settings FILE   the settings to judge against (/etc/koraxmonitor/config.korax); without\n"
    "                    them nothing is judged\n"
    "  --since DATE      only the outages from DATE on (YYYY-MM-DD, or with HH:MM[:SS])\n"
    "Exit status: 0 no finding, 1 warnings, 2 errors, 3 no log could be read, 64 usage error.\n";

// Whether args asks for the command's help.
bool asksForHelp(const std::vector<std::string>& args)
{
    // Every argument is looked at, not only the first, so "simulate --until -h" prints simulate's
    // help rather than complaining that -h is no number.
    for (const std::string& arg : args)
        if (arg == "-h" || arg == "--help") return true;
    return false;
}

// Returns UsageError so that a caller can return this call directly.
int usageError(const std::string& message)
{
    std::fprintf(stderr, "koraxctl: %s\n%s", message.c_str(), Usage);
    return UsageError;
}

// The bytes of a settings file, by the daemon's reader's rule (a FIFO, a device, a folder or a file over
// 1 MiB is read as missing, and never waited on); false, with why, when it takes none or a read failed.
// refused tells a file that the daemon would open, and read as missing, from one it could not open.
bool readSettings(const std::string& path, std::string& bytes, std::string& why, bool* refused = nullptr)
{
    // why is copied before the outcome is tested, so a caller has a reason for every failure.
    SettingsFileBytes file = readSettingsBytes(path);
    why = file.why;
    // Only a file that was opened but refused as not regular or too large counts as refused; a
    // missing or unopenable file leaves refused false.
    if (refused)
        *refused = file.outcome == SettingsFileBytes::Outcome::NotRegular ||
                   file.outcome == SettingsFileBytes::Outcome::TooLarge;
    if (file.outcome != SettingsFileBytes::Outcome::Read) return false;
    // bytes is untouched on every failure.
    bytes = std::move(file.bytes);
    return true;
}

// An empty key or value would print as nothing, so it is named "<empty>" to keep the table's
// columns readable.
std::string shown(const std::string& text)
{
    const std::string visible = koraxctl::showInvisible(text);
    return visible.empty() ? "<empty>" : visible;
}

// A text in double quotes with its invisible bytes shown, for command lines and log lines.
std::string quotedText(const std::string& text) { return "\"" + koraxctl::showInvisible(text) + "\""; }

// check --missing-keys: a line for each safety key that the file lacks; 1 when there is one, 0 when none.
int printMissingKeys(const std::string& bytes)
{
    // The keys are reported in the order that missingSafetyKeys returns them.
    const std::vector<SafetyKey> missing = missingSafetyKeys(CConfigReader::parse(bytes));
    for (const SafetyKey& key : missing) std::printf("%s\n", missingKeyMessage(key).c_str());
    std::fflush(stdout);
    return missing.empty() ? 0 : 1;
}

// An argument starting with '-' is an option only when longer than one byte, so a lone "-" is
// taken as FILE.
int runCheck(const std::vector<std::string>& args)
{
    bool quiet = false;
    bool missingKeys = false;
    std::string path;
    for (const std::string& arg : args) {
        if (arg == "-q" || arg == "--quiet")
            quiet = true;
        else if (arg == "--missing-keys")
            missingKeys = true;
        else if (arg.size() > 1 && arg[0] == '-')
            return usageError("check: unknown option " + arg);
        else if (path.empty())
            path = arg;
        else
            return usageError("check: one FILE at most");
    }
    // The tests point the daemon's paths into their own folders.
    const char* daemonPath = std::getenv("KORAXCTL_DAEMON_SETTINGS");
    // With neither variable set, the host holds the daemon's real paths.
    const char* conffile = std::getenv("KORAXCTL_CONFFILE");
    // The second field tells whether koraxctl runs with effective user id 0.
    koraxctl::CheckHost host{koraxctl::DaemonSearchPath, ::geteuid() == 0,
                             daemonPath ? daemonPath : DaemonSettingsFile, ""};
    if (conffile) host.conffilePath = conffile;
    // Without FILE, the file read is the host's conffilePath, which KORAXCTL_CONFFILE overrides.
    if (path.empty()) path = host.conffilePath;
    std::string bytes, why;
    bool refused = false;
    // On failure nothing goes to standard output and no finding is computed; the note on refused
    // tells the user the daemon would start as if the file were absent.
    if (!readSettings(path, bytes, why, &refused)) {
        std::fprintf(stderr, "koraxctl: cannot read %s: %s%s\n", path.c_str(), why.c_str(),
                     refused ? ": the daemon reads it as missing" : "");
        return Unreadable;
    }
    // --missing-keys prints neither the table nor the findings, so --quiet has no effect with it.
    if (missingKeys) return printMissingKeys(bytes);
    // The daemon's readFile is this read and this parse: the table and the entries, with their lines, come
    // from the same bytes.
    std::vector<SettingsEntry> entries;
    // The entries list each key=value line of the file with its line number and whether it made it
    // into the table.
    const VarMap VARS = CConfigReader::parse(bytes, &entries);
    if (!quiet) {
        std::printf("%s: the daemon's table, %zu %s (the first of each key wins):\n", path.c_str(), VARS.size(),
                    VARS.size() == 1 ? "entry" : "entries");
        std::printf(" line  key = value\n");
        // The table is printed in VARS's own order, one row per key.
        for (const auto& [key, value] : VARS) {
            std::size_t line = 0;
            // Each entry is scanned for each key; the last inserted entry with this key gives the
            // line.
            for (const SettingsEntry& entry : entries)
                if (entry.inserted && entry.key == key) line = entry.line;
            std::printf("%5zu  %s = %s\n", line, shown(key).c_str(), shown(value).c_str());
        }
    }
    const std::vector<koraxctl::Finding> findings = koraxctl::checkSettingsFile(path, bytes, host);
    for (const koraxctl::Finding& finding : findings) {
        const char* severity = koraxctl::severityName(finding.severity);
        if (finding.line == 0)
            std::fprintf(stderr, "%s: %s: %s\n", path.c_str(), severity, finding.message.c_str());
        else
            std::fprintf(stderr, "%s:%zu: %s: %s\n", path.c_str(), finding.line, severity, finding.message.c_str());
    }
    // Standard output is flushed here because standard error is written unbuffered.
    std::fflush(stdout);
    // 0 with no finding, 1 with warnings only, 2 with any error, as CheckUsage states.
    return koraxctl::exitStatusOf(findings);
}

// Any argument other than --json, including a second FILE-like word, is a usage error.
int runStatus(const std::vector<std::string>& args)
{
    bool json = false;
    for (const std::string& arg : args) {
        if (arg == "--json")
            json = true;
        else
            return usageError("status: unknown argument " + arg);
    }
    const koraxctl::BoardPoll poll = koraxctl::pollBoard();
    // The tests point it into their own folders.
    const char* decisionPath = std::getenv("KORAXCTL_DECISION_FILE");
    // KORAXCTL_DECISION_FILE replaces the daemon's decision file.
    const koraxctl::DaemonDecision decision =
        koraxctl::readDaemonDecision(decisionPath ? decisionPath : koraxctl::DaemonDecisionFile);
    const std::time_t now = std::time(nullptr);
    // In JSON the decision becomes one more member of the poll's object, and that object is
    // printed whether or not the board answered.
    if (json)
        std::fputs(koraxctl::pollAsJson(poll, ",\"decision\":" + koraxctl::decisionAsJson(decision, now)).c_str(),
                   stdout);
    // What the daemon decided is told whether this poll was answered or not: it goes on deciding.
    const std::string decided = "the daemon: " + koraxctl::describeDecision(decision, now) + "\n";
    // An answered poll prints its words and the daemon's decision together on standard output.
    if (poll.answered) {
        if (!json) std::fputs((koraxctl::describePoll(poll) + decided).c_str(), stdout);
        return 0;
    }
    // With no answer the poll is described on standard error even with --json, and the status is 2
    // only when the bus could not be opened, else 1.
    std::fputs(("koraxctl: " + koraxctl::describePoll(poll)).c_str(), stderr);
    if (!json) std::fputs(decided.c_str(), stdout);
    return poll.failed == "cannot open" ? 2 : 1;
}

// The flags of a record in the log's words, or "no condition".
std::string conditions(const CSignal& state)
{
    // generateMessage works on a copy, so the record's own state is left as it was.
    CSignal copy(state);
    copy.generateMessage();
    std::string text = copy.getMessage();
    if (text.empty()) return "no condition";
    // The message's last character is dropped before it is shown.
    text.pop_back();
    return text;
}

// %g drops trailing zeros: 30 prints "30 s", 2.5 prints "2.5 s".
std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", value);
    return text;
}

// Two NaN turn-off times count as equal, so passes without a countdown do not each print a new
// "time" line.
bool sameTime(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The lines of one pass but the turn-off time: what a repeated pass repeats.
std::vector<std::pair<std::string, std::string>> passLines(const koraxctl::PassRecord& record,
                                                           const koraxctl::PassRecord* previous, const VarMap& settings,
                                                           bool allBus)
{
    std::vector<std::pair<std::string, std::string>> lines;
    // A status line is printed on the first pass and whenever the answer differs from the previous
    // pass's, so a steady battery answer appears once.
    if (!previous || previous->answer != record.answer) {
        char text[160];
        if (record.answer == koraxctl::NoAnswer)
            std::snprintf(text, sizeof text, "no answer: the daemon keeps the last status, %s",
                          conditions(record.state).c_str());
        else
            std::snprintf(text, sizeof text, "0x%02x: %s", record.answer, conditions(record.state).c_str());
        lines.emplace_back("status", text);
    }
    // With --bus each poll's transactions are listed too, which also stops PassPrinter from
    // folding passes.
    if (allBus)
        for (const sim::Transaction& t : record.pollBus) lines.emplace_back("board", sim::SimBoard::describe(t));
    // Commands with " &" appended to an event command's value go to the background; the rest are waited for.
    const auto background = [&](const std::string& command) {
        for (const std::string& key : koraxctl::eventKeys()) {
            const std::string value = lookupValue(settings, key);
            if (!value.empty() && command == value + " &") return true;
        }
        return false;
    };
    // In the order in which the daemon took them.
    for (const koraxctl::PassStep& step : record.steps) {
        switch (step.kind) {
            case koraxctl::PassStep::Kind::Nut:
                // An empty NUT text is shown as the status file removed.
                lines.emplace_back("nut", step.text.empty() ? "status unknown: file removed, NUT reports no data"
                                                            : "ups.status " + quotedText(step.text));
                break;
            case koraxctl::PassStep::Kind::Command:
                lines.emplace_back(background(step.text) ? "start" : "run", quotedText(step.text));
                break;
            case koraxctl::PassStep::Kind::Board:
                lines.emplace_back("board", sim::SimBoard::describe(step.transaction));
                break;
            case koraxctl::PassStep::Kind::Log:
                lines.emplace_back("log", quotedText(step.text));
                break;
            case koraxctl::PassStep::Kind::Journal:
                lines.emplace_back("stderr", step.text);
                break;
        }
    }
    // The record's decisions come after every step, already as kind and text.
    for (const auto& decision : record.decisions) lines.push_back(decision);
    return lines;
}

void printLine(const koraxctl::PassRecord& record, const std::string& kind, const std::string& text)
{
    // Time right-aligned in 6 columns, pass number left-aligned in 5, kind in 6, so the lines form
    // columns.
    std::printf("%6llds pass %-5zu %-6s %s\n", record.time, record.pass, kind.c_str(), text.c_str());
}

// What simulate was asked: the settings, the timeline, where to stop, and whether to show every bus call.
struct SimulateArguments {
    // Each field holds its default until parseSimulateArguments sets it; limits keeps
    // SimulationLimits' defaults unless --until or --passes is given.
    std::string path = DefaultSettingsFile;
    std::vector<koraxctl::TimelinePoint> timeline;
    koraxctl::SimulationLimits limits;
    bool allBus = false;
};

// The arguments of simulate (not --replay); false, with the message of the usage error in error.
bool parseSimulateArguments(const std::vector<std::string>& args, SimulateArguments& parsed, std::string& error)
{
    std::vector<std::string> words;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--until" || arg == "--passes") {
            // The option is the last argument, with no value after it.
            if (i + 1 == args.size()) {
                error = arg + " needs a number";
                return false;
            }
            char* end = nullptr;
            const std::string& value = args[++i];
            const double number = std::strtod(value.c_str(), &end);
            // The whole value must be a number: "", "5x", "-1", "nan" and "inf" are refused (NaN
            // fails number >= 0); --passes 2.7 becomes 2 passes by truncation.
            if (*end != '\0' || value.empty() || !(number >= 0) || !std::isfinite(number)) {
                error = arg + " needs a number, not '" + value + "'";
                return false;
            }
            if (arg == "--until")
                parsed.limits.until = number;
            else
                parsed.limits.maxPasses = static_cast<std::size_t>(number);
        } else if (arg == "--bus") {
            parsed.allBus = true;
        } else if (arg.size() > 1 && arg[0] == '-' && !std::isdigit(static_cast<unsigned char>(arg[1]))) {
            error = "unknown option " + arg;
            return false;
        } else {
            words.push_back(arg);
        }
    }
    // A first word that reads as a timeline point is the timeline; a file of such a name needs "./".
    koraxctl::TimelinePoint point;
    // When the first word fails as a timeline point it is taken as FILE, and any error it set is
    // left to parseTimeline to overwrite or ignore.
    if (!words.empty() && !koraxctl::parseTimelinePoint(words.front(), point, error)) {
        parsed.path = words.front();
        words.erase(words.begin());
    }
    // Every remaining word must be a timeline point; parseTimeline's error becomes the usage
    // error.
    return koraxctl::parseTimeline(words, parsed.timeline, error);
}

// The settings as the daemon would read them; none, said on standard output, when path cannot be read.
VarMap simulatedSettings(const std::string& path)
{
    std::string bytes, why;
    // The rehearsal goes on with an empty table rather than stopping, and the reason is printed
    // with the rehearsal's other output on standard output.
    if (!readSettings(path, bytes, why)) {
        std::printf("koraxctl: cannot read %s (%s): the daemon would run with no settings at all\n", path.c_str(),
                    why.c_str());
        return {};
    }
    return CConfigReader::parse(bytes);
}

void printRehearsalHeader(const std::string& path, const VarMap& settings, const koraxctl::SimulationResult& result)
{
    // result.pause is seconds between passes and countdownStep what each battery pass removes from
    // the turn-off time.
    std::printf("rehearsing %s: pause %d s between passes, %s counted down per pass on battery, TurnOffTime %s\n",
                path.c_str(), result.pause, seconds(result.countdownStep).c_str(),
                quotedText(lookupValue(settings, settingsKey("TurnOffTime"))).c_str());
    if (result.logfile.empty())
        std::printf("no Logfile: the daemon writes no log\n");
    else
        std::printf("the Logfile %s is not touched: what the daemon would append to it is shown as \"log\"\n",
                    result.logfile.c_str());
    if (!result.nutStatusFile.empty())
        std::printf("the NUT status file %s is not touched: each write the daemon would make is shown as \"nut\"\n",
                    result.nutStatusFile.c_str());
    std::printf("nothing is run: commands are shown as \"start\" (background) and \"run\" (foreground, waited for)\n");
}

// Prints the passes' lines; a run of passes that repeat the last one printed, the turn-off time aside, is
// folded into one line.
class PassPrinter {
public:
    // AllBus set turns folding off, so every pass prints in full.
    explicit PassPrinter(bool allBus) : AllBus(allBus) {}

    void pass(const koraxctl::PassRecord& record, const std::vector<std::pair<std::string, std::string>>& lines)
    {
        // The first pass always counts as a change, and NaN against NaN does not.
        const bool timeChanged = !Previous || !sameTime(Previous->turnOffTime, record.turnOffTime);
        // Previous moves on each pass, whether that pass is printed, folded or silent.
        Previous = &record;
        // A pass with nothing to say ends the pending run, and clearing Printed keeps a later pass
        // from folding into a pass printed before the silence.
        if (lines.empty() && !timeChanged) {
            flush();
            Printed = nullptr;
            return;
        }
        // A pass folds when it repeats the printed pass's lines and has something to show: passes
        // 4 to 6 repeating pass 3's lines become one "passes 4 to 6 did the same" line.
        if (!AllBus && Printed && lines == PrintedLines && (timeChanged || !lines.empty())) {
            if (!RunFirst) RunFirst = &record;
            RunLast = &record;
            return;
        }
        // Any run folded so far is printed before this pass, keeping the lines in time order.
        flush();
        for (const auto& [kind, text] : lines) printLine(record, kind, text);
        if (timeChanged) printLine(record, "time", "turn-off time left " + seconds(record.turnOffTime));
        Printed = &record;
        PrintedLines = lines;
    }

    // Also a folded or silent pass, so passLines compares the answer with the pass just before,
    // not the last one printed.
    const koraxctl::PassRecord* previous() const { return Previous; }

    // The line of the run folded so far, if any.
    void flush()
    {
        if (RunFirst) {
            std::string text = RunFirst == RunLast ? "pass " + std::to_string(RunFirst->pass) + " did the same"
                                                   : "passes " + std::to_string(RunFirst->pass) + " to " +
                                                         std::to_string(RunLast->pass) + " did the same";
            // A turn-off time that moved during the run is given at its end; Printed is set
            // whenever RunFirst is, as folding requires Printed.
            if (!sameTime(RunLast->turnOffTime, Printed->turnOffTime))
                text += "; turn-off time left " + seconds(RunLast->turnOffTime);
            printLine(*RunLast, "again", text);
        }
        RunFirst = RunLast = nullptr;
    }

private:
    bool AllBus;
    // Every pointer points into the SimulationResult's passes, which must not change while the
    // printer is used.
    const koraxctl::PassRecord* Previous = nullptr;
    const koraxctl::PassRecord* Printed = nullptr;
    // Compared whole with each new pass's lines to decide folding.
    std::vector<std::pair<std::string, std::string>> PrintedLines;
    const koraxctl::PassRecord* RunFirst = nullptr;
    const koraxctl::PassRecord* RunLast = nullptr;
};

// Start-up bus transactions are printed at 0 s only with --bus.
void printPasses(const koraxctl::SimulationResult& result, const VarMap& settings, bool allBus)
{
    if (allBus)
        for (const sim::Transaction& t : result.startupBus)
            std::printf("%6ds start-up    %-6s %s\n", 0, "board", sim::SimBoard::describe(t).c_str());
    PassPrinter printer(allBus);
    for (const koraxctl::PassRecord& record : result.passes)
        printer.pass(record, passLines(record, printer.previous(), settings, allBus));
    // Without this final flush a run folded at the end of the timeline would never be printed.
    printer.flush();
    std::printf("%s\n", result.stopReason.c_str());
}

// The first pass that ran the shutdown sequence (its bus calls), or null.
const koraxctl::PassRecord* firstShutdownOf(const koraxctl::SimulationResult& result)
{
    // A pass ran the shutdown sequence when its decisions used the bus; the first such pass in
    // time order is returned.
    for (const koraxctl::PassRecord& record : result.passes)
        if (!record.decisionBus.empty()) return &record;
    return nullptr;
}

void printShutdown(const VarMap& settings, const std::vector<koraxctl::TimelinePoint>& timeline,
                   const koraxctl::PassRecord* firstShutdown)
{
    if (!firstShutdown) {
        std::printf("the shutdown sequence did not run\n");
        return;
    }
    std::printf("the shutdown sequence first ran at %llds, pass %zu\n", firstShutdown->time, firstShutdown->pass);
    // The last stage is rehearsed from the moment of the first shutdown pass, against the same
    // settings and timeline.
    const koraxctl::LastStageRehearsal last =
        koraxctl::rehearseLastStage(settings, timeline, static_cast<double>(firstShutdown->time));
    // Four outcomes: RestartOnMains absent, a restart in time, a restart due after the time
    // systemd allows, or no primary power before the last stage stops waiting.
    if (!last.wanted)
        std::printf("the last stage: no RestartOnMains, so the halted host stays off, on mains or not, until its "
                    "power is cut and restored\n");
    else if (last.restarts)
        std::printf("the last stage: polls the board every %u s and restarts the host at %gs, on primary power and "
                    "no sooner than RestartOnMains %s after the shutdown bytes\n",
                    last.period, last.restartAt, seconds(last.delay).c_str());
    else if (last.tooLate)
        std::printf("the last stage: polls the board every %u s and would restart the host at %gs, on primary power "
                    "and no sooner than RestartOnMains %s after the shutdown bytes, but it waits %g s of the %g s "
                    "that systemd gives it from soon after them (to about %gs), then lets the host power off, which "
                    "stays off until its power is cut and restored\n",
                    last.period, last.restartAt, seconds(last.delay).c_str(), LastStageWait, LastStageTimeLimit,
                    last.limitAt);
    else
        std::printf("the last stage: polls the board every %u s; no primary power by %gs, so it waits until the "
                    "board cuts the power (or systemd stops waiting for it) and the host stays off\n",
                    last.period, last.waitedTo);
}

int runReplayCommand(const std::vector<std::string>& args)
{
    koraxctl::ReplayArguments replay;
    std::string error;
    // Only ReplayArguments' own parse errors become usage errors with status 64; the rest of the
    // status comes from runReplay.
    if (!replay.parse(args, error)) return usageError("simulate: " + error);
    koraxctl::SystemHostRecords host;
    return koraxctl::runReplay(replay, host, stdout, stderr);
}

int runSimulate(const std::vector<std::string>& args)
{
    // A --replay anywhere sends the whole argument list to the replay path, so its options are
    // never parsed as a timeline.
    if (koraxctl::ReplayArguments::asked(args)) return runReplayCommand(args);
    SimulateArguments asked;
    std::string error;
    if (!parseSimulateArguments(args, asked, error)) return usageError("simulate: " + error);
    const VarMap settings = simulatedSettings(asked.path);
    // Simulation runs even on the empty table that an unreadable file gives.
    const koraxctl::SimulationResult result = koraxctl::simulateOutage(settings, asked.timeline, asked.limits);
    printRehearsalHeader(asked.path, settings, result);
    printPasses(result, settings, asked.allBus);
    printShutdown(settings, asked.timeline, firstShutdownOf(result));
    // Once the arguments parse, simulate succeeds whatever the rehearsal shows.
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // The program name is dropped; the first remaining argument is the command.
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usageError("no command given");
    const std::string command = args.front();
    args.erase(args.begin());
    // "help" is accepted as a command, beside -h and --help.
    if (command == "-h" || command == "--help" || command == "help") {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (command == "--version") {
        // KORAXCTL_VERSION has to be defined when this file is compiled.
        std::printf("koraxctl %s\n", KORAXCTL_VERSION);
        return 0;
    }
    // COMMAND --help: that command's usage, on standard output, and success.
    const char* help = nullptr;
    // Only these four commands have their own usage, so "unknown --help" ends in a usage error,
    // not in help.
    if (command == "check") help = CheckUsage;
    if (command == "status") help = StatusUsage;
    if (command == "simulate") help = SimulateUsage;
    if (command == "history") help = HistoryUsage;
    // -h or --help anywhere among the command's arguments wins over every other argument, even one
    // that is wrong.
    if (help && asksForHelp(args)) {
        std::fputs(help, stdout);
        return 0;
    }
    if (command == "check") return runCheck(args);
    if (command == "status") return runStatus(args);
    if (command == "simulate") return runSimulate(args);
    // history gets its arguments untouched and parses them itself, --help aside.
    if (command == "history") {
        koraxctl::SystemHostRecords host;
        return koraxctl::runHistory(args, host, stdout, stderr);
    }
    return usageError("unknown command " + command);
}
