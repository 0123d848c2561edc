// SPDX-License-Identifier: MIT
#include "stderrcapture.h"

#include <unistd.h>

#include <cstdio>

StderrCapture::StderrCapture()
{
    int fds[2];
    // If no pipe can be made, Read stays -1, so capturing() is false and said() returns empty text
    // without touching standard error.
    if (::pipe(fds) != 0) return;
    std::fflush(stderr);
    Saved = ::dup(2);
    ::dup2(fds[1], 2);
    ::close(fds[1]);
    Read = fds[0];
}

// Restores standard error when said() was never called; after said(), Read is -1 and this does
// nothing.
StderrCapture::~StderrCapture() { said(); }

std::string StderrCapture::said()
{
    std::string text;
    if (Read < 0) return text;
    std::fflush(stderr);
    ::dup2(Saved, 2);
    ::close(Saved);
    char buffer[4096];
    for (ssize_t n; (n = ::read(Read, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(Read);
    Read = Saved = -1;
    return text;
}
