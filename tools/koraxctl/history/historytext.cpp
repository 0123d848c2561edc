// SPDX-License-Identifier: MIT
// history's text for a person.
#include "historytext.h"

#include <algorithm>
#include <cstdio>

#include "historywords.h"
#include "localclock.h"

namespace koraxctl {

// A null boots means the log is not this host's own; battery is text that goes in as given.
std::string historyText(const OutageHistory& history, const std::vector<Finding>& findings,
                        const HistorySettings& settings, const BootRecords* boots, const std::string& battery)
{
    std::string out;
    char line[512];
    std::size_t lines = 0, bad = 0;
    // Lines and bad lines are summed across every file read.
    for (const LogFileSummary& file : history.files()) lines += file.lines, bad += file.badLines;
    // One of four wordings: not this host's log, the source of the boot records, no record kept,
    // or records that could not be read, the last followed by the reason in parentheses.
    std::string bootsRead = !boots                  ? "not this host's log, so no boot records"
                            : boots->known          ? boots->source
                            : boots->unread.empty() ? "the host keeps no record of its boots"
                                                    : "none that this user may read";
    if (boots && !boots->unread.empty()) bootsRead += " (" + boots->unread + ")";
    std::snprintf(line, sizeof line, "read %zu %s, %zu lines (%zu bad); boots: %s\n", history.files().size(),
                  history.files().size() == 1 ? "file" : "files", lines, bad, bootsRead.c_str());
    out += line;
    const OutageList& outages = history.outages();
    if (outages.empty()) {
        out += "no outage in the log\n";
    } else {
        // At most HistoryTextRows rows; the "of" figure is totals().transfers, not the size of the
        // list.
        const std::size_t shown = std::min(outages.size(), HistoryTextRows);
        std::snprintf(line, sizeof line, "outages (the latest %zu of %zu):\n", shown, history.totals().transfers);
        out += line;
        std::snprintf(line, sizeof line, "  %-25s  %-22s  %-17s  %s\n", "start", "on battery", "battery low after",
                      "ended");
        out += line;
        // Starting at size - shown prints the latest rows, oldest first.
        for (std::size_t i = outages.size() - shown; i < outages.size(); ++i) {
            const Outage& o = outages[i];
            std::string ended = endingName(o.ended);
            // The notes on how the outage ended are appended in a fixed order: proof, cause,
            // restart on mains, power-off, glitch, failed halt, daemon restarts.
            if (o.proof != Evidence::None) ended += std::string(" (") + evidenceName(o.proof) + ")";
            if (o.cause == HaltCause::BatteryLow)
                ended += " (battery low, LowBatteryTurnOffTime " + shownSeconds(settings.LowBatteryTurnOffTime) + ")";
            if (o.cause == HaltCause::Held)
                ended += " (the time held after flicker: " + shownDuration(o.heldBefore) +
                         " on battery before it, mains not steady for MainsSteadyTime " +
                         shownSeconds(settings.MainsSteadyTime) + ")";
            if (o.cause == HaltCause::Sooner) ended += " (sooner than the countdown)";
            if (o.restartedOnMains) ended += ", restarted on mains";
            if (o.poweredOff) ended += ", powered off";
            if (o.glitchAfter >= 0)
                ended += ", a battery low glitch at " + shownDuration(o.glitchAfter) + " for " +
                         shownDuration(o.glitchSeconds);
            if (o.haltFailed != Evidence::None) ended += ", the halt did not happen";
            if (o.restarts > 0) ended += " (the daemon started again " + std::to_string(o.restarts) + "x)";
            std::snprintf(line, sizeof line, "  %-25s  %-22s  %-17s  %s\n", LocalClock::shown(o.start).c_str(),
                          shownLength(o).c_str(),
                          o.batteryLowAfter < 0 ? "-" : shownDuration(o.batteryLowAfter).c_str(), ended.c_str());
            out += line;
        }
        const HistoryTotals& totals = history.totals();
        out += "totals:\n";
        std::snprintf(line, sizeof line, "  transfers to battery     %zu\n", totals.transfers);
        out += line;
        out += "  time on battery in all   " + std::string(totals.atLeast ? "at least " : "") +
               shownDuration(totals.secondsOnBattery) + "\n";
        // totals.longest and totals.lastTransfer are dereferenced with no check, so they must
        // point at an outage whenever the list is not empty; lastReturn, by contrast, may be null.
        out += "  longest outage           " + shownLength(*totals.longest) + ", from " +
               LocalClock::shown(totals.longest->start) + "\n";
        out += "  last transfer            " + LocalClock::shown(totals.lastTransfer->start) + "\n";
        out += "  last return              " +
               (totals.lastReturn ? LocalClock::shown(totals.lastReturn->mainsBack) : std::string("none")) + "\n";
        std::snprintf(line, sizeof line, "  shutdowns                %zu\n  host-downs               %zu\n",
                      history.shutdowns(), totals.hostDowns);
        out += line;
        out += "  shortest to battery low  " +
               (totals.shortestToBatteryLow
                    ? shownDuration(totals.shortestToBatteryLow->batteryLowAfter) + ", in the outage of " +
                          LocalClock::shown(totals.shortestToBatteryLow->start)
                    : std::string("battery low never seen")) +
               "\n";
        if (totals.batteryLowGlitches > 0)
            out += "  battery low glitches     " + std::to_string(totals.batteryLowGlitches) +
                   " (left out of the shortest)\n";
    }
    out += battery;
    // The settings line appears only when a file was read; the findings follow either way.
    if (settings.read)
        out += "settings: " + settings.path + ": TurnOffTime " + shownSeconds(settings.TurnOffTime) + ", Sleep " +
               shownFigure(settings.SleepTime) + "\n";
    if (findings.empty()) {
        out += "no findings\n";
    } else {
        out += "findings:\n";
        for (const Finding& finding : findings)
            out += std::string("  ") + (finding.severity == Severity::Error ? "error: " : "warning: ") +
                   finding.message + "\n";
    }
    return out;
}

}  // namespace koraxctl
