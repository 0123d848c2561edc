// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tempfolder.h"

// One run of the daemon built against the simulated board, in a temporary folder of its own: its settings
// file (config.korax), the board's script (simboard.script) and record (simboard.log), its standard output
// and error (daemon.out, daemon.err), and stubs of init, shutdown, poweroff, halt, reboot and systemctl
// first on PATH, which only append their name and arguments to stubs.log.
//
// The daemon's path comes from the build (KORAX_SIM_DAEMON); KORAX_TEST_LAUNCHER, when set, is put in
// front of its command line (an emulator for another architecture, valgrind).
class DaemonRun {
public:
    DaemonRun();
    ~DaemonRun();
    DaemonRun(const DaemonRun&) = delete;
    DaemonRun& operator=(const DaemonRun&) = delete;

    const std::string& dir() const { return Folder.path(); }
    std::string path(const std::string& name) const { return Folder.file(name); }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    std::vector<std::string> lines(const std::string& name) const;

    void settings(const std::string& text) const { write("config.korax", text); }
    void boardScript(const std::string& text) const { write("simboard.script", text); }

    /// Starts the daemon; fails the test (and starts nothing) unless PATH finds the stub init first.
    void start();
    /// Polls condition every 20 ms until it holds or seconds pass; returns whether it held.
    bool waitFor(const std::function<bool()>& condition, double seconds = 30) const;
    /// Whether the daemon is still running.
    bool running();
    /// Ends the daemon and every command it started (its process group) with SIGTERM, then SIGKILL.
    void stop();
    /// How the daemon ended, as waitpid reported it; -1 while it runs.
    int waitStatus() const { return WaitStatus; }

    /// The board's record, one transaction a line ("write 0x00 -> 0", "read -> 0x03").
    std::vector<std::string> boardLog() const { return lines("simboard.log"); }
    /// How many reads reached the board so far.
    int reads() const;
    /// The stub calls so far ("init 0").
    std::vector<std::string> stubCalls() const { return lines("stubs.log"); }

private:
    TempFolder Folder{"korax-e2e-"};
    pid_t Pid = -1;
    pid_t Group = -1;
    int WaitStatus = -1;
};

/// The part of a log line after its 20-character time stamp.
std::string afterStamp(const std::string& line);
/// Whether a log line starts with a time stamp "HH:MM:SS YYYY-MM-DD ".
bool hasStamp(const std::string& line);
