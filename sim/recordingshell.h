// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <vector>

// A shell that runs nothing: it records every command line handed to it, in order.
namespace sim {

class RecordingShell {
public:
    static RecordingShell& instance();

    /// Forgets the commands, the hook, the syntax checks and the results.
    void reset();

    std::vector<std::string> commands;                      ///< every command line, in order
    int result = 0;                                         ///< what each call returns
    std::function<void(const std::string&)> onRun;          ///< called with each command line, if set
    std::vector<std::string> syntaxChecks;                  ///< every command whose syntax was asked, in order
    int syntaxResult = 0;                                   ///< what each syntax check returns (0: it parses)
    std::function<int(const std::string&)> resultOf;        ///< if set, what a call returns, in place of result
    std::function<int(const std::string&)> syntaxResultOf;  ///< if set, in place of syntaxResult
    std::vector<std::string> started;                       ///< every command started without waiting, in order
    std::function<bool(const std::string&)> stillRunning;   ///< if set and true, a started command has not ended
};

}  // namespace sim
