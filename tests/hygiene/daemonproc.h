// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tempfolder.h"

/// The built daemon (koraxmonitor-sim) as a process of its own, in a temporary folder of its own that
/// holds its settings, its board script and a bin/ folder first on its PATH with a stub init. The daemon
/// leads a process group, so that the commands it started go with it when the test ends.
class DaemonProc {
public:
    DaemonProc();
    ~DaemonProc();
    DaemonProc(const DaemonProc&) = delete;
    DaemonProc& operator=(const DaemonProc&) = delete;

    /// Writes a file in the folder.
    void writeFile(const std::string& name, const std::string& text);
    /// Writes an executable stub in bin/ (init records "init ARGS" to init.calls until replaced).
    void writeStub(const std::string& name, const std::string& text);
    /// Starts the daemon with stdout and stderr to daemon.out and daemon.err and nothing but them and
    /// stdin open; the standard descriptors whose bits are set in closedStreams (bit 0 for stdin) are
    /// closed instead, as a careless caller may start it.
    void start(unsigned closedStreams = 0);

    void signal(int sig);
    /// Waits up to timeout for the daemon to end; true, with its wait status, when it did.
    bool waitExit(int* status, std::chrono::milliseconds timeout);
    bool running();
    /// Polls pred every 10 ms up to timeout.
    bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

    std::string read(const std::string& name) const;
    bool fileContains(const std::string& name, const std::string& text) const;
    std::size_t lineCount(const std::string& name) const;

    /// The daemon's open descriptors, as "N -> target".
    std::vector<std::string> openDescriptors() const;
    /// The daemon's children that have ended and were not waited for.
    int zombieChildren() const;

    pid_t pid() const { return Pid; }
    const std::string& folder() const { return Folder.path(); }

private:
    TempFolder Folder{"korax-hygiene."};
    pid_t Pid;
    bool Reaped;
};
