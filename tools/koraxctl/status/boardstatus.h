// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// One status poll of the real board, with the daemon's calls, and its report in words or as JSON.
namespace koraxctl {

/// What one poll found.
struct BoardPoll {
    std::string device;  ///< the bus device that was opened or tried
    bool answered;       ///< the board answered the poll
    int status;          ///< the status byte, when it answered
    std::string failed;  ///< what failed, in words ("cannot open", "no answer from"), when it did not
    int error;           ///< the OS error, when it did not
    int writeError;      ///< the OS error of the status request, 0 when it went through
};

/// Opens the bus at 0x18, writes 0x00 and reads the status byte, as the daemon's poll does.
BoardPoll pollBoard();

/// What to try when a poll failed with error.
std::string hintFor(const BoardPoll& poll);

/// The poll in plain words, several lines, each ending in a line feed.
std::string describePoll(const BoardPoll& poll);

/// The poll as one JSON object and a line feed; more (",\"key\":value..."), when given, ends the object.
std::string pollAsJson(const BoardPoll& poll, const std::string& more = "");

}  // namespace koraxctl
