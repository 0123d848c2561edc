// SPDX-License-Identifier: MIT
#include "agreement.h"

#include <cmath>
#include <cstdlib>

#include "outagesimulation.h"

namespace checker {

namespace {

// Reads the pause from "Sleep" with atoi, so text that is no number gives 0, and a negative pause
// is taken as 0.
int pauseOf(const VarMap& VARS)
{
    const int pause = std::atoi(lookupValue(VARS, "Sleep").c_str());
    return pause < 0 ? 0 : pause;
}

// Two calls match only when kind, value and result all match.
bool sameCall(const sim::Transaction& a, const sim::Transaction& b)
{
    return a.kind == b.kind && a.value == b.value && a.result == b.result;
}

// Joins the described calls with ", " inside brackets; an empty list gives "[]".
std::string callsText(const std::vector<sim::Transaction>& calls)
{
    std::string text;
    for (const sim::Transaction& call : calls) text += (text.empty() ? "" : ", ") + sim::SimBoard::describe(call);
    return "[" + text + "]";
}

std::string linesText(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "\"" : ", \"") + line + "\"";
    return "[" + text + "]";
}

// The loop's log text as simulate reports it: one entry per line, the 20-byte time stamp taken off.
std::vector<std::string> withoutStamps(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        // A line shorter than the 20-byte stamp is kept whole; a final newline adds no empty
        // entry, since the loop stops once start reaches the end ("abc\n" gives just "abc").
        lines.push_back(line.size() >= 20 ? line.substr(20) : line);
        start = end + 1;
    }
    return lines;
}

// NaN on both sides counts as the same time, which == alone would reject.
bool sameTime(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

}  // namespace

bool simulateCanReplay(const VarMap& VARS, bool startUpOpenFails, std::string& why)
{
    // A failed start-up open is reported first, before the pause is looked at.
    if (startUpOpenFails) {
        why = "its board always opens at start-up";
        return false;
    }
    if (pauseOf(VARS) == 0) {
        why = "the pause is 0, so its clock gives every pass the same moment";
        return false;
    }
    return true;
}

std::string disagreement(const VarMap& VARS, const std::vector<Answer>& answers,
                         const std::vector<PassEffects>& loopPasses, const std::vector<RuleState>& rulesAfter,
                         bool& skipped)
{
    skipped = false;
    const int pause = pauseOf(VARS);
    std::vector<koraxctl::TimelinePoint> timeline;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        // A failed open in any answer, not only the first, skips the whole sequence, since
        // simulate's board cannot be made to fail there.
        if (answers[i].kind == Answer::Kind::OpenFails) {
            skipped = true;
            return {};
        }
        // Answer i comes at i times the pause, a failed read as NoAnswer: with a pause of 5 and
        // three answers the times are 0, 5 and 10.
        timeline.push_back({static_cast<double>(i) * pause,
                            answers[i].kind == Answer::Kind::ReadFails ? koraxctl::NoAnswer : answers[i].byte});
    }
    koraxctl::SimulationLimits limits;
    // Ends simulate at the last answer's moment and caps it at one pass per answer, so any other
    // count of passes is a disagreement.
    limits.until = static_cast<double>(answers.size() - 1) * pause;
    limits.maxPasses = answers.size();
    const koraxctl::SimulationResult result = koraxctl::simulateOutage(VARS, timeline, limits);
    if (result.passes.size() != answers.size())
        return "simulate ran " + std::to_string(result.passes.size()) + " passes for " +
               std::to_string(answers.size()) + " answers (" + result.stopReason + ")";
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const koraxctl::PassRecord& theirs = result.passes[i];
        const PassEffects& ours = loopPasses[i];
        const std::string pass = "pass " + std::to_string(i + 1) + ": ";
        // Passes are compared in order and the first difference is returned, so later passes go
        // unchecked.
        if (theirs.state.getMessage() != ours.record.getMessage() ||
            Status::of(theirs.state) != Status::of(ours.record))
            return pass + "simulate's record is \"" + theirs.state.getMessage() + "\", the loop's \"" +
                   ours.record.getMessage() + "\"";
        // Simulate keeps its poll calls and decision calls apart; the loop has one list, so the
        // two are joined in that order before comparing.
        std::vector<sim::Transaction> calls = theirs.pollBus;
        calls.insert(calls.end(), theirs.decisionBus.begin(), theirs.decisionBus.end());
        bool same = calls.size() == ours.bus.size();
        for (std::size_t k = 0; same && k < calls.size(); ++k) same = sameCall(calls[k], ours.bus[k]);
        if (!same) return pass + "simulate's bus calls " + callsText(calls) + ", the loop's " + callsText(ours.bus);
        if (theirs.commands != ours.commands)
            return pass + "simulate's commands " + linesText(theirs.commands) + ", the loop's " +
                   linesText(ours.commands);
        // The loop's log carries stamps that simulate's lines lack, so they are taken off first.
        const std::vector<std::string> lines = withoutStamps(ours.logText);
        if (theirs.logLines != lines)
            return pass + "simulate's log lines " + linesText(theirs.logLines) + ", the loop's " + linesText(lines);
        if (!sameTime(theirs.turnOffTime, rulesAfter[i].remaining))
            return pass + "simulate reports " + std::to_string(theirs.turnOffTime) + " s left, the countdown gives " +
                   std::to_string(rulesAfter[i].remaining);
    }
    return {};
}

}  // namespace checker
