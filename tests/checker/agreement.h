// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include "cconfigreader.h"
#include "loop.h"
#include "rules.h"

// The same sequences driven through koraxctl simulate's decision code, pass by pass beside the loop.
namespace checker {

/// Whether simulate can be fed these settings pass by pass: its clock moves by the loop's pause, so a
/// pause of 0 gives every pass the same moment; and its board always opens at start-up.
bool simulateCanReplay(const VarMap& VARS, bool startUpOpenFails, std::string& why);

/// Agreement: koraxctl simulate, fed the same answers as a timeline at the loop's pause, reports for
/// every pass the same record, bus calls, commands and log lines as the daemon's loop, and the countdown
/// that the rules give. Returns what differs, or "" when all agree. A sequence with a failed open has
/// no timeline (simulate's board always opens): skipped is set and nothing is compared.
std::string disagreement(const VarMap& VARS, const std::vector<Answer>& answers,
                         const std::vector<PassEffects>& loopPasses, const std::vector<RuleState>& rulesAfter,
                         bool& skipped);

}  // namespace checker
