// SPDX-License-Identifier: MIT
// Fuzz target for the log reader of koraxctl history: any bytes go through the line parser, which must give
// back exactly the line it read, and then, cut at line feeds, through the outage reading, whose figures must
// stay sound. A broken invariant prints what broke and aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "logline.h"
#include "outagehistory.h"

namespace {

void check(bool ok, const char* what, const std::string& detail = std::string())
{
    if (ok) return;
    std::fprintf(stderr, "log reader invariant broken: %s: [%s]\n", what, detail.c_str());
    std::abort();
}

// The line as the daemon would have written it for what the parser read.
std::string written(const koraxctl::LogLine& line)
{
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d %04d-%02d-%02d ", line.stamp.hour, line.stamp.minute,
                  line.stamp.second, line.stamp.year, line.stamp.month, line.stamp.day);
    if (line.kind == koraxctl::LogLine::Kind::Dated) return std::string(stamp) + " " + line.message;
    return std::string(stamp) + (line.PRI_POW ? "PRI_POW " : "") + (line.SEC_POW ? "SEC_POW " : "") +
           (line.BAT_LOW ? "BAT_LOW " : "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The whole input as one line: what was read must be the line itself.
    const char* bytes = reinterpret_cast<const char*>(data);
    const koraxctl::LogLine line = koraxctl::parseLogLine(bytes, size);
    if (line.kind == koraxctl::LogLine::Kind::Bad)
        check(line.problem && *line.problem, "a bad line without a problem");
    else
        check(written(line) == std::string(bytes, size), "the line read is not the line given",
              std::string(bytes, size));

    // The input as a log: the outages it tells of have sound figures, whatever the lines.
    static const koraxctl::BootRecords boots = [] {
        koraxctl::BootRecords records;
        records.known = true;
        records.since = 946684800;  // 2000-01-01 UTC
        records.boots = {1767225600, 1772323200};
        return records;
    }();
    koraxctl::OutageHistory history(size % 2 ? &boots : nullptr, -1);
    // Settings to hold the endings against, or none: TurnOffTime 300 with Sleep 5, or 0 (a halt on the
    // first pass).
    if (size % 5 != 0) history.setCountdown({true, size % 5 == 1 ? 0.0 : 300.0, 5, 5});
    history.beginFile("fuzz.log", true);
    std::size_t at = 0;
    while (at < size) {
        std::size_t end = at;
        while (end < size && bytes[end] != '\n') ++end;
        history.line(bytes + at, end - at, end < size);
        at = end + 1;
    }
    history.finish(size % 3 == 0);
    const koraxctl::LogFileSummary& file = history.files().front();
    check(file.badLines <= file.lines, "more bad lines than lines");
    for (const koraxctl::Outage& outage : history.outages()) {
        check(outage.seconds >= 0, "a negative duration", std::to_string(outage.seconds));
        check(outage.batteryLowAfter >= -1 && outage.batteryLowAfter <= outage.seconds,
              "battery low outside its outage", std::to_string(outage.batteryLowAfter));
        check(outage.nextLineAfter == -1 || outage.nextLineAfter >= outage.seconds,
              "the next line before the outage's last", std::to_string(outage.nextLineAfter));
        check(outage.haltAfter == -1 || (outage.haltAfter >= 0 && outage.haltAfter <= outage.seconds),
              "the shutdown outside its outage", std::to_string(outage.haltAfter));
        check(outage.ended != koraxctl::Ending::Mains || outage.proof == koraxctl::Evidence::None,
              "mains back with a proof that it was not");
        check(outage.proof != koraxctl::Evidence::PastCountdown || history.countdown().known,
              "past a countdown that nobody gave");
    }
    return 0;
}
