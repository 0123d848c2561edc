// SPDX-License-Identifier: MIT
#pragma once

#include <string>

/// Standard error into a pipe for the life of the object, or until said(): a pipe, not a file, so that a
/// limit on the size of files that a test sets does not stop the capture too. What is written to it must fit
/// the pipe (64 KiB), as it is read only at the end.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    /// Whether standard error goes to the pipe.
    bool capturing() const { return Read >= 0; }
    /// Puts standard error back and returns all that was written to it meanwhile.
    std::string said();

private:
    int Read = -1;
    int Saved = -1;
};
