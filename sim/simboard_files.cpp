// Binds the simulated board to files in the working directory, for a daemon that runs as a process of its
// own: the answers come from "simboard.script" (see loadScript), and every transaction is appended to
// "simboard.log" as it happens, so a test can read what reached the board while the daemon runs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "simboard.h"

namespace {

struct FileBoundBoard {
    FileBoundBoard()
    {
        sim::SimBoard& board = sim::SimBoard::instance();
        // A daemon may run for millions of passes: the log file is the record.
        board.setKeepTransactions(false);
        std::ifstream script("simboard.script");
        if (script) {
            std::ostringstream text;
            text << script.rdbuf();
            std::string error;
            if (!sim::loadScript(board, text.str(), error)) {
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
