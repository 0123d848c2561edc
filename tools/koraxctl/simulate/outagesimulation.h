// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "cconfigreader.h"
#include "csignal.h"
#include "simboard.h"

// The decision driver: the daemon's own classes, run pass by pass against the simulated board and the
// recording shell on a virtual clock, so that an outage can be rehearsed without touching board or host.
namespace koraxctl {

/// The answer of a timeline point at which the board does not answer the poll (the read fails with EIO).
constexpr int NoAnswer = -1;

/// From a moment on, the board answers the status poll with status.
struct TimelinePoint {
    double at;   ///< seconds on the virtual clock, from the daemon's start
    int status;  ///< the status byte, 0 to 255, or NoAnswer
};

/// Reads one word "SECONDS:BYTE" ("10:0x02", "0:3", "30:fail"); false, with a message in error, otherwise.
bool parseTimelinePoint(const std::string& word, TimelinePoint& point, std::string& error);

/// Reads a whole timeline; it must begin at 0 s and its times must increase.
bool parseTimeline(const std::vector<std::string>& words, std::vector<TimelinePoint>& timeline, std::string& error);

/// The answer of the timeline at a moment: that of the latest point at or before it.
int answerAt(const std::vector<TimelinePoint>& timeline, double at);

/// Where a rehearsal stops.
struct SimulationLimits {
    double until = -1;              ///< no pass begins after this moment; negative: chosen by defaultUntil
    std::size_t maxPasses = 10000;  ///< no more passes than this (a pause of 0 never moves the clock)
    /// When not empty, the moments of the passes (increasing), in place of one every pause from 0 s: the
    /// passes as a log's stamps place them. Past the last one, a pass every pause.
    std::vector<long long> passAt;
};

/// One thing the daemon did in a pass but its poll's bus calls, in the order in which it did it.
struct PassStep {
    enum class Kind { Nut, Command, Board, Log, Journal };
    Kind kind;
    std::string text;              ///< Nut: the ups.status written, "" for a removed file; Command: the command
                                   ///< line; Log: the line without its time stamp; Journal: a line that the
                                   ///< daemon writes on standard error
    sim::Transaction transaction;  ///< Board: the bus call
};

/// What the daemon did on one pass of its loop.
struct PassRecord {
    std::size_t pass;                           ///< counted from 1
    long long time;                             ///< seconds on the virtual clock at which the pass began
    int answer;                                 ///< what the board answered the poll: a byte, or NoAnswer
    CSignal state;                              ///< the loop's status record after the poll
    bool statechange;                           ///< the interpreter found a condition changed
    double turnOffTime;                         ///< the interpreter's turn-off time left after act()
    std::vector<sim::Transaction> pollBus;      ///< the monitor's bus calls: (re-open,) write 0x00, read
    std::vector<sim::Transaction> decisionBus;  ///< the interpreter's bus calls: open, 0x10, 0x14
    std::vector<std::string> commands;          ///< command lines handed to the shell, in order (nothing ran)
    std::vector<std::string> logLines;          ///< lines appended to the log, without their time stamp
    std::vector<PassStep> steps;                ///< all that followed the poll, in order
    /// What the countdown and the sequence decided, beyond the steps: "reload", "hold", "cut", "rearm",
    /// "failed" (the script, and "init 0" in its place), each with its reason in words.
    std::vector<std::pair<std::string, std::string>> decisions;
};

/// A whole rehearsal.
struct SimulationResult {
    int pause;                                 ///< the pause between passes: atoi of Sleep, 0 when negative
    double countdownStep;                      ///< subtracted per pass on battery: atof of Sleep
    std::string logfile;                       ///< the Logfile setting; never written, its lines are collected
    std::string nutStatusFile;                 ///< the NutStatusFile setting; never written, its updates are collected
    std::vector<sim::Transaction> startupBus;  ///< the monitor's open at start-up
    std::vector<PassRecord> passes;
    std::string stopReason;  ///< why the rehearsal stopped, in words
};

/// The moment the rehearsal runs to by default: the last timeline point, plus the turn-off time when it is
/// finite and positive, plus two pauses.
double defaultUntil(const VarMap& settings, const std::vector<TimelinePoint>& timeline);

/// One private folder for the log and the NUT status file of rehearsals in turn, under TMPDIR, removed with
/// it: a replay of thousands of outages makes one, not one for each. Each rehearsal empties it first.
class SimulationFolder {
public:
    SimulationFolder();
    ~SimulationFolder();
    SimulationFolder(const SimulationFolder&) = delete;
    SimulationFolder& operator=(const SimulationFolder&) = delete;

    class Files;
    Files& files() { return *TheFiles; }

private:
    std::unique_ptr<Files> TheFiles;
};

/// Rehearses the daemon's start-up and passes with settings over timeline. The board and the shell are
/// the process's stand-ins (reset first; the ShutDownScript "fails" as the shell would fail it: a missing
/// or not executable program, or what sh -n, which runs nothing, cannot parse); the log and the NUT status file go to
/// private temporary files that are removed after. An empty timeline gives no pass.
SimulationResult simulateOutage(const VarMap& settings, const std::vector<TimelinePoint>& timeline,
                                const SimulationLimits& limits);
/// The same in folder, emptied first.
SimulationResult simulateOutage(const VarMap& settings, const std::vector<TimelinePoint>& timeline,
                                const SimulationLimits& limits, SimulationFolder& folder);

/// What the host's last shutdown stage would do after a halt by the daemon.
struct LastStageRehearsal {
    bool wanted = false;    ///< RestartOnMains is set: the stage polls the board; otherwise the host powers off
    unsigned period = 0;    ///< its pause between polls, in seconds
    double delay = 0;       ///< RestartOnMains: the least time from the shutdown bytes to the restart
    bool restarts = false;  ///< primary power came back in the timeline, so the host restarts
    /// The stage would restart the host, but too late for the time that systemd gives it (LastStageTimeLimit,
    /// with LastStageMargin to spare, from the shutdown bytes): the host is powered off instead.
    bool tooLate = false;
    double restartAt = 0;   ///< restarts or tooLate: when, on the virtual clock
    double limitAt = 0;     ///< the end of the time that systemd gives the stage, from the shutdown bytes
    double waitedTo = 0;    ///< !restarts: the moment after which the board's answers no longer change
};

/// Runs the last stage's own decision on the simulated board over timeline, from a halt at haltedAt (the
/// first pass of the shutdown sequence, whose shutdown bytes the stage counts from), on the virtual clock.
LastStageRehearsal rehearseLastStage(const VarMap& settings, const std::vector<TimelinePoint>& timeline,
                                     double haltedAt);

}  // namespace koraxctl
