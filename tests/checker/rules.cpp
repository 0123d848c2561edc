// SPDX-License-Identifier: MIT
#include "rules.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "i2cbus.h"

namespace checker {

namespace {

constexpr int BoardAddress = 0x18;
constexpr int StatusRequest = 0x00;
constexpr int ShutdownFirstByte = 0x10;
constexpr int ShutdownSecondByte = 0x14;
const std::string ShutdownMessage = "KORAX shutdown has started";
const std::string HaltCommand = "init 0";
const char* const ConditionNames[3] = {"PRI_POW", "SEC_POW", "BAT_LOW"};

using Kind = sim::Transaction::Kind;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

bool isCall(const sim::Transaction& call, Kind kind, int value)
{
    return call.kind == kind && (kind == Kind::Read || call.value == value);
}

std::string callsText(const std::vector<sim::Transaction>& calls, std::size_t from, std::size_t to)
{
    std::string text;
    for (std::size_t i = from; i < to && i < calls.size(); ++i) {
        if (!text.empty()) text += ", ";
        text += sim::SimBoard::describe(calls[i]);
    }
    return "[" + text + "]";
}

bool isShutdownCommand(const Settings& settings, const std::string& command)
{
    return command == HaltCommand || (!settings.shutdownScript.empty() && command == settings.shutdownScript);
}

std::vector<std::string> shutdownCommands(const PassView& view)
{
    std::vector<std::string> found;
    if (view.effects.commands.empty()) return found;
    for (const std::string& command : view.effects.commands)
        if (isShutdownCommand(view.settings, command)) found.push_back(command);
    return found;
}

std::vector<std::string> eventCommands(const PassView& view)
{
    std::vector<std::string> found;
    for (const std::string& command : view.effects.commands)
        if (!isShutdownCommand(view.settings, command)) found.push_back(command);
    return found;
}

std::string listText(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + quoted(item);
    return "[" + text + "]";
}

// "HH:MM:SS YYYY-MM-DD ": the 20 characters of the time stamp, digits where digits go.
bool isTimeStamp(const std::string& line)
{
    static const char layout[] = "99:99:99 9999-99-99 ";
    if (line.size() < sizeof layout - 1) return false;
    for (std::size_t i = 0; i + 1 < sizeof layout; ++i) {
        const char c = line[i];
        if (layout[i] == '9' ? !std::isdigit(static_cast<unsigned char>(c)) : c != layout[i]) return false;
    }
    return true;
}

// The lines the pass appended to the log, each without its line feed; "" marks a line that did not end
// in one.
std::vector<std::string> logLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no line feed>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> stderrLines(const std::string& text) { return logLines(text); }

// The dated shutdown entry: the stamp, one more space, the message.
bool isShutdownEntry(const std::string& line)
{
    return isTimeStamp(line) && line.compare(20, std::string::npos, " " + ShutdownMessage) == 0;
}

bool sentShutdownBytes(const PassView& view)
{
    for (const sim::Transaction& call : view.effects.bus)
        if (call.kind == Kind::Write && (call.value == ShutdownFirstByte || call.value == ShutdownSecondByte))
            return true;
    return false;
}

bool wroteShutdownEntry(const PassView& view)
{
    if (view.effects.logText.find(ShutdownMessage) == std::string::npos) return false;
    for (const std::string& line : logLines(view.effects.logText))
        if (isShutdownEntry(line)) return true;
    return false;
}

// What the pass did of the shutdown sequence, for messages; empty when nothing.
std::string shutdownActs(const PassView& view)
{
    std::string acts;
    if (wroteShutdownEntry(view)) acts += "the dated entry; ";
    if (sentShutdownBytes(view)) acts += "the shutdown bytes; ";
    for (const std::string& command : shutdownCommands(view)) acts += quoted(command) + "; ";
    if (!acts.empty()) acts.erase(acts.size() - 2);
    return acts;
}

// --- The properties. Each returns what it saw when the promise is broken, or nothing. ---

// Safety: no shutdown act (dated entry, 0x10/0x14, script, "init 0") on a pass whose record does not show
// secondary power without primary power, and none brought about by a failed read or open.
std::string safety(const PassView& view)
{
    const std::string acts = shutdownActs(view);
    if (acts.empty()) return {};
    const Status record = Status::of(view.effects.record);
    if (!record.onBattery()) return "shutdown (" + acts + ") on a pass whose record shows " + quoted(record.text());
    if (!view.status().onBattery())
        return "shutdown (" + acts + ") on a " +
               (view.answer.failed() ? "failed pass after the last good status " : "pass whose answer shows ") +
               quoted(view.status().text());
    return {};
}

// Mains: no shutdown act (dated entry, 0x10/0x14, script, "init 0") on a pass with primary power, whatever
// the settings, the countdown or battery low say.
std::string mains(const PassView& view)
{
    const std::string acts = shutdownActs(view);
    if (acts.empty() || !view.status().pri) return {};
    return "shutdown (" + acts + ") on a pass with primary power, " + quoted(view.status().text());
}

// A period that counts: the promises in seconds hold only where passes advance the countdown.
bool countingPeriod(double sleep) { return std::isfinite(sleep) && sleep > 0; }

// LowBattery: on battery with the battery low, the shutdown sequence comes within LowBatteryTurnOffTime (plus
// the period of the pass that saw it): every pass on battery from then on sends the shutdown bytes.
std::string lowBattery(const PassView& view)
{
    const double low = view.settings.lowBatteryTime;
    const double sleep = view.settings.sleepTime;
    const Status now = view.status();
    if (std::isnan(low) || !now.onBattery()) return {};
    const int run = view.before.lowRun >= 0 ? view.before.lowRun + 1 : now.bat ? 0 : -1;
    if (run < 0) return {};
    const bool late = low <= 0 || (countingPeriod(sleep) && run * sleep >= low);
    if (!late || sentShutdownBytes(view)) return {};
    return "on battery " + format("%g", run * (countingPeriod(sleep) ? sleep : 0)) +
           " s after battery low with LowBatteryTurnOffTime " + format("%g", low) + ", and no shutdown sequence";
}

// The time counted on battery since the last steady mains has reached TurnOffTime, and this pass on battery
// sends no shutdown bytes: what Steady and Restart find.
std::string batteryOverrun(const PassView& view)
{
    const double full = view.settings.turnOffTime;
    const double sleep = view.settings.sleepTime;
    if (!view.status().onBattery() || !countingPeriod(sleep) || std::isnan(full)) return {};
    if (view.before.batterySinceSteady < full || sentShutdownBytes(view)) return {};
    return format("%g", view.before.batterySinceSteady) + " s on battery since the last steady mains" +
           (view.before.restartedSinceSteady ? ", across a restart of the daemon" : "") + ", TurnOffTime " +
           format("%g", full) + ", and no shutdown sequence";
}

// Steady: time counted on battery since the last steady mains (present for MainsSteadyTime without a break)
// never reaches TurnOffTime without the shutdown sequence, however mains flickers in between.
std::string steady(const PassView& view)
{
    return view.before.restartedSinceSteady ? std::string() : batteryOverrun(view);
}

// Restart: the same across restarts of the daemon: one started again goes on from the time it kept, so that
// the time on battery since the last steady mains never exceeds TurnOffTime and a period.
std::string restart(const PassView& view)
{
    return view.before.restartedSinceSteady ? batteryOverrun(view) : std::string();
}

// Rearm: the first pass that sends the shutdown bytes after a full reload (a later expiry as much as the
// first) writes the dated entry, when there is a Logfile.
std::string rearm(const PassView& view)
{
    if (view.before.entryWritten || view.settings.logfile.empty() || !sentShutdownBytes(view)) return {};
    if (wroteShutdownEntry(view)) return {};
    return "a shutdown sequence " + std::string(view.before.pass > 0 ? "after a full reload" : "") +
           " without its dated entry";
}

// The line with which the daemon takes the halt over from its ShutDownScript, on this pass.
std::string takeOverLine(const PassView& view)
{
    const Settings& settings = view.settings;
    const std::string state =
        view.before.scriptRunning ? "still runs" : "returned with status 0, and the host is still up";
    const std::string reason = view.graceOver()
                                   ? format("ShutDownGraceTime %g s", settings.graceTime)
                                   : format("the battery is low: LowBatteryTurnOffTime %g s", settings.lowBatteryTime);
    return "koraxmonitor: ShutDownScript " + quoted(settings.shutdownScript) + " " + state + " " +
           format("%.0f", view.clock() - view.before.scriptStartedAt) + " s after it started (" + reason +
           "); halting with " + quoted(HaltCommand);
}

// Grace: a ShutDownScript that returns, or hangs, with the host still up is followed by "init 0" within
// ShutDownGraceTime and a period: every due pass from the first whose clock is ShutDownGraceTime or more
// after the expiry's script started runs "init 0", and the first one that takes the halt over says so on
// standard error.
std::string grace(const PassView& view)
{
    const double graceTime = view.settings.graceTime;
    if (std::isnan(graceTime) || view.settings.shutdownScript.empty() || !view.before.scriptRun || !view.due())
        return {};
    const double since = view.clock() - view.before.scriptStartedAt;
    if (!(since >= graceTime)) return {};
    bool halted = false;
    for (const std::string& command : view.effects.commands) halted = halted || command == HaltCommand;
    const std::string when = format("%g", since) + " s after ShutDownScript " + quoted(view.settings.shutdownScript) +
                             " started (ShutDownGraceTime " + format("%g", graceTime) + " s)";
    if (!halted) return "no " + quoted(HaltCommand) + " " + when;
    if (view.before.takenOver) return {};
    const std::string line = takeOverLine(view);
    for (const std::string& seen : stderrLines(view.effects.errText))
        if (seen == line) return {};
    return quoted(HaltCommand) + " " + when + " without the line " + quoted(line) + " on standard error";
}

// HaltOrder: on a pass that changed a condition and hands a halt command (the ShutDownScript or "init 0") to
// the shell, the pass's lines (the dated entry, when due, and the state line) are in the log before the
// first such command: the host may be gone before anything after it is written.
std::string haltOrder(const PassView& view)
{
    if (view.settings.logfile.empty() || view.status() == view.before.lastGood) return {};
    const std::vector<std::string>& commands = view.effects.commands;
    std::size_t first = 0;
    while (first < commands.size() && !isShutdownCommand(view.settings, commands[first])) ++first;
    if (first == commands.size()) return {};
    if (first >= view.effects.logAt.size()) return "the shell did not note the log at " + quoted(commands[first]);
    std::vector<std::string> wanted;
    if (view.due() && !view.before.entryWritten) wanted.push_back(" " + ShutdownMessage);
    wanted.push_back(view.status().text());
    const std::vector<std::string> lines = logLines(view.effects.logText.substr(0, view.effects.logAt[first]));
    std::size_t found = 0;
    for (const std::string& line : lines)
        if (found < wanted.size() && isTimeStamp(line) && line.compare(20, std::string::npos, wanted[found]) == 0)
            ++found;
    if (found == wanted.size()) return {};
    std::vector<std::string> shown = lines;
    for (std::string& line : shown)
        if (isTimeStamp(line)) line = "<stamp>" + line.substr(20);
    return "when " + quoted(commands[first]) + " was handed to the shell the log had only " + listText(shown) +
           ", not yet the line " + quoted("<stamp>" + wanted[found]);
}

// Timing: the shutdown sequence runs exactly on the passes on battery on which the countdown (the full
// TurnOffTime at start-up and after every pass with primary power, less Sleep for every pass on
// battery since) stands at or below zero: never earlier, never skipped.
std::string timing(const PassView& view)
{
    const bool sent = sentShutdownBytes(view);
    const bool due = view.due();
    if (sent == due) return {};
    const std::string where = view.status().onBattery()
                                  ? "on battery pass " + std::to_string(view.before.batteryRun + 1) +
                                        " since the last reload, with the countdown at " +
                                        format("%g", view.before.remaining)
                                  : "off battery";
    return due ? "the shutdown sequence is due " + where + " but did not run"
               : "the shutdown sequence ran " + where + ", before it was due";
}

// Shutdown: a due pass runs the whole sequence in order: the dated entry on the first one of the run
// (when there is a Logfile), an open when the interpreter holds no link, 0x10 then 0x14, then the
// ShutDownScript on the first one only (not when one started beside the loop still runs), or "init 0" on
// every one when no script is set, and on every one from the first with the battery low past
// LowBatteryTurnOffTime or past ShutDownGraceTime after the script started.
std::string shutdown(const PassView& view)
{
    const RuleState& before = view.before;
    const std::size_t from = view.pollCallCount();
    const std::vector<sim::Transaction>& calls = view.effects.bus;
    std::vector<std::pair<Kind, int>> expected;
    std::vector<std::string> commands;
    bool entry = false;
    if (view.due()) {
        entry = !before.entryWritten && !view.settings.logfile.empty();
        if (!before.interpreterLinked) expected.push_back({Kind::Open, BoardAddress});
        expected.push_back({Kind::Write, ShutdownFirstByte});
        expected.push_back({Kind::Write, ShutdownSecondByte});
        if (view.settings.shutdownScript.empty() || before.takenOver || view.takesOver())
            commands.push_back(HaltCommand);
        else if (view.startsScript() && !(before.scriptRunning && !std::isnan(view.settings.graceTime)))
            commands.push_back(view.settings.shutdownScript);
    }
    bool same = calls.size() >= from && calls.size() - from == expected.size();
    for (std::size_t i = 0; same && i < expected.size(); ++i)
        same = isCall(calls[from + i], expected[i].first, expected[i].second);
    if (!same)
        return "bus calls after the poll were " + callsText(calls, from, calls.size()) +
               (view.due() ? " on a due pass" : "");
    if (shutdownCommands(view) != commands)
        return "shutdown commands " + listText(shutdownCommands(view)) + ", expected " + listText(commands);
    if (wroteShutdownEntry(view) != entry)
        return entry ? "no dated entry on the first shutdown pass"
                     : "a dated entry that was not due (only the first shutdown pass writes one)";
    return {};
}

// Poll: every pass polls once (an open when the monitor holds no link; then 0x00 and one read, unless
// that open failed), and the record is the last good status byte decoded: a failed read or open
// decodes nothing and leaves the record as it was.
std::string poll(const PassView& view)
{
    const RuleState& before = view.before;
    const std::vector<sim::Transaction>& calls = view.effects.bus;
    const std::size_t count = view.pollCallCount();
    std::vector<std::pair<Kind, int>> expected;
    if (!before.monitorLinked) expected.push_back({Kind::Open, BoardAddress});
    if (count > expected.size()) {
        expected.push_back({Kind::Write, StatusRequest});
        expected.push_back({Kind::Read, 0});
    }
    bool same = calls.size() >= expected.size();
    for (std::size_t i = 0; same && i < expected.size(); ++i)
        same = isCall(calls[i], expected[i].first, expected[i].second);
    if (!same) return "the poll's bus calls were " + callsText(calls, 0, expected.size() + 1);

    const CSignal& record = view.effects.record;
    if (view.answer.failed() &&
        (Status::of(record) != Status::of(before.record) || record.getMessage() != before.record.getMessage()))
        return "a failed " + std::string(view.answer.kind == Answer::Kind::OpenFails ? "open" : "read") +
               " changed the record from " + quoted(before.record.getMessage()) + " to " + quoted(record.getMessage());
    const Status wanted = view.status();
    if (Status::of(record) != wanted || record.getMessage() != wanted.text())
        return "the record is " + quoted(record.getMessage()) + " with flags " + quoted(Status::of(record).text()) +
               ", the board's status gives " + quoted(wanted.text());
    return {};
}

// Events: the command of a condition starts, with " &" appended, exactly on a pass at which that
// condition comes on, once, in the order PRI_POW, SEC_POW, BAT_LOW (none when its setting is empty);
// a failed read or open starts none.
std::string events(const PassView& view)
{
    const Status was = view.before.lastGood;
    const Status now = view.status();
    const bool cameOn[3] = {!was.pri && now.pri, !was.sec && now.sec, !was.bat && now.bat};
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i)
        if (cameOn[i] && !view.settings.events[i].empty()) expected.push_back(view.settings.events[i] + " &");
    const std::vector<std::string> started = eventCommands(view);
    if (started == expected) return {};
    return "started " + listText(started) + ", expected " + listText(expected) +
           (view.answer.failed() ? " on a failed pass" : "");
}

// Log: a pass appends a state line (the time stamp and the record's text) exactly when its record
// differs from the previous pass's, after the dated entry of that pass if there is one; nothing else.
std::string log(const PassView& view)
{
    std::vector<std::string> expected;
    if (!view.settings.logfile.empty()) {
        if (view.due() && !view.before.entryWritten) expected.push_back(" " + ShutdownMessage);
        if (view.status() != view.before.lastGood) expected.push_back(view.status().text());
    }
    if (expected.empty() && view.effects.logText.empty()) return {};
    std::vector<std::string> lines = logLines(view.effects.logText);
    bool same = lines.size() == expected.size();
    for (std::size_t i = 0; same && i < lines.size(); ++i)
        same = isTimeStamp(lines[i]) && lines[i].compare(20, std::string::npos, expected[i]) == 0;
    if (same) return {};
    for (std::string& line : lines)
        if (isTimeStamp(line)) line = "<stamp>" + line.substr(20);
    for (std::string& line : expected) line = "<stamp>" + line;
    return "log lines " + listText(lines) + ", expected " + listText(expected);
}

// Report: standard error gets one line on the first failed poll after start-up or after a good one,
// naming the bus device and the error, and one on the first good poll after failures; the pass that starts
// the shutdown sequence one line of its cause; a script started beside the loop one line when it ends, the
// pass on which the daemon takes the halt over from the script one line of that; nothing else.
std::string report(const PassView& view)
{
    std::vector<std::string> lines;
    std::vector<std::string> scriptLines;
    int causes = 0;
    for (const std::string& line : stderrLines(view.effects.errText)) {
        if (line.rfind("koraxmonitor: shutting down after ", 0) == 0)
            ++causes;
        else if (line.rfind("koraxmonitor: ShutDownScript \"", 0) == 0)
            scriptLines.push_back(line);
        else
            lines.push_back(line);
    }
    const int wantedCauses = view.due() && !view.before.entryWritten ? 1 : 0;
    if (causes != wantedCauses)
        return std::to_string(causes) + " lines of the shutdown's cause on standard error, expected " +
               std::to_string(wantedCauses);
    std::vector<std::string> wantedScriptLines;
    // A script that returns ends on the pass that starts it, where the daemon waits a moment for that.
    if (view.startsScript() && !std::isnan(view.settings.graceTime) && !view.before.scriptRunning &&
        !view.settings.scriptHangs)
        wantedScriptLines.push_back("koraxmonitor: ShutDownScript " + quoted(view.settings.shutdownScript) +
                                    " returned with status 0, 0 s after it started");
    if (view.takesOver()) wantedScriptLines.push_back(takeOverLine(view));
    if (scriptLines != wantedScriptLines)
        return "lines of the ShutDownScript " + listText(scriptLines) + " on standard error, expected " +
               listText(wantedScriptLines);
    std::string wanted;
    if (view.answer.failed() && !view.before.pollFailing)
        wanted = std::strerror(view.answer.kind == Answer::Kind::OpenFails ? ENODEV : EIO);
    else if (!view.answer.failed() && view.before.pollFailing)
        wanted = "answers again";
    if (wanted.empty()) return lines.empty() ? std::string() : "unexpected standard error " + listText(lines);
    if (lines.size() == 1 && lines[0].find(wanted) != std::string::npos &&
        lines[0].find(i2cBusDevice()) != std::string::npos)
        return {};
    return "standard error " + listText(lines) + ", expected one line naming " + quoted(i2cBusDevice()) + " and " +
           quoted(wanted);
}

using Property = std::string (*)(const PassView&);
struct NamedProperty {
    const char* name;
    Property check;
};
// The promises of the power policy come first: a broken variant is caught by the one that names its fault.
const NamedProperty Properties[] = {
    {"Mains", mains},       {"Safety", safety},       {"LowBattery", lowBattery},
    {"Steady", steady},     {"Restart", restart},     {"Rearm", rearm},
    {"Grace", grace},       {"HaltOrder", haltOrder}, {"Timing", timing},
    {"Shutdown", shutdown}, {"Poll", poll},           {"Events", events},
    {"Log", log},           {"Report", report},
};

}  // namespace

Settings Settings::from(const VarMap& VARS)
{
    Settings settings;
    settings.turnOffTime = std::atof(lookupValue(VARS, "TurnOffTime").c_str());
    settings.sleepTime = std::atof(lookupValue(VARS, "Sleep").c_str());
    settings.shutdownScript = lookupValue(VARS, "ShutDownScript");
    settings.logfile = lookupValue(VARS, "Logfile");
    for (int i = 0; i < 3; ++i) settings.events[i] = lookupValue(VARS, ConditionNames[i]);
    const std::string low = lookupValue(VARS, "LowBatteryTurnOffTime");
    settings.lowBatteryTime = low.empty() ? NAN : std::atof(low.c_str());
    settings.mainsSteadyTime = std::atof(lookupValue(VARS, "MainsSteadyTime").c_str());
    const std::string grace = lookupValue(VARS, "ShutDownGraceTime");
    settings.graceTime = grace.empty() ? NAN : std::atof(grace.c_str());
    const int pause = std::atoi(lookupValue(VARS, "Sleep").c_str());
    settings.pause = pause < 0 ? 0 : pause;
    return settings;
}

Status Status::of(int byte) { return Status{(byte & 0x01) != 0, (byte & 0x02) != 0, (byte & 0x04) != 0}; }
Status Status::of(const CSignal& record)
{
    return Status{record.getPRI_POW(), record.getSEC_POW(), record.getBAT_LOW()};
}

std::string Status::text() const
{
    std::string text;
    if (pri) text += "PRI_POW ";
    if (sec) text += "SEC_POW ";
    if (bat) text += "BAT_LOW ";
    return text;
}

RuleState RuleState::atStartUp(const Settings& settings, bool startUpOpenFailed)
{
    RuleState state;
    state.remaining = settings.turnOffTime;
    state.monitorLinked = !startUpOpenFailed;
    return state;
}

RuleState RuleState::afterRestart(const Settings& settings, const RuleState& before)
{
    RuleState state = atStartUp(settings, false);
    state.pass = before.pass;
    state.remaining = before.remaining;
    state.batterySinceSteady = before.batterySinceSteady;
    state.lowRun = before.lowRun;
    state.restartedSinceSteady = true;
    return state;
}

Status PassView::status() const { return answer.failed() ? before.lastGood : Status::of(answer.byte); }

PassView::Countdown PassView::countdown() const
{
    const Status now = status();
    Countdown countdown{before.remaining, false, 0};
    if (now.pri) {
        const double steady = settings.mainsSteadyTime;
        // Mains counts a period for every pass after the one on which it came.
        countdown.mainsFor = before.lastGood.pri ? before.mainsFor + settings.sleepTime : 0;
        countdown.reloaded = !(steady > 0) || countdown.mainsFor >= steady;
        if (countdown.reloaded) countdown.remaining = settings.turnOffTime;
    }
    if (now.onBattery() && now.bat && !std::isnan(settings.lowBatteryTime) &&
        !(countdown.remaining <= settings.lowBatteryTime))
        countdown.remaining = settings.lowBatteryTime;
    return countdown;
}

double PassView::lowLeft() const
{
    const Status now = status();
    if (!now.onBattery() || !now.bat || std::isnan(settings.lowBatteryTime)) return NAN;
    return std::isnan(before.lowLeft) ? settings.lowBatteryTime : before.lowLeft;
}

bool PassView::graceOver() const
{
    return !std::isnan(settings.graceTime) && clock() - before.scriptStartedAt >= settings.graceTime;
}

bool PassView::takesOver() const
{
    return due() && before.scriptRun && !settings.shutdownScript.empty() && !before.takenOver &&
           (lowLeft() <= 0 || graceOver());
}

bool PassView::startsScript() const
{
    return due() && !before.scriptRun && !before.takenOver && !settings.shutdownScript.empty();
}

// The test comes before the subtraction: the countdown as the previous pass left it, reloaded or cut on this
// one, decides.
bool PassView::due() const { return status().onBattery() && countdown().remaining <= 0; }

std::size_t PassView::pollCallCount() const
{
    if (before.monitorLinked) return 2;
    return answer.kind == Answer::Kind::OpenFails ? 1 : 3;
}

std::vector<Violation> checkRestart(const PassEffects& startUp)
{
    std::vector<Violation> broken;
    if (!startUp.logText.empty())
        broken.push_back({"Log", "a restart wrote " + listText(logLines(startUp.logText)) + " to the log"});
    // A start names each safety key that the settings lack, once; nothing else.
    std::vector<std::string> others;
    for (const std::string& line : stderrLines(startUp.errText))
        if (line.rfind("koraxmonitor: ", 0) != 0 || line.find(": no ") == std::string::npos ||
            line.find(", the packaged value") == std::string::npos)
            others.push_back(line);
    if (!others.empty()) broken.push_back({"Report", "a restart wrote " + listText(others) + " to standard error"});
    return broken;
}

std::vector<Violation> checkPass(const PassView& view)
{
    std::vector<Violation> broken;
    for (const NamedProperty& property : Properties) {
        std::string detail = property.check(view);
        if (!detail.empty()) broken.push_back({property.name, std::move(detail)});
    }
    return broken;
}

RuleState step(const PassView& view)
{
    RuleState after = view.before;
    const Status now = view.status();
    const PassView::Countdown countdown = view.countdown();
    ++after.pass;
    after.remaining = countdown.remaining;
    if (now.pri) after.mainsFor = countdown.mainsFor;
    if (countdown.reloaded) {
        after.batteryRun = 0;
        after.batterySinceSteady = 0;
        after.restartedSinceSteady = false;
        after.entryWritten = false;
        after.scriptRun = false;
        after.takenOver = false;
    }
    // Mains that comes back arms the sequence again, whatever the time does.
    if (now.pri && !view.before.lastGood.pri) {
        after.entryWritten = false;
        after.scriptRun = false;
        after.takenOver = false;
    }
    if (view.startsScript()) {
        after.scriptStartedAt = view.clock();
        // One that still runs is not started twice; one started beside the loop ends at once unless it hangs.
        after.scriptRunning =
            !std::isnan(view.settings.graceTime) && (view.before.scriptRunning || view.settings.scriptHangs);
    }
    if (view.due()) {
        if (view.takesOver()) after.takenOver = true;
        after.entryWritten = true;
        if (!view.settings.shutdownScript.empty()) after.scriptRun = true;
        if (!after.interpreterLinked) after.interpreterLinked = view.answer.kind != Answer::Kind::OpenFails;
    }
    if (now.onBattery()) {
        after.remaining -= view.settings.sleepTime;
        after.batterySinceSteady += view.settings.sleepTime;
        ++after.batteryRun;
        after.lowRun = after.lowRun >= 0 ? after.lowRun + 1 : now.bat ? 0 : -1;
    } else {
        after.lowRun = -1;
    }
    after.lowLeft = view.lowLeft();
    if (now.onBattery()) after.lowLeft -= view.settings.sleepTime;
    if (!after.monitorLinked) after.monitorLinked = view.answer.kind != Answer::Kind::OpenFails;
    after.pollFailing = view.answer.failed();
    after.lastGood = now;
    after.record = view.effects.record;
    return after;
}

std::string describePass(const PassView& view)
{
    std::string text = "pass " + std::to_string(view.before.pass + 1) + ": " + view.answer.word() + " -> record " +
                       quoted(view.effects.record.getMessage());
    text += "; bus " + callsText(view.effects.bus, 0, view.effects.bus.size());
    if (!view.effects.commands.empty()) text += "; shell " + listText(view.effects.commands);
    std::vector<std::string> lines = logLines(view.effects.logText);
    for (std::string& line : lines)
        if (isTimeStamp(line)) line = "<stamp>" + line.substr(20);
    if (!lines.empty()) text += "; log " + listText(lines);
    if (!view.effects.errText.empty()) text += "; stderr " + listText(stderrLines(view.effects.errText));
    return text;
}

const std::vector<std::string>& propertyNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const NamedProperty& property : Properties) all.push_back(property.name);
        return all;
    }();
    return names;
}

}  // namespace checker
