// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cinterpreter.h"
#include "clogger.h"
#include "cmonitor.h"
#include "csignal.h"
#include "daemon.h"
#include "simboard.h"

// The daemon's own objects, run pass by pass as its loop runs them, against the simulated board, the
// recording shell, a log file in a temporary folder and a captured standard error.
namespace checker {

/// What the board does during one whole pass.
struct Answer {
    enum class Kind { Byte, ReadFails, OpenFails };
    Kind kind;
    int byte;  ///< Kind::Byte: the status byte that every read of the pass returns

    bool failed() const { return kind != Kind::Byte; }
    /// "0x03", "fail" or "open-fail", as a board script writes them.
    std::string word() const;
};

/// The eleven answers a pass can get: the bytes 0x00 to 0x07, 0xF9 (high bits set), a failed read, a
/// failed open.
const std::vector<Answer>& allAnswers();

/// Deliberately broken variants of the pass, to show that the properties catch faults. Each stands in
/// for a fault of the daemon without touching the daemon's code.
enum class Broken {
    None,
    SubtractFirst,      ///< the countdown subtracts before it tests (the interpreter starts one period short)
    ReadAsStatus,       ///< a failed read is decoded as the status -1 (the loop's record gets all three flags)
    MainsShutdown,      ///< the shutdown test ignores the power state (a copy of the interpreter acts on battery)
    UnpoweredShutdown,  ///< the shutdown test ignores secondary power (a copy acts on battery with neither source)
    LowBatteryIgnored,  ///< battery low does not shorten the countdown (the interpreter never sees the key)
    FlickerRefills,     ///< every pass on mains refills the countdown (the interpreter never sees MainsSteadyTime)
    EntryOncePerRun,    ///< the dated entry is written once per run, never after a reload (later ones are lost)
    StaleLog,           ///< the state line is written for the record of the previous pass
    ForegroundEvent,    ///< event commands reach the shell without " &"
    BlockingHalt,       ///< "init 0" never returns to the loop
};

/// What one pass did, as the seams saw it.
struct PassEffects {
    CSignal record;                     ///< the loop's record after the pass
    std::vector<sim::Transaction> bus;  ///< the bus calls of the pass, in order
    std::vector<std::string> commands;  ///< the command lines handed to the shell, in order
    std::string logText;                ///< what the pass appended to the Logfile
    std::string errText;                ///< what the pass wrote to standard error
};

/// The daemon between two passes: its objects, as main() holds them. Copied to share prefixes; the
/// board's state is kept beside it (SimBoard::snapshot).
class Seams;

class Daemon {
public:
    /// Start-up as main() does it, reading the settings from settingsPath.
    Daemon(const std::string& settingsPath, Broken broken);

    /// One pass of the loop with the board answering answer (the pause is left out).
    void runPass(const Answer& answer, Seams& seams, PassEffects& effects);

private:
    // A broken variant's copy of the daemon's objects and pass, with its fault switched in.
    struct BrokenDaemon {
        BrokenDaemon(const std::string& settingsPath, Broken broken);
        void pass(bool answerFailed);

        CLogger Logger;
        CMonitor Monitor;
        CInterpreter Interpreter;
        CSignal actState;
        std::string Logfile;
        Broken broken;
        bool entrySeen = false;  ///< EntryOncePerRun: a dated entry has reached the log
    };

    std::optional<::Daemon> Sound;       ///< the daemon's own pass, for Broken::None
    std::optional<BrokenDaemon> Faulty;  ///< for every other variant
};

/// The process-wide seams, set up once: the log file's reader, standard error captured in memory, the
/// temporary folder. Only one exists.
class Seams {
public:
    /// Makes the temporary folder (on tmpfs when there is one) and captures standard error.
    Seams();
    /// Removes the folder and what is in it.
    ~Seams();
    Seams(const Seams&) = delete;
    Seams& operator=(const Seams&) = delete;

    const std::string& folder() const { return Folder; }
    const std::string& logPath() const { return LogPath; }
    const std::string& settingsPath() const { return SettingsPath; }

    /// Writes the settings file (text), or removes it (missing).
    void writeSettings(const std::string& text, bool missing);

    /// Board, shell, log and standard error as a fresh start-up finds them; the board's next open fails
    /// when openFails.
    void resetForStartUp(bool openFails);
    /// Gives the shell the fault of a broken variant: dropping " &" (ForegroundEvent) or never
    /// returning from "init 0" (BlockingHalt); none for the others.
    void setShellFault(Broken broken);

    /// Takes what reached the log file and standard error since the last call, and empties both.
    void collect(std::string& logText, std::string& errText);

    /// Removes the folder; safe to call from a signal handler.
    static void removeFolderNow();

private:
    std::string Folder;
    std::string LogPath;
    std::string SettingsPath;
    int LogFd;
};

}  // namespace checker
