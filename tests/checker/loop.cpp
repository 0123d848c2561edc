// SPDX-License-Identifier: MIT
#include "loop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "cconfigreader.h"
#include "countdownstate.h"
#include "haltmark.h"
#include "recordingshell.h"
#include "trustedfolder.h"

namespace checker {

namespace {

// Every read, or every open, of a failing pass fails, however often the daemon tries.
constexpr int WholePass = INT_MAX;

// Standard error, as the daemon writes it, lands here; the checker's own output goes to standard output.
std::string capturedErr;

ssize_t appendToCapture(void*, const char* data, size_t size)
{
    capturedErr.append(data, size);
    return static_cast<ssize_t>(size);
}

// Paths for removal from a signal handler.
char folderPath[256];
char logFilePath[300];
char settingsFilePath[300];
char countdownFilePath[300];

// The interpreter's clock: the moment of the pass that runs, set by runPass(). Every copy of a daemon reads
// the same one, as every pass of a process reads the same boot clock.
double virtualNow = 0;

// What the pass has written to the log before the command being handed to the shell, read from the FIFO
// then; collect() takes it with the rest.
std::string logSoFar;
std::vector<std::size_t> logAtCommand;
int logReadFd = -1;

void drainLog(std::string& into)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(logReadFd, buffer, sizeof buffer);
        if (got > 0) into.append(buffer, static_cast<std::size_t>(got));
        if (got < static_cast<ssize_t>(sizeof buffer)) break;
    }
}

}  // namespace

std::string Answer::word() const
{
    switch (kind) {
        case Kind::Restart:
            return "restart";
        case Kind::ReadFails:
            return "fail";
        case Kind::OpenFails:
            return "open-fail";
        case Kind::Byte:
            break;
    }
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", byte);
    return text;
}

const std::vector<Answer>& allAnswers()
{
    static const std::vector<Answer> answers = [] {
        std::vector<Answer> all;
        for (int byte = 0x00; byte <= 0x07; ++byte) all.push_back({Answer::Kind::Byte, byte});
        all.push_back({Answer::Kind::Byte, 0xF9});
        all.push_back({Answer::Kind::ReadFails, 0});
        all.push_back({Answer::Kind::OpenFails, 0});
        return all;
    }();
    return answers;
}

const Answer& restartStep()
{
    static const Answer restart{Answer::Kind::Restart, 0};
    return restart;
}

bool runsOwnPass(Broken broken)
{
    return broken == Broken::None || broken == Broken::GraceIgnored || broken == Broken::RestartForgets;
}

Daemon::Daemon(const std::string& settingsPath, Broken broken, const std::string& countdownPath)
{
    if (!runsOwnPass(broken)) {
        Faulty.emplace(settingsPath, broken);
        return;
    }
    Sound.emplace();
    Sound->setClock([] { return virtualNow; }, [](int) {});
    if (broken != Broken::RestartForgets) Sound->setCountdownStatePath(countdownPath);
    if (broken != Broken::GraceIgnored) {
        Sound->start(settingsPath);
        return;
    }
    // A grace that never runs out: the script is watched, and never followed by "init 0" for its time.
    CConfigReader Reader;
    VarMap VARS = Reader.readFile(settingsPath);
    if (VARS.count("ShutDownGraceTime")) VARS["ShutDownGraceTime"] = "inf";
    Sound->start(VARS);
}

void Daemon::stopKeeping()
{
    if (Sound) Sound->setCountdownStatePath("");
}

Daemon::BrokenDaemon::BrokenDaemon(const std::string& settingsPath, Broken broken) : broken(broken)
{
    // The members were built in main()'s order: logger, monitor (which opened its link), interpreter,
    // record; then the reader.
    CConfigReader Reader;
    const VarMap VARS = Reader.readFile(settingsPath);
    Logfile = lookupValue(VARS, "Logfile");
    VarMap given = VARS;
    if (broken == Broken::SubtractFirst) {
        // Testing after the subtraction brings the sequence one period early: the same as starting one
        // period short.
        char shorter[64];
        std::snprintf(
            shorter, sizeof shorter, "%.17g",
            std::atof(lookupValue(VARS, "TurnOffTime").c_str()) - std::atof(lookupValue(VARS, "Sleep").c_str()));
        given["TurnOffTime"] = shorter;
    }
    if (broken == Broken::LowBatteryIgnored) given.erase("LowBatteryTurnOffTime");
    if (broken == Broken::FlickerRefills) given.erase("MainsSteadyTime");
    Interpreter.setVARS(given);
    Interpreter.setClock([] { return virtualNow; }, [](int) {});
    // As the daemon does it, but for the fault that writes it after act().
    if (broken != Broken::LateStateLine)
        Interpreter.setStateLineBeforeHalt([logfile = Logfile](const CSignal& state) {
            CLogger logger;
            logger.signalToLog(state, logfile);
        });
}

void Daemon::BrokenDaemon::pass(bool answerFailed)
{
    const CSignal previous = actState;
    Monitor.updateState();
    actState = Monitor.getState();
    if (broken == Broken::ReadAsStatus && answerFailed) {
        actState.setPRI_POW(true);
        actState.setSEC_POW(true);
        actState.setBAT_LOW(true);
        actState.generateMessage();
    }
    Interpreter.updateState(actState);
    Interpreter.act();
    const bool unguarded = broken == Broken::MainsShutdown       ? actState.getPRI_POW()
                           : broken == Broken::UnpoweredShutdown ? !actState.getPRI_POW() && !actState.getSEC_POW()
                                                                 : false;
    if (unguarded) {
        CInterpreter unguarded = Interpreter;
        CSignal battery;
        battery.setSEC_POW(true);
        battery.generateMessage();
        unguarded.updateState(battery);
        unguarded.act();
    }
    if (Interpreter.getStatechange() && !Interpreter.getStateLineWritten())
        Logger.signalToLog(broken == Broken::StaleLog ? previous : actState, Logfile);
}

void Daemon::runPass(const Answer& answer, double now, Seams& seams, PassEffects& effects)
{
    virtualNow = now;
    sim::SimBoard& board = sim::SimBoard::instance();
    sim::RecordingShell& shell = sim::RecordingShell::instance();
    switch (answer.kind) {
        case Answer::Kind::Byte:
            board.setStatus(answer.byte);
            break;
        case Answer::Kind::ReadFails:
            board.failNextReads(WholePass, EIO);
            break;
        case Answer::Kind::OpenFails:
            // The device is not there: no open succeeds, and a link that is held gets no answer.
            board.failNextOpens(WholePass, ENODEV);
            board.failNextReads(WholePass, ENODEV);
            break;
        case Answer::Kind::Restart:
            throw std::logic_error("a restart is not a pass");
    }
    const std::size_t before = board.transactions().size();
    shell.commands.clear();
    logAtCommand.clear();

    if (Sound) {
        Sound->pass();
        effects.record = Sound->getState();
    } else {
        Faulty->pass(answer.failed());
        effects.record = Faulty->actState;
    }

    board.failNextOpens(0);
    board.failNextReads(0);
    effects.bus.assign(board.transactions().begin() + static_cast<std::ptrdiff_t>(before), board.transactions().end());
    effects.commands = shell.commands;
    effects.logAt = logAtCommand;
    seams.collect(effects.logText, effects.errText);
    if (Faulty && Faulty->broken == Broken::EntryOncePerRun) {
        // The fault as the log shows it: the first dated entry of the run stays, later ones are lost.
        const std::string entry = " KORAX shutdown has started\n";
        const std::size_t at = effects.logText.find(entry);
        if (at != std::string::npos) {
            if (Faulty->entrySeen) effects.logText.erase(at - 20, 20 + entry.size());
            Faulty->entrySeen = true;
        }
    }
}

Seams::Seams() : LogFd(-1)
{
    // tmpfs when there is one: the daemon opens and closes the log file on every change.
    const char* base = "/dev/shm";
    struct stat info;
    if (::stat(base, &info) != 0 || !S_ISDIR(info.st_mode) || ::access(base, W_OK) != 0) {
        base = std::getenv("TMPDIR");
        if (!base || !*base) base = "/tmp";
    }
    std::string pattern = std::string(base) + "/korax-checker-XXXXXX";
    if (!::mkdtemp(&pattern[0])) throw std::runtime_error("cannot make a temporary folder in " + std::string(base));
    Folder = pattern;
    LogPath = Folder + "/korax.log";
    SettingsPath = Folder + "/config.korax";
    CountdownPath = Folder + "/countdown";
    std::snprintf(folderPath, sizeof folderPath, "%s", Folder.c_str());
    std::snprintf(logFilePath, sizeof logFilePath, "%s", LogPath.c_str());
    std::snprintf(settingsFilePath, sizeof settingsFilePath, "%s", SettingsPath.c_str());
    std::snprintf(countdownFilePath, sizeof countdownFilePath, "%s", CountdownPath.c_str());
    // The log file is a FIFO that the checker holds open for reading: the daemon opens, appends and closes
    // it as it does any file, and each pass's lines are read back with one read, with nothing to undo.
    if (::mkfifo(LogPath.c_str(), 0600) != 0) throw std::runtime_error("cannot make " + LogPath);
    LogFd = ::open(LogPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (LogFd < 0) throw std::runtime_error("cannot open " + LogPath);
    logReadFd = LogFd;
    // A fixed zone: without one every time stamp looks the zone file up again.
    ::setenv("TZ", "UTC0", 1);
    ::tzset();

    // The daemon's messages go through stderr; sanitizer reports go to file descriptor 2 and still show.
    static const cookie_io_functions_t capture{nullptr, appendToCapture, nullptr, nullptr};
    FILE* sink = ::fopencookie(nullptr, "w", capture);
    if (!sink) throw std::runtime_error("cannot capture standard error");
    std::setvbuf(sink, nullptr, _IONBF, 0);
    stderr = sink;
}

Seams::~Seams()
{
    if (LogFd >= 0) ::close(LogFd);
    removeFolderNow();
}

void Seams::removeFolderNow()
{
    ::unlink(logFilePath);
    ::unlink(settingsFilePath);
    ::unlink(countdownFilePath);
    ::rmdir(folderPath);
}

void Seams::writeSettings(const std::string& text, bool missing)
{
    ::unlink(SettingsPath.c_str());
    if (missing) return;
    FILE* file = std::fopen(SettingsPath.c_str(), "w");
    if (!file) throw std::runtime_error("cannot write " + SettingsPath);
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

void Seams::resetForStartUp(bool openFails)
{
    sim::SimBoard& board = sim::SimBoard::instance();
    board.reset();
    if (openFails) board.failNextOpens(1, ENODEV);
    sim::RecordingShell::instance().commands.clear();
    sim::RecordingShell::instance().started.clear();
    // No daemon ran before this one in this boot.
    ::unlink(CountdownPath.c_str());
    LastSeen = Kept();
    std::string ignored;
    collect(ignored, ignored);
}

void Seams::setUpShell(Broken broken, const std::string& hangingScript)
{
    sim::RecordingShell& shell = sim::RecordingShell::instance();
    shell.stillRunning = nullptr;
    if (!hangingScript.empty())
        shell.stillRunning = [hangingScript](const std::string& command) { return command == hangingScript; };
    // What the log holds when the command is handed over; then the fault, if any.
    std::function<void(const std::string&)> fault;
    if (broken == Broken::ForegroundEvent) {
        fault = [&shell](const std::string& command) {
            const std::string suffix = " &";
            if (command.size() >= suffix.size() &&
                command.compare(command.size() - suffix.size(), suffix.size(), suffix) == 0)
                shell.commands.back().erase(command.size() - suffix.size());
        };
    } else if (broken == Broken::BlockingHalt) {
        fault = [](const std::string& command) {
            if (command != "init 0") return;
            for (;;) ::pause();
        };
    }
    shell.onRun = [fault](const std::string& command) {
        drainLog(logSoFar);
        logAtCommand.push_back(logSoFar.size());
        if (fault) fault(command);
    };
}

Seams::Kept Seams::keptNow(const Kept& was)
{
    struct stat info;
    Kept now;
    if (::stat(CountdownPath.c_str(), &info) == 0) {
        now.inode = static_cast<unsigned long long>(info.st_ino);
        now.changed = static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec;
    }
    if (now.sameFile(was)) {
        now.text = was.text;
    } else if (now.inode != 0) {
        FILE* file = std::fopen(CountdownPath.c_str(), "r");
        char buffer[512];
        const std::size_t got = file ? std::fread(buffer, 1, sizeof buffer, file) : 0;
        if (file) std::fclose(file);
        now.text.assign(buffer, got);
    }
    LastSeen = now;
    return now;
}

Seams::Kept Seams::putKept(const std::string& text, bool fresh)
{
    std::string bytes = text;
    if (!text.empty() && fresh) {
        static const std::string boot = currentBootId();
        CountdownState::Kept kept;
        if (CountdownState::parse(text, boot, kept)) bytes = CountdownState::text(kept.left, bootClockSeconds(), boot);
    }
    if (bytes.empty()) {
        ::unlink(CountdownPath.c_str());
    } else {
        const TrustedFolder folder(Folder);
        if (folder.fd() < 0 || replaceFileIn(folder.fd(), "countdown", bytes) != 0)
            throw std::runtime_error("cannot write " + CountdownPath);
    }
    Kept none;
    none.inode = ~0ULL;
    return keptNow(none);
}

void Seams::collect(std::string& logText, std::string& errText)
{
    errText.swap(capturedErr);
    capturedErr.clear();
    logText.swap(logSoFar);
    logSoFar.clear();
    drainLog(logText);
}

}  // namespace checker
