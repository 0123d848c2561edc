// SPDX-License-Identifier: MIT
// Binds the simulated board to files in the working directory, for a daemon that runs as a process of its
// own: the answers come from "simboard.script" (see loadScript), and every transaction is appended to
// "simboard.log" as it happens, so a test can read what reached the board while the daemon runs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cconfigreader.h"
#include "simboard.h"
#include "stdstreams.h"

namespace {

// The whole of simboard.script, or false when there is none to read.
bool readScript(std::string& text)
{
    const int fd = ::open("simboard.script", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    readAll(fd, text);
    ::close(fd);
    return true;
}

struct FileBoundBoard {
    FileBoundBoard()
    {
        // This runs before main(), and its record file must not become a standard stream either.
        openMissingStandardStreams();
        sim::SimBoard& board = sim::SimBoard::instance();
        // A daemon may run for millions of passes: the log file is the record.
        board.setKeepTransactions(false);
        std::string text;
        if (readScript(text)) {
            std::string error;
            if (!sim::loadScript(board, text, error)) {
                std::fprintf(stderr, "simboard: simboard.script: %s\n", error.c_str());
                std::exit(2);
            }
        }
        const int fd = ::open("simboard.log", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) std::perror("simboard: simboard.log");
        board.setRecordFd(fd);
    }
};

const FileBoundBoard Binding;

}  // namespace
