// SPDX-License-Identifier: MIT
// The exhaustive checker: for every settings row, every sequence of per-pass board answers up to a
// bound, run on the daemon's own classes and checked after every pass against the rules (rules.h).
//
//   korax_checker [--depth N] [--row NAME]...   check rows (all by default); KORAX_CHECK_DEPTH sets N too
//   korax_checker --broken NAME                 run a broken variant; succeeds when it is caught as expected
//   korax_checker --list                        the rows and the variants
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "agreement.h"
#include "cconfigreader.h"
#include "loop.h"
#include "rules.h"

namespace checker {
namespace {

// The deepest bound at which every row runs in about a minute on two cores (one more answer costs eleven
// times as much); it reaches the shutdown pass of the short countdowns below. KORAX_CHECK_DEPTH overrides it.
constexpr int DefaultDepth = 5;

// A pass of the daemon takes microseconds; one that has not returned after this long is blocked.
constexpr int BlockedAfterSeconds = 5;

const char* const Events = "PRI_POW=on-mains\nSEC_POW=on-battery\nBAT_LOW=battery-low\n";
// A program that is there on every host: koraxctl simulate, which the rows are compared with, rehearses a
// script that the shell could not run as the daemon handles it (with "init 0" after it).
const char* const Script = "ShutDownScript=/bin/true\n";
// The script of the rows in which it never ends: the recording shell says that it still runs, and runs
// nothing.
const char* const HangingScript = "/bin/sleep infinity";

/// One row of the settings table: the settings file (or none at all), how start-up finds the board, and
/// what the row's sequences may do besides.
struct Row {
    const char* name;
    std::string settings;
    bool missingFile;
    bool startUpOpenFails;
    bool restarts = false;  ///< a step of a sequence may restart the daemon (once, between two passes)
    bool hangs = false;     ///< the ShutDownScript, started beside the loop, never ends
};

std::vector<Row> settingsTable()
{
    const std::string log = "Logfile=@LOG@\n";
    auto row = [&](const char* name, const std::string& countdown, bool script) {
        return Row{name, log + countdown + Events + (script ? Script : "ShutDownScript=\n"), false, false};
    };
    auto hangingRow = [&](const char* name, const std::string& countdown) {
        Row hanging{name, log + countdown + Events + "ShutDownScript=" + HangingScript + "\n", false, false};
        hanging.hangs = true;
        return hanging;
    };
    std::vector<Row> rows = {
        row("T60-S5", "TurnOffTime=60\nSleep=5\n", true),
        row("T10-S5", "TurnOffTime=10\nSleep=5\n", true),
        row("T10-S5-no-script", "TurnOffTime=10\nSleep=5\n", false),
        row("T0", "TurnOffTime=0\nSleep=5\n", true),
        row("T0-no-script", "TurnOffTime=0\nSleep=5\n", false),
        row("T-negative", "TurnOffTime=-30\nSleep=5\n", true),
        row("T-not-a-number", "TurnOffTime=soon\nSleep=5\n", true),
        row("T-nan", "TurnOffTime=nan\nSleep=5\n", true),
        row("T7.5-S2.5", "TurnOffTime=7.5\nSleep=2.5\n", true),
        row("S0", "TurnOffTime=10\nSleep=0\n", true),
        row("S-missing", "TurnOffTime=10\n", true),
        row("S-negative", "TurnOffTime=10\nSleep=-5\n", true),
        row("T0-S-negative", "TurnOffTime=0\nSleep=-5\n", true),
        row("S-nan", "TurnOffTime=10\nSleep=nan\n", true),
        Row{"no-settings-file", "", true, false},
        row("T60-S5-LB10", "TurnOffTime=60\nSleep=5\nLowBatteryTurnOffTime=10\n", true),
        row("T60-S5-LB0-no-script", "TurnOffTime=60\nSleep=5\nLowBatteryTurnOffTime=0\n", false),
        row("T-nan-LB0", "TurnOffTime=nan\nSleep=5\nLowBatteryTurnOffTime=0\n", true),
        row("T10-S5-MS10", "TurnOffTime=10\nSleep=5\nMainsSteadyTime=10\n", true),
        row("T5-S5-LB5-MS5", "TurnOffTime=5\nSleep=5\nLowBatteryTurnOffTime=5\nMainsSteadyTime=5\n", true),
    };
    Row late = row("T10-S5-no-link-at-start-up", "TurnOffTime=10\nSleep=5\n", true);
    late.startUpOpenFails = true;
    rows.push_back(late);
    // The script watched beside the loop: one that returns with the host still up, one that never ends.
    rows.push_back(row("T10-S5-G10", "TurnOffTime=10\nSleep=5\nShutDownGraceTime=10\n", true));
    rows.push_back(hangingRow("T0-G5-hangs", "TurnOffTime=0\nSleep=5\nShutDownGraceTime=5\n"));
    // Rows whose sequences restart the daemon too: the time kept on battery, held on flickering mains,
    // cut by battery low, and with a watched script.
    for (Row& each : rows) {
        const std::string name = each.name;
        each.restarts = name == "T10-S5" || name == "T10-S5-MS10" || name == "T5-S5-LB5-MS5" || name == "T0-G5-hangs";
    }
    return rows;
}

/// A broken variant, the row it is run on, and the property that must catch it.
struct Variant {
    const char* name;
    Broken broken;
    const char* row;
    const char* caughtBy;
    const char* fault;
};

const Variant Variants[] = {
    {"subtract-first", Broken::SubtractFirst, "T10-S5", "Timing", "the countdown subtracts before it tests"},
    {"read-as-status", Broken::ReadAsStatus, "T10-S5", "Poll", "a failed read is decoded as a status"},
    {"mains-shutdown", Broken::MainsShutdown, "T0", "Mains", "the shutdown test ignores the power state"},
    {"unpowered-shutdown", Broken::UnpoweredShutdown, "T0", "Safety", "the shutdown test ignores secondary power"},
    {"low-battery-ignored", Broken::LowBatteryIgnored, "T60-S5-LB10", "LowBattery",
     "battery low does not shorten the countdown"},
    {"flicker-refills", Broken::FlickerRefills, "T10-S5-MS10", "Steady", "every pass on mains refills the countdown"},
    {"entry-once-per-run", Broken::EntryOncePerRun, "T0", "Rearm",
     "the dated entry is written once per run, never after a reload"},
    {"stale-log", Broken::StaleLog, "T10-S5", "Log", "the state line is written for the previous record"},
    {"foreground-event", Broken::ForegroundEvent, "T10-S5", "Events", "event commands are started without \" &\""},
    {"blocking-halt", Broken::BlockingHalt, "T0-no-script", "Totality", "\"init 0\" never returns to the loop"},
    {"grace-ignored", Broken::GraceIgnored, "T0-G5-hangs", "Grace",
     "the daemon never takes the halt over from a script that outlives ShutDownGraceTime"},
    {"restart-forgets", Broken::RestartForgets, "T10-S5", "Restart",
     "a restarted daemon begins from a full TurnOffTime"},
    {"late-state-line", Broken::LateStateLine, "T0", "HaltOrder",
     "the halting pass's state line is written after the halt command"},
};

std::string withLogPath(std::string text, const std::string& path)
{
    const std::string marker = "@LOG@";
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + path.size()))
        text.replace(at, marker.size(), path);
    return text;
}

// What the watchdog reports when a pass does not return.
volatile sig_atomic_t passesRun = 0;
volatile sig_atomic_t watchdogSeen = 0;
volatile sig_atomic_t watchdogStill = 0;
char watchdogRow[128];
int watchdogPath[64];
volatile sig_atomic_t watchdogDepth = 0;
// Set while a broken variant that must be caught as a blocked pass runs.
volatile sig_atomic_t blockedIsExpected = 0;

void writeText(const char* text) { (void)!::write(STDOUT_FILENO, text, std::strlen(text)); }

void onWatchdogTick(int)
{
    if (passesRun != watchdogSeen) {
        watchdogSeen = passesRun;
        watchdogStill = 0;
        return;
    }
    if (++watchdogStill < BlockedAfterSeconds) return;
    writeText("FAILED Totality: a pass did not return\n  row ");
    writeText(watchdogRow);
    writeText("\n  answers:");
    for (int i = 0; i < watchdogDepth && i < 64; ++i) {
        static const char* const words[] = {"0x00", "0x01", "0x02", "0x03", "0x04",      "0x05",
                                            "0x06", "0x07", "0xf9", "fail", "open-fail", "restart"};
        writeText(" ");
        writeText(words[watchdogPath[i]]);
    }
    writeText(" (the last one blocked)\n");
    if (blockedIsExpected) writeText("caught by Totality, as it must be\n");
    Seams::removeFolderNow();
    ::_exit(blockedIsExpected ? 0 : 1);
}

void startWatchdog()
{
    struct sigaction action {};
    action.sa_handler = onWatchdogTick;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    itimerval every{{1, 0}, {1, 0}};
    setitimer(ITIMER_REAL, &every, nullptr);
}

// An abort or a stop from outside still removes the temporary folder. (Faults are left to the
// sanitizers' own handlers.)
void onFatalSignal(int signal)
{
    Seams::removeFolderNow();
    ::raise(signal);
}

void removeFolderOnFatalSignals()
{
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGABRT, SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

/// Every sequence of steps of length 1 to bound, on one row, sharing prefixes: the objects, the board, the
/// kept turn-off time and the rules' state are kept at every depth and copied for each step. A step is one
/// of the answers of a pass, or, on rows that restart, a restart of the daemon (at most one a sequence,
/// between two passes).
class Search {
public:
    Search(const Row& row, Seams& seams, Broken broken, int bound)
        : row(row),
          seams(seams),
          broken(broken),
          bound(bound),
          restarting(row.restarts && runsOwnPass(broken)),
          daemons(bound + 1),
          boards(bound + 1),
          rules(bound + 1),
          kept(bound + 1),
          restartedBy(bound + 1, false),
          path(bound),
          effects(bound)
    {
    }

    /// Runs until the first broken promise; true when there is none.
    bool run()
    {
        begin();
        agree = broken == Broken::None && !row.hangs && simulateCanReplay(VARS, row.startUpOpenFails, whyNotAgreed);
        if (row.hangs) whyNotAgreed = "its ShutDownScript never ends, and simulate's returns";
        return descend(0);
    }

    /// Replays one sequence from a fresh start-up, printing every step and what it broke.
    void replay(const std::vector<int>& steps)
    {
        begin();
        for (std::size_t depth = 0; depth < steps.size(); ++depth) {
            const int step = steps[depth];
            const std::vector<Violation> broke = takeStep(static_cast<int>(depth), step);
            if (step == restartIndex())
                std::printf("  restart: the daemon starts again, as main() starts it%s\n",
                            keeping()
                                ? (kept[depth].text.empty() ? " (no turn-off time kept)" : " (the turn-off time kept)")
                                : "");
            else
                std::printf("  %s\n", describePass(viewOf(static_cast<int>(depth), step)).c_str());
            for (const Violation& violation : broke)
                std::printf("  FAILED %s: %s\n", violation.property.c_str(), violation.detail.c_str());
            if (static_cast<int>(depth) + 1 < bound) boards[depth + 1] = sim::SimBoard::instance().snapshot();
        }
    }

    /// A fresh start-up, as the daemon does it; also fixes the settings the rules read.
    void begin()
    {
        const std::string text = withLogPath(row.settings, seams.logPath());
        seams.writeSettings(text, row.missingFile);
        VARS = row.missingFile ? VarMap{} : CConfigReader::parse(text);
        settings = Settings::from(VARS);
        settings.scriptHangs = row.hangs;
        seams.resetForStartUp(row.startUpOpenFails);
        seams.setUpShell(broken, row.hangs ? HangingScript : "");
        daemons[0].emplace(seams.settingsPath(), broken, countdownPath());
        sim::SimBoard::instance().failNextOpens(0);
        std::string ignored;
        seams.collect(ignored, ignored);
        boards[0] = sim::SimBoard::instance().snapshot();
        rules[0] = RuleState::atStartUp(settings, row.startUpOpenFails);
        kept[0] = seams.keptLastSeen();
    }

    unsigned long long sequences = 0;      ///< sequences checked (one step each: prefixes are shared)
    unsigned long long stepsOneByOne = 0;  ///< the steps they take when each is run from its start-up
    unsigned long long passes = 0;         ///< passes run
    unsigned long long restarts = 0;       ///< restarts run
    unsigned long long duePasses = 0;      ///< passes on which the shutdown sequence was due
    std::vector<int> failedPath;           ///< the sequence that broke a promise (step indices)
    std::vector<Violation> violations;     ///< what it broke
    Settings settings{};
    bool agree = false;                    ///< every whole sequence is also run through koraxctl simulate
    std::string whyNotAgreed;              ///< why simulate cannot replay this row
    unsigned long long agreed = 0;         ///< sequences on which simulate agreed, pass by pass
    unsigned long long notReplayable = 0;  ///< sequences with a failed open or a restart, which simulate cannot replay

    /// The length of the sequences that go through simulate: one answer short of the bound, as simulate
    /// replays every sequence from its start-up, with a temporary log of its own, at some ten times the
    /// cost of a pass here.
    int agreedLength() const { return agreeAtBound || bound == 1 ? bound : bound - 1; }
    /// Sequences of the full bound go through simulate too (when looking for a shortest disagreement).
    bool agreeAtBound = false;

private:
    static int restartIndex() { return static_cast<int>(allAnswers().size()); }
    bool keeping() const { return row.restarts; }
    std::string countdownPath() const { return keeping() ? seams.countdownPath() : std::string(); }
    const Answer& stepAnswer(int step) const
    {
        return step == restartIndex() ? restartStep() : allAnswers()[static_cast<std::size_t>(step)];
    }
    PassView viewOf(int depth, int step) const
    {
        return PassView{settings, rules[static_cast<std::size_t>(depth)], stepAnswer(step),
                        effects[static_cast<std::size_t>(depth)]};
    }
    // Restarts come between two passes, once a sequence: never before the first pass or as the last step.
    bool mayRestart(int depth) const
    {
        return restarting && depth >= 1 && depth + 1 < bound && !restartedBy[static_cast<std::size_t>(depth)];
    }

    // Takes one step from the state at depth, and leaves what it did at depth + 1; returns what it broke.
    std::vector<Violation> takeStep(int depth, int index)
    {
        const std::size_t at = static_cast<std::size_t>(depth);
        sim::SimBoard& board = sim::SimBoard::instance();
        board.restore(*boards[at]);
        path[at] = index;
        watchdogPath[depth < 64 ? depth : 63] = index;
        watchdogDepth = depth + 1;
        const bool restart = index == restartIndex();
        restartedBy[at + 1] = restartedBy[at] || restart;
        if (restart) {
            // What the daemon that stopped left, counted a moment ago; the board as it was.
            if (keeping()) kept[at] = seams.putKept(kept[at].text, true);
            daemons[at + 1].emplace(seams.settingsPath(), broken, countdownPath());
            // No second restart comes to read what this one would keep.
            daemons[at + 1]->stopKeeping();
            board.failNextOpens(0);
            PassEffects& startUp = effects[at];
            startUp = PassEffects();
            seams.collect(startUp.logText, startUp.errText);
            ++restarts;
            passesRun = passesRun + 1;
            rules[at + 1] = RuleState::afterRestart(settings, rules[at]);
            return checkRestart(startUp);
        }
        if (daemons[at + 1])
            *daemons[at + 1] = *daemons[at];
        else
            daemons[at + 1].emplace(*daemons[at]);
        // What the pass keeps matters only where a restart may still come after it: elsewhere the daemon keeps
        // nothing, which spares most passes the writes. Where it does, the kept state on disk is first made the
        // one this sequence left (another sequence's pass may have changed it since).
        const bool tracked = keeping() && depth + 1 <= bound - 2 && !restartedBy[at];
        if (!tracked)
            daemons[at + 1]->stopKeeping();
        else if (!seams.keptLastSeen().sameFile(kept[at]))
            kept[at] = seams.putKept(kept[at].text, false);
        daemons[at + 1]->runPass(stepAnswer(index), rules[at].pass * settings.pause, seams, effects[at]);
        ++passes;
        passesRun = passesRun + 1;
        if (tracked) kept[at + 1] = seams.keptNow(kept[at]);
        const PassView view = viewOf(depth, index);
        if (view.due()) ++duePasses;
        std::vector<Violation> broke = checkPass(view);
        rules[at + 1] = step(view);
        return broke;
    }

    // Runs the sequence of the current path through simulate and compares every pass. Sequences of the
    // full length suffice: each pass of simulate depends only on the answers up to it.
    bool agreesWithSimulate(int length)
    {
        const std::vector<Answer>& answers = allAnswers();
        std::vector<Answer> sequence;
        for (int k = 0; k < length; ++k) sequence.push_back(answers[static_cast<std::size_t>(path[k])]);
        const std::vector<PassEffects> passes(effects.begin(), effects.begin() + length);
        const std::vector<RuleState> after(rules.begin() + 1, rules.begin() + length + 1);
        bool skipped = false;
        const std::string detail = disagreement(VARS, sequence, passes, after, skipped);
        // simulate polls a monitor of its own: its messages are not the loop's; and it resets the shell.
        std::string ignored;
        seams.collect(ignored, ignored);
        seams.setUpShell(broken, row.hangs ? HangingScript : "");
        if (skipped) {
            ++notReplayable;
            return true;
        }
        if (detail.empty()) {
            ++agreed;
            return true;
        }
        violations = {{"Agreement", detail}};
        failedPath.assign(path.begin(), path.begin() + length);
        return false;
    }

    bool descend(int depth)
    {
        const int steps = restartIndex() + (mayRestart(depth) ? 1 : 0);
        for (int step = 0; step < steps; ++step) {
            violations = takeStep(depth, step);
            ++sequences;
            stepsOneByOne += static_cast<unsigned long long>(depth + 1);
            if (!violations.empty()) {
                failedPath.assign(path.begin(), path.begin() + depth + 1);
                return false;
            }
            if (agree && depth + 1 == agreedLength()) {
                if (restartedBy[static_cast<std::size_t>(depth + 1)])
                    ++notReplayable;
                else if (!agreesWithSimulate(depth + 1))
                    return false;
            }
            if (depth + 1 < bound) {
                boards[static_cast<std::size_t>(depth + 1)] = sim::SimBoard::instance().snapshot();
                if (!descend(depth + 1)) return false;
            }
        }
        return true;
    }

    const Row& row;
    Seams& seams;
    Broken broken;
    int bound;
    bool restarting;  ///< the sequences restart the daemon too
    std::vector<std::optional<Daemon>> daemons;
    std::vector<std::optional<sim::SimBoard::Snapshot>> boards;
    std::vector<RuleState> rules;
    std::vector<Seams::Kept> kept;  ///< the kept turn-off time as each depth's sequence left it
    std::vector<bool> restartedBy;  ///< the sequence up to each depth has restarted the daemon
    std::vector<int> path;
    std::vector<PassEffects> effects;
    VarMap VARS;
};

// Prints a counterexample: the row, then the sequence replayed from a fresh start-up, step by step.
void printCounterexample(const Row& row, Seams& seams, Broken broken, const std::vector<int>& steps)
{
    std::printf("counterexample, row %s:\n", row.name);
    std::string settingsText = row.missingFile ? "(no settings file)" : withLogPath(row.settings, "<tmp>/korax.log");
    for (std::size_t at = settingsText.find('\n'); at != std::string::npos; at = settingsText.find('\n', at))
        settingsText.replace(at, 1, " | ");
    std::printf("  settings: %s\n", settingsText.c_str());
    if (row.hangs) std::printf("  the ShutDownScript never ends\n");
    std::printf("  start-up: %s\n", row.startUpOpenFails ? "the board's open fails (no link)" : "the board link opens");
    Search replay(row, seams, broken, static_cast<int>(steps.size()));
    replay.replay(steps);
    std::string words;
    for (int step : steps) {
        const bool restart = step == static_cast<int>(allAnswers().size());
        words += (words.empty() ? "" : " ") +
                 (restart ? restartStep() : allAnswers()[static_cast<std::size_t>(step)]).word();
    }
    std::printf("  as a regression case: row %s, %s, steps \"%s\"\n", row.name,
                row.startUpOpenFails ? "no link at start-up" : "link at start-up", words.c_str());
}

// Runs the row to the bound; on a broken promise finds a shortest sequence that breaks one and prints it.
// Returns the first property broken, or "" when none is.
std::string checkRow(const Row& row, Seams& seams, Broken broken, int bound, bool quiet)
{
    const auto started = std::chrono::steady_clock::now();
    Search search(row, seams, broken, bound);
    if (search.run()) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (!quiet)
            std::printf(
                "row %-28s bound %d reached: %llu sequences of 1 to %d steps, every pass checked (%llu passes and "
                "%llu restarts run with shared prefixes, %llu steps one by one); shutdown due on %llu; %.1f s\n",
                row.name, bound, search.sequences, bound, search.passes, search.restarts, search.stepsOneByOne,
                search.duePasses, seconds);
        if (!quiet && search.agree)
            std::printf(
                "    koraxctl simulate agreed pass by pass on all %llu sequences of %d steps without a failed open or "
                "a restart (%llu skipped for one)\n",
                search.agreed, search.agreedLength(), search.notReplayable);
        else if (!quiet)
            std::printf("    koraxctl simulate not compared: %s\n", search.whyNotAgreed.c_str());
        return {};
    }
    // The search goes deep first, so a shorter sequence may break a promise too: search the shorter
    // bounds in turn, and the first one that fails gives a shortest sequence.
    std::vector<int> shortest = search.failedPath;
    std::vector<Violation> violations = search.violations;
    for (int shorter = 1; shorter < static_cast<int>(shortest.size()); ++shorter) {
        Search again(row, seams, broken, shorter);
        again.agreeAtBound = true;
        if (!again.run()) {
            shortest = again.failedPath;
            violations = again.violations;
            break;
        }
    }
    const std::string property = violations.front().property;
    printCounterexample(row, seams, broken, shortest);
    // The replay checks the pass's own properties; a disagreement with simulate is shown as found.
    if (property == "Agreement") std::printf("  FAILED Agreement: %s\n", violations.front().detail.c_str());
    return property;
}

int depthFromEnvironment()
{
    const char* text = std::getenv("KORAX_CHECK_DEPTH");
    if (!text || !*text) return DefaultDepth;
    char* end = nullptr;
    const long depth = std::strtol(text, &end, 10);
    if (*end != '\0' || depth < 1 || depth > 12) {
        std::printf("KORAX_CHECK_DEPTH must be a number from 1 to 12, not \"%s\"\n", text);
        std::exit(2);
    }
    return static_cast<int>(depth);
}

int usage()
{
    std::printf("usage: korax_checker [--depth N] [--row NAME]... | --broken NAME | --list\n");
    return 2;
}

int run(int argc, char** argv)
{
    int depth = depthFromEnvironment();
    std::vector<std::string> wanted;
    const char* brokenName = nullptr;
    const std::vector<Row> rows = settingsTable();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--depth" && i + 1 < argc)
            depth = std::atoi(argv[++i]);
        else if (arg == "--row" && i + 1 < argc)
            wanted.push_back(argv[++i]);
        else if (arg == "--broken" && i + 1 < argc)
            brokenName = argv[++i];
        else if (arg == "--list") {
            for (const Row& row : rows) std::printf("row %s\n", row.name);
            for (const Variant& variant : Variants)
                std::printf("broken %s (%s): caught by %s on row %s\n", variant.name, variant.fault, variant.caughtBy,
                            variant.row);
            return 0;
        } else
            return usage();
    }
    if (depth < 1) return usage();

    // Line by line: the watchdog ends the process without flushing stdio.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Seams seams;
    // koraxctl simulate keeps its log in a folder under TMPDIR: let that be ours.
    ::setenv("TMPDIR", seams.folder().c_str(), 1);
    removeFolderOnFatalSignals();
    startWatchdog();

    if (brokenName) {
        for (const Variant& variant : Variants) {
            if (variant.name != std::string(brokenName)) continue;
            for (const Row& row : rows) {
                if (row.name != std::string(variant.row)) continue;
                std::printf("broken variant %s: %s; must be caught by %s on row %s within %d answers\n", variant.name,
                            variant.fault, variant.caughtBy, row.name, depth);
                blockedIsExpected = std::string(variant.caughtBy) == "Totality";
                // Bound after bound, so that a blocked pass too is met first on a shortest sequence.
                std::string caught;
                for (int bound = 1; bound <= depth && caught.empty(); ++bound)
                    caught = checkRow(row, seams, variant.broken, bound, true);
                if (caught == variant.caughtBy) {
                    std::printf("caught by %s, as it must be\n", caught.c_str());
                    return 0;
                }
                if (caught.empty())
                    std::printf("NOT CAUGHT within %d answers\n", depth);
                else
                    std::printf("caught by %s, not by %s\n", caught.c_str(), variant.caughtBy);
                return 1;
            }
        }
        std::printf("no broken variant %s (see --list)\n", brokenName);
        return 2;
    }

    int failures = 0, checked = 0;
    for (const Row& row : rows) {
        bool selected = wanted.empty();
        for (const std::string& name : wanted) selected = selected || name == row.name;
        if (!selected) continue;
        ++checked;
        if (!checkRow(row, seams, Broken::None, depth, false).empty()) ++failures;
    }
    if (checked == 0) {
        std::printf("no such row (see --list)\n");
        return 2;
    }
    std::printf("%d row(s) checked to %d answers, %d with a broken promise\n", checked, depth, failures);
    return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace checker

int main(int argc, char** argv) { return checker::run(argc, argv); }
