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

/// What the board does during one whole pass; or, as a step of a sequence, a restart of the daemon between
/// two passes (Kind::Restart: no pass).
struct Answer {
    enum class Kind { Byte, ReadFails, OpenFails, Restart };
    Kind kind;
    int byte;  ///< Kind::Byte: the status byte that every read of the pass returns

    bool failed() const { return kind == Kind::ReadFails || kind == Kind::OpenFails; }
    /// "0x03", "fail" or "open-fail", as a board script writes them; "restart".
    std::string word() const;
};

/// The eleven answers a pass can get: the bytes 0x00 to 0x07, 0xF9 (high bits set), a failed read, a
/// failed open.
const std::vector<Answer>& allAnswers();
/// The step that restarts the daemon; its index in a sequence of steps is allAnswers().size().
const Answer& restartStep();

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
    GraceIgnored,       ///< the daemon never takes the halt over from its ShutDownScript (the grace never runs out)
    RestartForgets,     ///< a restarted daemon begins from a full TurnOffTime (it keeps no countdown state)
    LateStateLine,      ///< the halting pass's state line is written after act(), after the halt command
};

/// Whether a variant runs the daemon's own pass (its fault is in what the daemon is given), so that its
/// sequences may restart the daemon as main() does.
bool runsOwnPass(Broken broken);

/// What one pass did, as the seams saw it.
struct PassEffects {
    CSignal record;                     ///< the loop's record after the pass
    std::vector<sim::Transaction> bus;  ///< the bus calls of the pass, in order
    std::vector<std::string> commands;  ///< the command lines handed to the shell, in order
    std::vector<std::size_t> logAt;     ///< for each command, the length of logText when it was handed over
    std::string logText;                ///< what the pass appended to the Logfile
    std::string errText;                ///< what the pass wrote to standard error
};

/// The daemon between two passes: its objects, as main() holds them. Copied to share prefixes; the
/// board's state is kept beside it (SimBoard::snapshot).
class Seams;

class Daemon {
public:
    /// Start-up as main() does it, reading the settings from settingsPath, with the turn-off time kept at
    /// countdownPath ("": nowhere), and the checker's virtual clock in place of the boot clock for the
    /// interpreter (its short pause does nothing).
    Daemon(const std::string& settingsPath, Broken broken, const std::string& countdownPath);

    /// One pass of the loop with the board answering answer (the pause is left out), at now on the virtual
    /// clock.
    void runPass(const Answer& answer, double now, Seams& seams, PassEffects& effects);

    /// From now on the daemon keeps its turn-off time nowhere: for the passes after which no restart comes,
    /// where what it writes could not be read.
    void stopKeeping();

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
    /// Where rows that restart the daemon keep its turn-off time.
    const std::string& countdownPath() const { return CountdownPath; }

    /// Writes the settings file (text), or removes it (missing).
    void writeSettings(const std::string& text, bool missing);

    /// Board, shell, log and standard error as a fresh start-up finds them; the board's next open fails
    /// when openFails.
    void resetForStartUp(bool openFails);
    /// Sets the shell up for a row: it notes how much of the log was written when each command was handed
    /// over; a script started without waiting never ends when hangingScript is not empty and is that
    /// script; the fault of a broken variant: dropping " &" (ForegroundEvent) or never returning from
    /// "init 0" (BlockingHalt); none for the others. Again after anything that reset the shell.
    void setUpShell(Broken broken, const std::string& hangingScript);

    /// The kept turn-off time (at countdownPath()) as the checker last saw it on disk: its text ("": none)
    /// and which file it was, so that a pass that wrote or removed it is told by one stat().
    struct Kept {
        std::string text;
        unsigned long long inode = 0;  ///< 0: there is none
        long long changed = 0;         ///< its change time, in nanoseconds
        bool sameFile(const Kept& other) const { return inode == other.inode && changed == other.changed; }
    };
    /// The kept state now: read again only when it is not the file that was, from what was last seen.
    Kept keptNow(const Kept& was);
    /// The kept state as the checker last wrote or saw it, without looking.
    const Kept& keptLastSeen() const { return LastSeen; }
    /// Puts kept state text back ("": none); fresh: counted now on the boot clock, as a daemon that stopped
    /// a moment ago left it (the text as it was written, otherwise).
    Kept putKept(const std::string& text, bool fresh);

    /// Takes what reached the log file and standard error since the last call, and empties both.
    void collect(std::string& logText, std::string& errText);

    /// Removes the folder; safe to call from a signal handler.
    static void removeFolderNow();

private:
    std::string Folder;
    std::string LogPath;
    std::string SettingsPath;
    std::string CountdownPath;
    int LogFd;
    Kept LastSeen;
};

}  // namespace checker
