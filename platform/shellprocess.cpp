// SPDX-License-Identifier: MIT
#include "shellprocess.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

long spawnShell(const std::string& command)
{
    char name[] = "sh";
    char option[] = "-c";
    char* argv[] = {name, option, const_cast<char*>(command.c_str()), nullptr};
    // As system() leaves them for its child: the signals that the daemon ignores stay ignored in the child
    // only if they were so before; the daemon sets none but SIGHUP's handler, which exec resets.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, "/bin/sh", nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    return error == 0 ? static_cast<long>(pid) : -1;
}

bool reapShell(long handle, int& status)
{
    if (handle <= 0) {
        status = -1;
        return true;
    }
    int waited = 0;
    pid_t got;
    do {
        got = ::waitpid(static_cast<pid_t>(handle), &waited, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) return false;
    status = got < 0 ? -1 : waited;
    return true;
}
