// SPDX-License-Identifier: MIT
// history's JSON document.
#include "historyjson.h"

#include <optional>

#include "jsontext.h"
#include "localclock.h"

namespace koraxctl {

namespace {

// Gives a quoted ISO text, or the bare JSON null when there is no outage; end picks the time mains
// came back instead of the start, as last_return needs.
std::string isoOrNull(const std::optional<Outage>& outage, bool end)
{
    return outage ? "\"" + LocalClock::iso(end ? outage->mainsBack : outage->start) + "\"" : "null";
}

}  // namespace

// Times is LocalClock itself, declared only here so the header can hold it through a unique_ptr;
// the destructor is defined below, where Times is complete, as unique_ptr needs.
struct HistoryJson::Times : LocalClock {};

HistoryJson::HistoryJson(std::FILE* file) : File(file), Clock(new Times) {}

HistoryJson::~HistoryJson() = default;

// The first call opens both the document and the outages array, so finish must tell from Outages
// whether any came; each later outage is prefixed with a comma, giving one outage per line.
void HistoryJson::outage(const Outage& outage)
{
    // Formatted in place: a log of years holds hundreds of thousands of outages.
    char start[40], end[40];
    // Both times go through the one Clock held for the whole document, into 40-byte stack buffers
    // instead of new strings.
    Clock->isoInOrder(outage.start, start, sizeof start);
    Clock->isoInOrder(outage.end, end, sizeof end);
    Out += Outages == 0 ? "{\n  \"outages\": [\n    {\"start\": \"" : ",\n    {\"start\": \"";
    ++Outages;
    Out += start;
    Out += "\", \"end\": \"";
    Out += end;
    Out += "\", \"seconds\": ";
    Out += std::to_string(outage.seconds);
    Out += ", \"battery_low_after\": ";
    // A negative batteryLowAfter means no battery low came in this outage, and is written as null.
    Out += outage.batteryLowAfter < 0 ? std::string("null") : std::to_string(outage.batteryLowAfter);
    Out += ", \"ended\": \"";
    Out += endingName(outage.ended);
    Out += '"';
    // restarted_on_mains is written, true or false, only for outages that ended in a shutdown.
    if (outage.ended == Ending::Shutdown)
        Out += outage.restartedOnMains ? ", \"restarted_on_mains\": true" : ", \"restarted_on_mains\": false";
    if (outage.poweredOff) Out += ", \"powered_off\": true";
    // What is not plain is told; a plain outage stays short, as there are hundreds of thousands.
    if (outage.cause != HaltCause::None && outage.cause != HaltCause::Countdown) {
        Out += ", \"cause\": \"";
        Out += haltCauseName(outage.cause);
        Out += '"';
    }
    // held_before goes only with the Held cause, which the lines above have already named.
    if (outage.cause == HaltCause::Held) Out += ", \"held_before\": " + std::to_string(outage.heldBefore);
    if (outage.atLeast) Out += ", \"at_least\": true";
    if (outage.ended == Ending::Ongoing) Out += ", \"so_far\": true";
    if (outage.proof != Evidence::None) Out += std::string(", \"proof\": \"") + evidenceName(outage.proof) + '"';
    if (outage.haltFailed != Evidence::None)
        Out += std::string(", \"halt_failed\": \"") + evidenceName(outage.haltFailed) + '"';
    if (outage.restarts > 0) Out += ", \"restarts\": " + std::to_string(outage.restarts);
    // halt_after is written only when the daemon restarted during the outage.
    if (outage.haltAfter >= 0 && outage.restarts > 0) Out += ", \"halt_after\": " + std::to_string(outage.haltAfter);
    if (outage.glitchAfter >= 0)
        Out += ", \"battery_low_glitch\": {\"after\": " + std::to_string(outage.glitchAfter) +
               ", \"seconds\": " + std::to_string(outage.glitchSeconds) + "}";
    if (outage.nextLineAfter >= 0) Out += ", \"next_line_after\": " + std::to_string(outage.nextLineAfter);
    Out += '}';
    // Once the buffer passes 65536 bytes it goes to File and is emptied, so memory stays bounded
    // however many outages stream through; the document is complete only after finish.
    if (Out.size() > 1 << 16) {
        std::fwrite(Out.data(), 1, Out.size(), File);
        Out.clear();
    }
}

void HistoryJson::finish(const OutageHistory& history, const std::vector<Finding>& findings, const std::string& battery)
{
    const HistoryTotals& totals = history.totals();
    std::string& out = Out;
    // With no outages, outage() never opened the document, so it is opened here with an empty
    // array; otherwise the open array is closed.
    out += Outages == 0 ? "{\n  \"outages\": [],\n  \"files\": [" : "\n  ],\n  \"files\": [";
    bool first = true;
    for (const LogFileSummary& file : history.files()) {
        out += first ? "\n" : ",\n";
        first = false;
        // read is left out for a whole file; a file read partly says "in part", and one not read
        // at all says "not at all".
        out += "    {\"path\": " + jsonString(file.path) + ", \"lines\": " + std::to_string(file.lines) +
               ", \"bad_lines\": " + std::to_string(file.badLines) +
               (file.whole  ? ""
                : file.read ? ", \"read\": \"in part\""
                            : ", \"read\": \"not at all\"") +
               "}";
    }
    out += "\n  ],\n";
    out += "  \"transfers\": " + std::to_string(totals.transfers) + ",\n";
    out += "  \"seconds_on_battery\": " + std::to_string(totals.secondsOnBattery) + ",\n";
    out += std::string("  \"seconds_at_least\": ") + (totals.atLeast ? "true" : "false") + ",\n";
    // With no outage at all, longest is empty and 0 is written, while shortest_battery_low_after
    // below becomes null.
    out += "  \"longest_outage_seconds\": " + std::to_string(totals.longest ? totals.longest->seconds : 0) + ",\n";
    out += "  \"shortest_battery_low_after\": " +
           (totals.shortestToBatteryLow ? std::to_string(totals.shortestToBatteryLow->batteryLowAfter) : "null") +
           ",\n";
    // battery_low_glitches appears only when at least one glitch was counted.
    if (totals.batteryLowGlitches > 0)
        out += "  \"battery_low_glitches\": " + std::to_string(totals.batteryLowGlitches) + ",\n";
    out += "  \"shutdowns\": " + std::to_string(history.shutdowns()) + ",\n";
    out += "  \"host_downs\": " + std::to_string(totals.hostDowns) + ",\n";
    out += "  \"last_transfer\": " + isoOrNull(totals.lastTransfer, false) + ",\n";
    out += "  \"last_return\": " + isoOrNull(totals.lastReturn, true) + ",\n";
    // battery is pasted in as given, so it must already be JSON text.
    if (!battery.empty()) out += "  \"battery\": " + battery + ",\n";
    out += "  \"findings\": [";
    first = true;
    for (const Finding& finding : findings) {
        out += first ? "\n" : ",\n";
        first = false;
        out += std::string("    {\"level\": \"") + (finding.severity == Severity::Error ? "error" : "warning") +
               "\", \"text\": " + jsonString(finding.message) + "}";
    }
    // An empty findings array closes on the same line as its opening bracket.
    out += findings.empty() ? "]\n}\n" : "\n  ]\n}\n";
    // Writes everything left since the last flush in outage(), then empties the buffer.
    std::fwrite(out.data(), 1, out.size(), File);
    out.clear();
}

void writeHistoryJson(std::FILE* file, const OutageHistory& history, const std::vector<Finding>& findings,
                      const std::string& battery)
{
    // Unlike the streaming sink, this replays after reading only the outages that history kept.
    HistoryJson json(file);
    for (const Outage& outage : history.outages()) json.outage(outage);
    json.finish(history, findings, battery);
}

}  // namespace koraxctl
