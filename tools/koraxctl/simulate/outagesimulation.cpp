// SPDX-License-Identifier: MIT
#include "outagesimulation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "cmonitor.h"
#include "daemon.h"
#include "haltmark.h"
#include "laststage.h"
#include "recordingshell.h"
#include "settingskeys.h"
#include "shellprobe.h"

namespace koraxctl {

bool parseTimelinePoint(const std::string& word, TimelinePoint& point, std::string& error)
{
    const std::size_t colon = word.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == word.size()) {
        error = "'" + word + "' is not SECONDS:BYTE";
        return false;
    }
    const std::string at = word.substr(0, colon);
    const std::string answer = word.substr(colon + 1);
    char* end = nullptr;
    point.at = std::strtod(at.c_str(), &end);
    if (*end != '\0' || !std::isfinite(point.at) || point.at < 0) {
        error = "'" + at + "' in '" + word + "' is not a time in seconds";
        return false;
    }
    if (answer == "fail") {
        point.status = NoAnswer;
        return true;
    }
    const long byte = std::strtol(answer.c_str(), &end, 0);
    if (*end != '\0' || byte < 0 || byte > 0xFF) {
        error = "'" + answer + "' in '" + word + "' is not a status byte (0 to 0xff) nor \"fail\"";
        return false;
    }
    point.status = static_cast<int>(byte);
    return true;
}

bool parseTimeline(const std::vector<std::string>& words, std::vector<TimelinePoint>& timeline, std::string& error)
{
    timeline.clear();
    for (const std::string& word : words) {
        TimelinePoint point;
        if (!parseTimelinePoint(word, point, error)) return false;
        if (timeline.empty() && point.at != 0) {
            error = "the timeline must begin at 0 s, not with '" + word + "'";
            return false;
        }
        if (!timeline.empty() && point.at <= timeline.back().at) {
            error = "the times of the timeline must increase: '" + word + "'";
            return false;
        }
        timeline.push_back(point);
    }
    if (timeline.empty()) {
        error = "no timeline given";
        return false;
    }
    return true;
}

int answerAt(const std::vector<TimelinePoint>& timeline, double at)
{
    int answer = timeline.front().status;
    for (const TimelinePoint& point : timeline)
        if (point.at <= at) answer = point.status;
    return answer;
}

double defaultUntil(const VarMap& settings, const std::vector<TimelinePoint>& timeline)
{
    const double turnOffTime = std::atof(lookupValue(settings, settingsKey("TurnOffTime")).c_str());
    const int pause = std::max(0, std::atoi(lookupValue(settings, settingsKey("Sleep")).c_str()));
    const double last = timeline.empty() ? 0 : timeline.back().at;
    // Long enough for the daemon to take the halt over from a script that leaves the host up.
    const std::string graceText = lookupValue(settings, settingsKey("ShutDownGraceTime"));
    const double grace = graceText.empty() ? 0 : std::atof(graceText.c_str());
    return last + (std::isfinite(turnOffTime) && turnOffTime > 0 ? turnOffTime : 0) +
           (std::isfinite(grace) && grace > 0 ? grace + pause : 0) + 2.0 * pause;
}

namespace {

std::string secondsText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", value);
    return text;
}

// sh -n reads and runs nothing: the rehearsal asks the real shell, as the daemon does; once for each
// command line in a process (the checkers replay thousands of outages with the same script).
int syntaxResult(const std::string& command)
{
    static std::map<std::string, int> answers;
    const std::string line = shellSyntaxCheckLine(command);
    const auto known = answers.find(line);
    if (known != answers.end()) return known->second;
    return answers[line] = std::system((line + " 2>/dev/null").c_str());
}

// What the shell would return for the ShutDownScript, without running it: 2 for a line or a leading script
// that it cannot parse (it stops at the syntax error), 127 for a program that is not there, 126 for one that
// cannot be executed; 0 (it ran) for the rest.
int wouldReturn(const std::string& command, const std::string& script)
{
    if (command != script) return 0;
    if (syntaxResult(command) != 0) return 2 << 8;
    const std::size_t start = command.find_first_not_of(" \t");
    if (start == std::string::npos) return 0;
    const std::string word = command.substr(start, command.find_first_of(" \t", start) - start);
    if (word.find('/') == std::string::npos || word.find_first_of("'\"\\$`;&|<>(){}*?[]~#=") != std::string::npos)
        return 0;
    struct stat info;
    if (::stat(word.c_str(), &info) != 0) return 127 << 8;
    if (S_ISDIR(info.st_mode) || ::access(word.c_str(), X_OK) != 0) return 126 << 8;
    return 0;
}

// The interpreter's decision state, to tell what a pass changed.
struct Decision {
    double time;
    bool cut;
    bool started;
    bool fallback;

    static Decision of(const CInterpreter& interpreter)
    {
        return {interpreter.getTurnOffTime(), interpreter.getBatteryLowCut(), interpreter.getSequenceStarted(),
                interpreter.getFallbackRun()};
    }
};

void describeDecisions(const Decision& before, const CInterpreter& interpreter, const CSignal& state,
                       std::vector<std::pair<std::string, std::string>>& decisions)
{
    const Decision after = Decision::of(interpreter);
    const double full = interpreter.getFullTurnOffTime();
    const double steady = interpreter.getMainsSteadyTime();
    const bool sameTime = before.time == after.time || (std::isnan(before.time) && std::isnan(after.time));
    if (state.getPRI_POW()) {
        const bool reloaded = after.time == full || (std::isnan(full) && std::isnan(after.time));
        // A hold at the full time changes nothing worth a line (start-up on mains).
        if (steady > 0 && !(interpreter.getMainsPresentFor() >= steady)) {
            if (after.time != full)
                decisions.emplace_back("hold", "mains present for " + secondsText(interpreter.getMainsPresentFor()) +
                                                   " of MainsSteadyTime " + secondsText(steady) +
                                                   ": the turn-off time holds at " + secondsText(after.time));
        } else if (reloaded && !sameTime) {
            decisions.emplace_back("reload",
                                   (steady > 0 ? "mains steady for " + secondsText(interpreter.getMainsPresentFor())
                                               : std::string("mains present")) +
                                       ": the turn-off time is refilled to " + secondsText(full));
        }
        if (before.started && !after.started)
            decisions.emplace_back("rearm", "the next expiry writes its dated entry and runs its script again");
    }
    if (!before.cut && after.cut)
        decisions.emplace_back("cut", "battery low on battery: the time left is cut to LowBatteryTurnOffTime");
    if (!before.fallback && after.fallback)
        decisions.emplace_back("failed", "the shell could not run the ShutDownScript: \"init 0\" runs in its place");
}

}  // namespace

// The log and the NUT status file of the rehearsals' own, in a fresh folder under TMPDIR; all go when it does.
class SimulationFolder::Files {
public:
    Files()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/koraxctl-XXXXXX";
        if (::mkdtemp(&pattern[0])) {
            Folder = pattern;
            Log = Folder + "/log";
            Nut = Folder + "/nut.dev";
            Journal = Folder + "/journal";
            JournalFd = ::open(Journal.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        }
    }
    ~Files()
    {
        if (Folder.empty()) return;
        if (JournalFd >= 0) ::close(JournalFd);
        for (const std::string& path : {Log, Nut, Nut + ".new", Journal}) ::unlink(path.c_str());
        ::rmdir(Folder.c_str());
    }
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    /// Empties them for the next rehearsal: no log, no NUT status file, nothing said on standard error.
    void reset()
    {
        if (Folder.empty()) return;
        // Most runs write no line: a log of nothing is left as it is.
        if (Read > 0 && ::truncate(Log.c_str(), 0) != 0) ::unlink(Log.c_str());
        for (const std::string& path : {Nut, Nut + ".new"}) ::unlink(path.c_str());
        // Written with O_APPEND: after this, from its start again.
        if (JournalFd >= 0 && JournalRead > 0 && ::ftruncate(JournalFd, 0) != 0) {
            ::close(JournalFd);
            ::unlink(Journal.c_str());
            JournalFd = ::open(Journal.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        }
        Read = 0;
        JournalRead = 0;
        JournalText.clear();
    }

    /// The files' paths, or "" when no folder could be made.
    const std::string& logPath() const { return Log; }
    const std::string& nutPath() const { return Nut; }
    const std::string& journalPath() const { return Journal; }

    /// Where the daemon's standard error goes during a pass; -1: nowhere of its own.
    int journalFd() const { return JournalFd; }
    /// The whole lines written to it since the last call.
    std::vector<std::string> newJournalLines()
    {
        std::vector<std::string> lines;
        if (JournalFd < 0) return lines;
        char buffer[4096];
        for (ssize_t got; (got = ::pread(JournalFd, buffer, sizeof buffer, JournalRead)) > 0;) {
            JournalRead += got;
            JournalText.append(buffer, static_cast<std::size_t>(got));
        }
        for (std::size_t end; (end = JournalText.find('\n')) != std::string::npos;) {
            lines.push_back(JournalText.substr(0, end));
            JournalText.erase(0, end + 1);
        }
        return lines;
    }

    /// The lines appended to the log since the last call, their time stamps taken off.
    std::vector<std::string> newLines()
    {
        std::vector<std::string> lines;
        // Most passes write nothing: look at the size before opening the file.
        struct stat info;
        if (::stat(Log.c_str(), &info) != 0 || static_cast<std::size_t>(info.st_size) == Read) return lines;
        std::ifstream file(Log, std::ios::binary);
        if (!file) return lines;
        file.seekg(static_cast<std::streamoff>(Read));
        std::string line;
        while (std::getline(file, line)) {
            Read += line.size() + 1;
            lines.push_back(withoutTimeStamp(line));
        }
        return lines;
    }

private:
    // The logger's stamp is "HH:MM:SS YYYY-MM-DD " (20 bytes): the rehearsal's clock is not the host's.
    static std::string withoutTimeStamp(const std::string& line)
    {
        static const char shape[] = "00:00:00 0000-00-00 ";
        if (line.size() < 20) return line;
        for (std::size_t i = 0; i < 20; ++i) {
            const bool digit = shape[i] == '0';
            if (digit ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return line;
        }
        return line.substr(20);
    }

    std::string Folder;
    std::string Log;
    std::string Nut;
    std::size_t Read = 0;
    std::string Journal;
    int JournalFd = -1;
    off_t JournalRead = 0;
    std::string JournalText;  ///< a line not yet ended
};

SimulationFolder::SimulationFolder() : TheFiles(new Files) {}
SimulationFolder::~SimulationFolder() = default;

namespace {

using PrivateFiles = SimulationFolder::Files;

// The daemon writes to the files its settings name: a copy of settings that names the private ones. An
// empty setting stays empty, as the daemon then writes no such file at all. result keeps the real names.
VarMap privateSettings(const VarMap& settings, const PrivateFiles& files, SimulationResult& result)
{
    result.logfile = lookupValue(settings, settingsKey("Logfile"));
    result.nutStatusFile = lookupValue(settings, settingsKey("NutStatusFile"));
    VarMap VARS = settings;
    if (!result.logfile.empty()) VARS["Logfile"] = files.logPath();
    if (!result.nutStatusFile.empty()) VARS["NutStatusFile"] = files.nutPath();
    return VARS;
}

// Why the rehearsal stops before pass (counted from 1), which would begin at time; "" when it goes on.
std::string stopReasonBefore(std::size_t pass, long long time, long long sleeptime, double until,
                             const SimulationLimits& limits)
{
    char reason[160];
    if (pass > limits.maxPasses) {
        if (pass == 1)
            std::snprintf(reason, sizeof reason, "stopped before the first pass");
        else if (sleeptime == 0)
            std::snprintf(reason, sizeof reason,
                          "the pause is 0 s, so the clock stands still at 0 s: stopped after %zu passes",
                          limits.maxPasses);
        else
            std::snprintf(reason, sizeof reason, "stopped after %zu passes, at %lld s", limits.maxPasses,
                          time - sleeptime);
        return reason;
    }
    if (static_cast<double>(time) > until) {
        std::snprintf(reason, sizeof reason, "stopped at %g s", until);
        return reason;
    }
    return "";
}

// The steps of a pass sorted into the record's lists of bus calls, commands and log lines.
void sortSteps(PassRecord& record)
{
    for (const PassStep& step : record.steps) {
        if (step.kind == PassStep::Kind::Board) record.decisionBus.push_back(step.transaction);
        if (step.kind == PassStep::Kind::Command) record.commands.push_back(step.text);
        if (step.kind == PassStep::Kind::Log) record.logLines.push_back(step.text);
    }
}

// Runs the daemon's passes one by one and records what the second half of each does, in order: the bus and
// the shell say when they are called; a NUT update and log lines that came before a call are taken first.
// Hooked into the simulated board and the recording shell for its life.
class PassRecorder {
public:
    PassRecorder(Daemon& daemon, PrivateFiles& files, const std::string& script)
        : TheDaemon(daemon), Files(files), Board(sim::SimBoard::instance()), Shell(sim::RecordingShell::instance())
    {
        Board.setObserver([this](const sim::Transaction& transaction) {
            if (!Steps || !Deciding) return;
            takeFiles();
            Steps->push_back({PassStep::Kind::Board, "", transaction});
        });
        Shell.onRun = [this](const std::string& command) {
            if (!Steps) return;
            takeFiles();
            Steps->push_back({PassStep::Kind::Command, command, {}});
        };
        Shell.resultOf = [script](const std::string& command) { return wouldReturn(command, script); };
        Shell.syntaxResultOf = syntaxResult;
    }
    ~PassRecorder()
    {
        Board.setObserver(nullptr);
        Shell.onRun = nullptr;
        Shell.resultOf = nullptr;
        Shell.syntaxResultOf = nullptr;
    }
    PassRecorder(const PassRecorder&) = delete;
    PassRecorder& operator=(const PassRecorder&) = delete;

    /// The daemon's pass number pass, at time on the virtual clock, with the board answering answer.
    PassRecord pass(std::size_t pass, long long time, int answer)
    {
        PassRecord record;
        record.pass = pass;
        record.time = time;
        record.answer = answer;
        if (record.answer == NoAnswer)
            Board.failNextReads(1);
        else
            Board.setStatus(record.answer);
        const std::size_t busBefore = Board.transactions().size();

        // The daemon's pass, in its two halves, with the virtual clock in place of sleep(). The poll starts
        // BOARD_LOST and BOARD_BACK: its commands are steps too; its own bus calls are kept apart in pollBus.
        Steps = &record.steps;
        // What the daemon says on standard error is part of the pass too (the journal, where JournalRedirect
        // sends it), in its place.
        TheDaemon.poll();
        const auto& bus = Board.transactions();
        record.pollBus.assign(bus.begin() + static_cast<long>(busBefore), bus.end());
        Deciding = true;
        const Decision before = Decision::of(TheDaemon.getInterpreter());
        TheDaemon.decide();
        std::fflush(stderr);
        takeFiles();
        Deciding = false;
        Steps = nullptr;
        describeDecisions(before, TheDaemon.getInterpreter(), TheDaemon.getState(), record.decisions);

        sortSteps(record);
        record.state = TheDaemon.getState();
        record.statechange = TheDaemon.getInterpreter().getStatechange();
        record.turnOffTime = TheDaemon.getInterpreter().getTurnOffTime();
        return record;
    }

private:
    void takeFiles()
    {
        const NutStatusFile& nut = TheDaemon.getNutStatusFile();
        if (nut.updates() != NutUpdates) {
            NutUpdates = nut.updates();
            Steps->push_back({PassStep::Kind::Nut, nut.published() ? nut.published() : "", {}});
        }
        for (std::string& line : Files.newLines()) Steps->push_back({PassStep::Kind::Log, std::move(line), {}});
        for (std::string& line : Files.newJournalLines())
            Steps->push_back({PassStep::Kind::Journal, std::move(line), {}});
    }

    Daemon& TheDaemon;
    PrivateFiles& Files;
    sim::SimBoard& Board;
    sim::RecordingShell& Shell;
    std::vector<PassStep>* Steps = nullptr;
    bool Deciding = false;
    std::size_t NutUpdates = 0;
};

// Standard error goes to the journal file while the passes run, and back after: once for a rehearsal, not
// for each pass (a replay takes millions of them).
class JournalRedirect {
public:
    explicit JournalRedirect(int journal)
    {
        std::fflush(stderr);
        Saved = journal >= 0 ? ::dup(2) : -1;
        if (Saved >= 0) ::dup2(journal, 2);
    }
    ~JournalRedirect()
    {
        if (Saved < 0) return;
        std::fflush(stderr);
        ::dup2(Saved, 2);
        ::close(Saved);
    }
    JournalRedirect(const JournalRedirect&) = delete;
    JournalRedirect& operator=(const JournalRedirect&) = delete;

private:
    int Saved = -1;
};

}  // namespace

SimulationResult simulateOutage(const VarMap& settings, const std::vector<TimelinePoint>& timeline,
                                const SimulationLimits& limits)
{
    SimulationFolder folder;
    return simulateOutage(settings, timeline, limits, folder);
}

SimulationResult simulateOutage(const VarMap& settings, const std::vector<TimelinePoint>& timeline,
                                const SimulationLimits& limits, SimulationFolder& folder)
{
    SimulationResult result;
    if (timeline.empty()) {
        result.pause = 0;
        result.countdownStep = 0;
        result.stopReason = "no timeline";
        return result;
    }
    PrivateFiles& files = folder.files();
    files.reset();
    const VarMap VARS = privateSettings(settings, files, result);
    sim::SimBoard& board = sim::SimBoard::instance();
    board.reset();
    sim::RecordingShell::instance().reset();

    // Start-up as the daemon does it: the monitor opens its link before the settings are taken.
    Daemon daemon;
    result.startupBus = board.transactions();
    // The virtual clock, for what the daemon measures in seconds rather than in passes (ShutDownGraceTime).
    double now = 0;
    daemon.setClock([&now] { return now; }, [](int) {});
    daemon.start(VARS);
    result.pause = static_cast<int>(daemon.getSleeptime());
    result.countdownStep = std::atof(lookupValue(VARS, settingsKey("Sleep")).c_str());

    PassRecorder recorder(daemon, files, commandValue(VARS, "ShutDownScript"));
    const double until = limits.until < 0 ? defaultUntil(settings, timeline) : limits.until;
    const long long sleeptime = result.pause;
    const std::vector<long long>& given = limits.passAt;
    const JournalRedirect journal(files.journalFd());
    for (std::size_t pass = 1;; ++pass) {
        long long time = static_cast<long long>(pass - 1) * sleeptime;
        if (!given.empty())
            time = pass <= given.size() ? given[pass - 1]
                                        : given.back() + static_cast<long long>(pass - given.size()) * sleeptime;
        result.stopReason = stopReasonBefore(pass, time, sleeptime, until, limits);
        if (!result.stopReason.empty()) break;
        now = static_cast<double>(time);
        result.passes.push_back(recorder.pass(pass, time, answerAt(timeline, static_cast<double>(time))));
    }
    return result;
}

LastStageRehearsal rehearseLastStage(const VarMap& settings, const std::vector<TimelinePoint>& timeline,
                                     double haltedAt)
{
    char sent[64];
    std::snprintf(sent, sizeof sent, "%.3f", haltedAt);
    // The mark as the daemon would leave it.
    const VarMap mark = {{HaltMarkSentAtKey, sent},
                         {"RestartOnMains", lookupValue(settings, settingsKey("RestartOnMains"))},
                         {"Sleep", lookupValue(settings, settingsKey("Sleep"))}};
    const LastStage stage(mark, "poweroff");
    LastStageRehearsal rehearsal;
    rehearsal.wanted = stage.wanted();
    rehearsal.period = stage.pollPeriod();
    rehearsal.delay = stage.restartDelay();
    if (!rehearsal.wanted) return rehearsal;

    // After the last point of the timeline and the delay, the answers stay as they are: a stage that has
    // not restarted by then waits for ever.
    const double last = timeline.empty() ? 0.0 : timeline.back().at;
    const double delay = std::isfinite(rehearsal.delay) && rehearsal.delay > 0 ? rehearsal.delay : 0.0;
    rehearsal.waitedTo = std::max(last, haltedAt + delay) + 2.0 * rehearsal.period;

    sim::SimBoard& board = sim::SimBoard::instance();
    board.reset();
    double clock = haltedAt;
    const auto answer = [&] {
        const int status = answerAt(timeline, clock);
        if (status == NoAnswer)
            board.failNextReads(1);
        else
            board.setStatus(status);
    };
    struct StillWaiting {};
    answer();
    CMonitor monitor;
    try {
        const LastStage::Outcome outcome = stage.run(
            monitor, [&] { return clock; },
            [&](unsigned seconds) {
                clock += seconds;
                if (clock > rehearsal.waitedTo) throw StillWaiting();
                answer();
            },
            nullptr);
        rehearsal.restarts = outcome == LastStage::Outcome::Reboot;
        rehearsal.restartAt = clock;
    } catch (const StillWaiting&) {
    }
    // The stage begins some seconds after the bytes and gives up LastStageWait after that, before systemd
    // ends it: a restart that does not fit counted from the bytes is not promised.
    rehearsal.limitAt = haltedAt + LastStageWait;
    if (rehearsal.restarts && rehearsal.restartAt + LastStageMargin > rehearsal.limitAt) {
        rehearsal.restarts = false;
        rehearsal.tooLate = true;
    }
    return rehearsal;
}

}  // namespace koraxctl
