// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tempfolder.h"

// One run of the daemon built against the simulated board (koraxmonitor-sim), the one launcher of the
// suites that start it: a temporary folder of its own that holds its settings file (config.korax), the
// board's script (simboard.script) and record (simboard.log), its standard output and error (daemon.out,
// daemon.err), and stubs/, first on its PATH, with stubs of init, telinit, shutdown, poweroff, halt, reboot
// and systemctl that only append their name and arguments to stubs.log. The daemon leads a process group,
// so that the commands it started go with it when the test ends, and inherits no descriptor of the test
// beyond its standard three.
//
// The daemon's path comes from the build (KORAX_SIM_DAEMON); KORAX_TEST_LAUNCHER, when set, is put in
// front of its command line (an emulator for another architecture, valgrind). KORAX_KEEP_TEST_DIRS keeps
// the folder.
class SimDaemon {
public:
    /// prefix begins the folder's name, to tell the suites' folders apart.
    explicit SimDaemon(const std::string& prefix = "korax-e2e-");
    ~SimDaemon();
    SimDaemon(const SimDaemon&) = delete;
    SimDaemon& operator=(const SimDaemon&) = delete;

    const std::string& dir() const { return Folder.path(); }
    std::string path(const std::string& name) const { return Folder.file(name); }
    /// Writes a file of the folder whole (through a new name, so that the daemon never reads half of it).
    void write(const std::string& name, const std::string& bytes) const;
    /// Replaces the stub NAME in stubs/ with an executable script.
    void writeStub(const std::string& name, const std::string& script) const;
    std::string read(const std::string& name) const;
    std::vector<std::string> lines(const std::string& name) const;
    bool fileContains(const std::string& name, const std::string& text) const;
    std::size_t lineCount(const std::string& name) const;

    void settings(const std::string& text) const { write("config.korax", text); }
    void boardScript(const std::string& text) const { write("simboard.script", text); }

    /// Starts the daemon in the folder with stdin from /dev/null and stdout and stderr to daemon.out and
    /// daemon.err; the standard descriptors whose bits are set in closedStreams (bit 0 for stdin) are closed
    /// instead, as a careless caller may start it. Fails the test (and starts nothing) unless PATH finds the
    /// stub init first.
    void start(unsigned closedStreams = 0);
    /// Polls condition every 10 ms until it holds or the time passes; returns whether it held.
    bool waitFor(const std::function<bool()>& condition, std::chrono::duration<double> timeout) const;
    bool waitFor(const std::function<bool()>& condition, double seconds = 30) const
    {
        return waitFor(condition, std::chrono::duration<double>(seconds));
    }
    /// Sends sig to the daemon alone, while it has not been waited for.
    void signal(int sig) const;
    /// Whether the daemon is still running; reaps it once it has ended.
    bool running();
    /// Waits up to timeout for the daemon to end; true, with its wait status, when it did.
    bool waitExit(int* status, std::chrono::milliseconds timeout);
    /// Ends the daemon and every command it started (its process group) with SIGTERM, then SIGKILL.
    void stop();
    /// How the daemon ended, as waitpid reported it; -1 while it runs.
    int waitStatus() const { return WaitStatus; }
    pid_t pid() const { return Pid; }

    /// The board's record, one transaction a line ("write 0x00 -> 0", "read -> 0x03").
    std::vector<std::string> boardLog() const { return lines("simboard.log"); }
    /// How many reads reached the board so far.
    int reads() const;
    /// The stub calls so far ("init 0").
    std::vector<std::string> stubCalls() const { return lines("stubs.log"); }
    /// The daemon's open descriptors, as "N -> target".
    std::vector<std::string> openDescriptors() const;
    /// The daemon's children that have ended and were not waited for.
    int zombieChildren() const;

private:
    TempFolder Folder;
    pid_t Pid = -1;
    pid_t Group = -1;
    bool Reaped = false;
    int WaitStatus = -1;
};

/// The part of a log line after its 20-character time stamp.
std::string afterStamp(const std::string& line);
/// Whether a log line starts with a time stamp "HH:MM:SS YYYY-MM-DD ".
bool hasStamp(const std::string& line);
