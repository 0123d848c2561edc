// SPDX-License-Identifier: MIT
#pragma once

#include <string>

/// The shell started as a process of its own, for startShell() and shellEnded() of the real and the guarded
/// shell: "/bin/sh -c command", with the daemon's standard streams and its environment.
long spawnShell(const std::string& command);

/// waitpid() without waiting; true once the process has ended (status: its wait status), or when it is not
/// a child of ours any more (status -1).
bool reapShell(long handle, int& status);
