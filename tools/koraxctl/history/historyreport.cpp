// SPDX-License-Identifier: MIT
// koraxctl history: the outages that the daemon's log tells of, their figures, and what they say of the
// settings.
#include "historyreport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "cconfigreader.h"
#include "battery.h"
#include "cinterpreter.h"
#include "historyinput.h"
#include "jsontext.h"
#include "logfiles.h"
#include "settingskeys.h"
#include "trustedfolder.h"

namespace koraxctl {

namespace {

constexpr const char* DefaultSettingsFile = "/etc/koraxmonitor/config.korax";
constexpr int UsageError = 64;
constexpr int Unreadable = 3;
constexpr std::size_t TextRows = 10;

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string seconds(double value) { return number(value) + " s"; }

std::string xmlText(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// ISO 8601 local times of instants that come mostly in order, many to a day: localtime once per plain day
// (one whose offset does not change), the fields of the rest worked out from it.
class IsoTimes {
public:
    void format(std::time_t time, char* text, std::size_t size)
    {
        if (!Plain || time < DayStart || time >= DayStart + 86400) {
            LocalClock::iso(time, text, size);
            learnDay(time);
            return;
        }
        // Digits by hand: printf was most of the time of a long list.
        const long long in = time - DayStart;
        const long offset = Day.tm_gmtoff < 0 ? -Day.tm_gmtoff : Day.tm_gmtoff;
        char* p = text;
        const auto digits = [&p](long long value, int count) {
            for (int i = count - 1; i >= 0; --i, value /= 10) p[i] = static_cast<char>('0' + value % 10);
            p += count;
        };
        if (size < 26 || Day.tm_year + 1900 > 9999 || Day.tm_year + 1900 < 0) {
            LocalClock::iso(time, text, size);
            return;
        }
        digits(Day.tm_year + 1900, 4), *p++ = '-', digits(Day.tm_mon + 1, 2), *p++ = '-', digits(Day.tm_mday, 2);
        *p++ = 'T', digits(in / 3600, 2), *p++ = ':', digits(in / 60 % 60, 2), *p++ = ':', digits(in % 60, 2);
        *p++ = Day.tm_gmtoff < 0 ? '-' : '+', digits(offset / 3600, 2), *p++ = ':', digits(offset / 60 % 60, 2);
        *p = '\0';
    }

private:
    void learnDay(std::time_t time)
    {
        Plain = false;
        std::tm tm{}, first{}, last{};
        if (!localtime_r(&time, &tm)) return;
        const std::time_t start = time - (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
        const std::time_t end = start + 86399;
        if (!localtime_r(&start, &first) || !localtime_r(&end, &last)) return;
        Plain = first.tm_hour == 0 && first.tm_min == 0 && first.tm_sec == 0 && last.tm_hour == 23 &&
                last.tm_min == 59 && last.tm_sec == 59 && first.tm_mday == tm.tm_mday && last.tm_mday == tm.tm_mday &&
                first.tm_gmtoff == tm.tm_gmtoff && last.tm_gmtoff == tm.tm_gmtoff;
        DayStart = start;
        Day = first;
    }

    bool Plain = false;
    std::time_t DayStart = 0;
    std::tm Day{};
};

std::string isoOrNull(const std::optional<Outage>& outage, bool end)
{
    return outage ? "\"" + LocalClock::iso(end ? outage->mainsBack : outage->start) + "\"" : "null";
}

}  // namespace

std::string shownDuration(long long s)
{
    char text[48];
    if (s < 60)
        std::snprintf(text, sizeof text, "%lld s", s);
    else if (s < 3600)
        std::snprintf(text, sizeof text, "%lld min %lld s", s / 60, s % 60);
    else if (s < 86400)
        std::snprintf(text, sizeof text, "%lld h %02lld min", s / 3600, s / 60 % 60);
    else
        std::snprintf(text, sizeof text, "%lld d %lld h", s / 86400, s / 3600 % 24);
    return text;
}

namespace {

// "2 min 5 s", or "at least 2 min 5 s" where the figure runs only to the last line the daemon wrote.
std::string lengthOf(const Outage& outage)
{
    return (outage.atLeast ? "at least " : "") + shownDuration(outage.seconds) +
           (outage.ended == Ending::Ongoing ? " so far" : "");
}

std::string proofOf(const Outage& o)
{
    const std::string next = o.nextLineAfter >= 0
                                 ? "; the daemon's next line came " + shownDuration(o.nextLineAfter) + " after mains failed"
                                 : std::string();
    switch (o.proof) {
        case Evidence::Boot:
            return "the host's boot records show a boot before the daemon's next line" + next;
        case Evidence::NulBytes:
            return "NUL bytes follow its last line, the mark of a power cut" + next;
        case Evidence::CutLine:
            return "a line cut short follows its last line, the mark of a power cut" + next;
        default:
            return "";
    }
}

std::string haltFailure(const Outage& o)
{
    switch (o.haltFailed) {
        case Evidence::MainsWithoutBoot:
            return "mains came back at " + LocalClock::shown(o.mainsBack) + " with no boot in between";
        case Evidence::PassesOnBattery:
            return "the daemon went on passing on battery more than " + std::to_string(HaltGrace) +
                   " s after the entry";
        case Evidence::RestartWithoutBoot:
            return "the daemon started again with no boot in between";
        default:
            return "";
    }
}

}  // namespace

std::vector<Finding> historyFindings(const OutageHistory& history, const HistorySettings& settings)
{
    std::vector<Finding> findings;
    const auto add = [&](Severity severity, const std::string& text) { findings.push_back({0, severity, text}); };
    const std::string inForce =
        settings.read ? "TurnOffTime " + seconds(settings.TurnOffTime) + " in " + settings.path : "no settings read";
    // The log does not record the settings: those given stand in for those in force then.
    const std::string given = settings.read ? "TurnOffTime " + seconds(settings.TurnOffTime) + " and Sleep " +
                                                  number(settings.SleepTime) + " in " + settings.path +
                                                  " (today's settings: the log does not record those in force "
                                                  "then, and an earlier TurnOffTime may have been longer)"
                                            : std::string();
    if (!settings.read)
        add(Severity::Warning, "no settings read (" + settings.path + (settings.why.empty() ? "" : ": ") +
                                   settings.why + "): nothing was judged against TurnOffTime and Sleep");
    for (const LogFileSummary& file : history.files())
        if (!file.whole)
            add(Severity::Warning, file.path + (file.read ? " was read only in part" : " could not be read") +
                                       ": the outages it held are missing or cut");
    for (const Outage& outage : history.flagged()) {
        const std::string of = "the outage of " + LocalClock::shown(outage.start);
        if (outage.ended == Ending::HostDown) {
            std::string text = of + " lasted " + lengthOf(outage) +
                               " and ended with the host down and no shutdown entry (" + proofOf(outage) +
                               "): the battery ran out, the power was cut or the host was stopped by hand, and the "
                               "log cannot tell which (" +
                               inForce + ")";
            if (outage.restarts > 0)
                text += "; the daemon started again " + std::to_string(outage.restarts) +
                        " times in it, the latest at " + LocalClock::shown(outage.countFrom) +
                        ", and each start began the countdown anew";
            if (outage.batteryLowAfter >= 0)
                text += "; if the battery ran out, set TurnOffTime below the " +
                        std::to_string(outage.batteryLowAfter) + " s from mains failing to battery low";
            else
                text += "; the log cannot tell how long the battery lasted";
            add(Severity::Error, text);
        }
        if (outage.proof == Evidence::PastCountdown) {
            std::string text = of + " lasted " + lengthOf(outage) + " to the daemon's last line in it, and mains was next seen " +
                               shownDuration(outage.nextLineAfter) + " after it failed with no shutdown entry";
            if (outage.restarts > 0) text += " (counting from the daemon's restart at " + LocalClock::shown(outage.countFrom) + ")";
            text += ": with " + given + " the daemon begins the shutdown within " +
                    number(std::floor(history.countdown().bound())) +
                    " s of the start of its count, so it was not counting down to the end: the host went down "
                    "(an empty battery, a power cut) or the daemon was stopped, and the log cannot tell which";
            if (outage.batteryLowAfter >= 0)
                text += "; battery low came " + std::to_string(outage.batteryLowAfter) + " s after mains failed";
            add(Severity::Error, text);
        }
        if (outage.haltFailed != Evidence::None)
            add(Severity::Error, "the shutdown in " + of + " began " + shownDuration(outage.haltAfter) +
                                     " after mains failed, and the halt did not happen: " + haltFailure(outage) +
                                     "; see what ShutDownScript does, or that halting works on this host");
        if (outage.restarts > 0 && outage.haltAfter >= 0)
            add(Severity::Warning, "the daemon restarted at " + LocalClock::shown(outage.countFrom) + " in " + of +
                                       ": the halt came " + std::to_string(outage.haltAfter) +
                                       " s after mains failed, not TurnOffTime (" + inForce +
                                       "); each start begins the countdown anew");
        if (outage.ended == Ending::Shutdown && outage.haltAfter == 0 && outage.restarts == 0)
            add(settings.read && settings.TurnOffTime <= 0 ? Severity::Error : Severity::Warning,
                "the shutdown began at " + LocalClock::shown(outage.start) +
                    " on the first pass on battery: a TurnOffTime of 0 or less halts the host on the first pass (" +
                    inForce + ")");
    }
    for (const std::time_t time : history.shutdownsOutsideOutages())
        add(settings.read && settings.TurnOffTime <= 0 ? Severity::Error : Severity::Warning,
            "the shutdown began at " + LocalClock::shown(time) +
                " with no outage under way: a TurnOffTime of 0 or less halts the host on the first pass (" + inForce +
                ")");
    if (!settings.read) return findings;
    const HistoryTotals& totals = history.totals();
    if (const std::optional<Outage>& shortest = totals.shortestToBatteryLow) {
        if (settings.TurnOffTime > static_cast<double>(shortest->batteryLowAfter))
            add(Severity::Warning, "TurnOffTime " + seconds(settings.TurnOffTime) + " is longer than the " +
                                       std::to_string(shortest->batteryLowAfter) +
                                       " s from the start of the outage of " + LocalClock::shown(shortest->start) +
                                       " to battery low, the shortest seen: the halt would begin on a low battery; "
                                       "set TurnOffTime below " +
                                       std::to_string(shortest->batteryLowAfter) + " s");
    }
    // The first pass on battery comes up to a period after mains fails and counts once; the pass that finds
    // the time at or below 0 runs the sequence, one period after the count that brought it there.
    if (settings.pause > 0 && settings.SleepTime > 0 && settings.TurnOffTime > 0 &&
        std::isfinite(settings.TurnOffTime) && std::isfinite(settings.SleepTime)) {
        const double passes = std::ceil(settings.TurnOffTime / settings.SleepTime);
        const double latest = (passes + 1) * settings.pause;
        if (latest - settings.TurnOffTime > settings.pause)
            add(Severity::Warning,
                "Sleep " + number(settings.SleepTime) + " counts TurnOffTime " + seconds(settings.TurnOffTime) +
                    " down in " + number(passes) + " passes: the halt begins up to " + seconds(latest) +
                    " after mains fails, " + seconds(latest - settings.TurnOffTime) +
                    " past TurnOffTime, more than one period; make TurnOffTime a multiple of Sleep (" +
                    number((passes - 1) * settings.SleepTime) + " or " + number(passes * settings.SleepTime) +
                    ") or Sleep shorter");
    }
    return findings;
}

struct HistoryJson::Times : IsoTimes {};

HistoryJson::HistoryJson(std::FILE* file) : File(file), Clock(new Times) {}

HistoryJson::~HistoryJson() = default;

void HistoryJson::outage(const Outage& outage)
{
    // Formatted in place: a log of years holds hundreds of thousands of outages.
    char start[40], end[40];
    Clock->format(outage.start, start, sizeof start);
    Clock->format(outage.end, end, sizeof end);
    Out += Outages == 0 ? "{\n  \"outages\": [\n    {\"start\": \"" : ",\n    {\"start\": \"";
    ++Outages;
    Out += start;
    Out += "\", \"end\": \"";
    Out += end;
    Out += "\", \"seconds\": ";
    Out += std::to_string(outage.seconds);
    Out += ", \"battery_low_after\": ";
    Out += outage.batteryLowAfter < 0 ? std::string("null") : std::to_string(outage.batteryLowAfter);
    Out += ", \"ended\": \"";
    Out += endingName(outage.ended);
    Out += '"';
    if (outage.ended == Ending::Shutdown)
        Out += outage.restartedOnMains ? ", \"restarted_on_mains\": true" : ", \"restarted_on_mains\": false";
    // What is not plain is told; a plain outage stays short, as there are hundreds of thousands.
    if (outage.atLeast) Out += ", \"at_least\": true";
    if (outage.ended == Ending::Ongoing) Out += ", \"so_far\": true";
    if (outage.proof != Evidence::None) Out += std::string(", \"proof\": \"") + evidenceName(outage.proof) + '"';
    if (outage.haltFailed != Evidence::None)
        Out += std::string(", \"halt_failed\": \"") + evidenceName(outage.haltFailed) + '"';
    if (outage.restarts > 0) Out += ", \"restarts\": " + std::to_string(outage.restarts);
    if (outage.haltAfter >= 0 && outage.restarts > 0) Out += ", \"halt_after\": " + std::to_string(outage.haltAfter);
    if (outage.nextLineAfter >= 0) Out += ", \"next_line_after\": " + std::to_string(outage.nextLineAfter);
    Out += '}';
    if (Out.size() > 1 << 16) {
        std::fwrite(Out.data(), 1, Out.size(), File);
        Out.clear();
    }
}

void HistoryJson::finish(const OutageHistory& history, const std::vector<Finding>& findings,
                         const std::string& battery)
{
    const HistoryTotals& totals = history.totals();
    std::string& out = Out;
    out += Outages == 0 ? "{\n  \"outages\": [],\n  \"files\": [" : "\n  ],\n  \"files\": [";
    bool first = true;
    for (const LogFileSummary& file : history.files()) {
        out += first ? "\n" : ",\n";
        first = false;
        out += "    {\"path\": " + jsonString(file.path) + ", \"lines\": " + std::to_string(file.lines) +
               ", \"bad_lines\": " + std::to_string(file.badLines) +
               (file.whole ? "" : file.read ? ", \"read\": \"in part\"" : ", \"read\": \"not at all\"") + "}";
    }
    out += "\n  ],\n";
    out += "  \"transfers\": " + std::to_string(totals.transfers) + ",\n";
    out += "  \"seconds_on_battery\": " + std::to_string(totals.secondsOnBattery) + ",\n";
    out += std::string("  \"seconds_at_least\": ") + (totals.atLeast ? "true" : "false") + ",\n";
    out += "  \"longest_outage_seconds\": " + std::to_string(totals.longest ? totals.longest->seconds : 0) + ",\n";
    out += "  \"shortest_battery_low_after\": " +
           (totals.shortestToBatteryLow ? std::to_string(totals.shortestToBatteryLow->batteryLowAfter) : "null") +
           ",\n";
    out += "  \"shutdowns\": " + std::to_string(history.shutdowns()) + ",\n";
    out += "  \"host_downs\": " + std::to_string(totals.hostDowns) + ",\n";
    out += "  \"last_transfer\": " + isoOrNull(totals.lastTransfer, false) + ",\n";
    out += "  \"last_return\": " + isoOrNull(totals.lastReturn, true) + ",\n";
    if (!battery.empty()) out += "  \"battery\": " + battery + ",\n";
    out += "  \"findings\": [";
    first = true;
    for (const Finding& finding : findings) {
        out += first ? "\n" : ",\n";
        first = false;
        out += std::string("    {\"level\": \"") + (finding.severity == Severity::Error ? "error" : "warning") +
               "\", \"text\": " + jsonString(finding.message) + "}";
    }
    out += findings.empty() ? "]\n}\n" : "\n  ]\n}\n";
    std::fwrite(out.data(), 1, out.size(), File);
    out.clear();
}

void writeHistoryJson(std::FILE* file, const OutageHistory& history, const std::vector<Finding>& findings,
                      const std::string& battery)
{
    HistoryJson json(file);
    for (const Outage& outage : history.outages()) json.outage(outage);
    json.finish(history, findings, battery);
}

std::string historyText(const OutageHistory& history, const std::vector<Finding>& findings,
                        const HistorySettings& settings, const BootRecords* boots, const std::string& battery)
{
    std::string out;
    char line[512];
    std::size_t lines = 0, bad = 0;
    for (const LogFileSummary& file : history.files()) lines += file.lines, bad += file.badLines;
    std::string bootsRead = !boots         ? "not this host's log, so no boot records"
                            : boots->known ? boots->source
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
        const std::size_t shown = std::min(outages.size(), TextRows);
        std::snprintf(line, sizeof line, "outages (the latest %zu of %zu):\n", shown, history.totals().transfers);
        out += line;
        std::snprintf(line, sizeof line, "  %-25s  %-22s  %-17s  %s\n", "start", "on battery", "battery low after",
                      "ended");
        out += line;
        for (std::size_t i = outages.size() - shown; i < outages.size(); ++i) {
            const Outage& o = outages[i];
            std::string ended = endingName(o.ended);
            if (o.proof != Evidence::None) ended += std::string(" (") + evidenceName(o.proof) + ")";
            if (o.restartedOnMains) ended += ", restarted on mains";
            if (o.haltFailed != Evidence::None) ended += ", the halt did not happen";
            if (o.restarts > 0) ended += " (the daemon started again " + std::to_string(o.restarts) + "x)";
            std::snprintf(line, sizeof line, "  %-25s  %-22s  %-17s  %s\n", LocalClock::shown(o.start).c_str(),
                          lengthOf(o).c_str(),
                          o.batteryLowAfter < 0 ? "-" : shownDuration(o.batteryLowAfter).c_str(), ended.c_str());
            out += line;
        }
        const HistoryTotals& totals = history.totals();
        out += "totals:\n";
        std::snprintf(line, sizeof line, "  transfers to battery     %zu\n", totals.transfers);
        out += line;
        out += "  time on battery in all   " + std::string(totals.atLeast ? "at least " : "") +
               shownDuration(totals.secondsOnBattery) + "\n";
        out += "  longest outage           " + lengthOf(*totals.longest) + ", from " +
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
    }
    out += battery;
    if (settings.read)
        out += "settings: " + settings.path + ": TurnOffTime " + seconds(settings.TurnOffTime) + ", Sleep " +
               number(settings.SleepTime) + "\n";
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

// Colours that readers with any of the common colour blindnesses can tell apart (Okabe and Ito's set); the
// outages that matter most carry a mark of their own besides, so that no colour has to be told alone.
const char* svgColour(Ending ending)
{
    switch (ending) {
        case Ending::Mains:
            return "#009e73";
        case Ending::Shutdown:
            return "#0072b2";
        case Ending::HostDown:
            return "#d55e00";
        case Ending::Ongoing:
            return "#e69f00";
        case Ending::Unknown:
            break;
    }
    return "#999999";
}

const char* svgColourOf(const Outage& outage)
{
    return outage.haltFailed != Evidence::None ? SvgLayout::HaltFailedColour : svgColour(outage.ended);
}

bool crossedTurnOffTime(const Outage& outage, double TurnOffTime)
{
    if (!(TurnOffTime > 0) || !std::isfinite(TurnOffTime) || outage.haltAfter >= 0) return false;
    // Counted from the latest start of the countdown: a restart of the daemon began it anew.
    const long long counted = std::max(outage.seconds, outage.nextLineAfter) -
                              std::max<long long>(0, static_cast<long long>(outage.countFrom - outage.start));
    return static_cast<double>(counted) > TurnOffTime;
}

bool alarming(const Outage& outage, double TurnOffTime)
{
    return outage.ended == Ending::HostDown || outage.haltFailed != Evidence::None ||
           outage.proof != Evidence::None || crossedTurnOffTime(outage, TurnOffTime);
}

namespace {

// A month of the calendar: its first instant, its days and its label.
struct Month {
    int year = 0, month = 0;  // month 1 to 12
    int days = 0;
};

int monthIndex(int year, int month) { return year * 12 + month - 1; }

int daysOf(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// The place of an instant in its month, in days from the 1st at 00:00 local time.
double dayInMonth(const std::tm& tm)
{
    return tm.tm_mday - 1 + (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) / 86400.0;
}

std::string why(const Outage& o, double TurnOffTime)
{
    std::string text;
    if (o.ended == Ending::HostDown) text += "; the host went down with no shutdown entry";
    if (o.proof == Evidence::PastCountdown) text += "; no shutdown entry, past the countdown: not mains";
    if (o.haltFailed != Evidence::None) text += "; the halt did not happen";
    if (crossedTurnOffTime(o, TurnOffTime)) text += "; crossed TurnOffTime without a halt";
    return text;
}

std::string titleOf(const Outage& o, double TurnOffTime)
{
    return xmlText(LocalClock::shown(o.start) + ", " + (o.atLeast ? "at least " : "") + shownDuration(o.seconds) +
                   (o.ended == Ending::Ongoing ? " so far" : "") + ", " + endingName(o.ended) + why(o, TurnOffTime));
}

// A black triangle pointing down at x, its tip at y: the mark of what cannot be missed.
std::string alarmMark(double x, double y, const std::string& title)
{
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "<path d=\"M%g %gl-6 -10h12z\" fill=\"#000000\"><title>%s</title></path>\n", x, y, title.c_str());
    return buf;
}

}  // namespace

SvgLayout svgLayoutOf(const OutageList& outages, double TurnOffTime)
{
    SvgLayout layout;
    double longest = std::isfinite(TurnOffTime) && TurnOffTime > 0 ? TurnOffTime : 0;
    const std::size_t first = outages.size() > SvgLayout::MaxRows ? outages.size() - SvgLayout::MaxRows : 0;
    for (std::size_t i = first; i < outages.size(); ++i)
        longest = std::max(longest, static_cast<double>(outages[i].seconds));
    // Round numbers of a clock for the right end of the axis, so that its quarters read well.
    static const double steps[] = {60, 120, 240, 300, 600, 1200, 1800, 3600, 7200, 14400, 21600, 43200, 86400};
    layout.axisSeconds = steps[0];
    for (const double step : steps) {
        layout.axisSeconds = step;
        if (step >= longest) break;
    }
    while (layout.axisSeconds < longest) layout.axisSeconds *= 2;
    if (!outages.empty()) {
        std::tm firstTm{}, lastTm{};
        const std::time_t from = outages.front().start, to = outages.back().start;
        if (localtime_r(&from, &firstTm) && localtime_r(&to, &lastTm))
            layout.months = static_cast<std::size_t>(monthIndex(lastTm.tm_year + 1900, lastTm.tm_mon + 1) -
                                                     monthIndex(firstTm.tm_year + 1900, firstTm.tm_mon + 1) + 1);
    }
    layout.top = SvgLayout::barsTopFor(layout.months);
    return layout;
}

std::string historySvg(const OutageList& outages, std::size_t total, const HistorySettings& settings)
{
    const double turnOff = settings.read ? settings.TurnOffTime : 0;
    const SvgLayout layout = svgLayoutOf(outages, turnOff);
    const std::size_t first = outages.size() > SvgLayout::MaxRows ? outages.size() - SvgLayout::MaxRows : 0;
    const std::size_t rows = outages.size() - first;
    const double bottom = layout.top + static_cast<double>(std::max<std::size_t>(rows, 1)) * SvgLayout::RowHeight;
    const double width = SvgLayout::Left + SvgLayout::Width + 130;
    const double height = bottom + 64;
    const auto x = [&](double s) { return SvgLayout::Left + SvgLayout::Width * s / layout.axisSeconds; };
    char buf[768];
    std::string out;
    std::snprintf(buf, sizeof buf,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%g\" height=\"%g\" viewBox=\"0 0 %g %g\" "
                  "font-family=\"sans-serif\" font-size=\"13\">\n"
                  "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n",
                  width, height, width, height);
    out += buf;

    // The calendar: a row per month, the days from left to right, each outage a mark at its local time.
    std::size_t alarms = 0;
    for (const Outage& o : outages) alarms += alarming(o, turnOff) ? 1 : 0;
    std::snprintf(buf, sizeof buf,
                  "<text x=\"10\" y=\"20\" font-size=\"15\">All %zu outages by the local time they began; %zu "
                  "marked &#9660; need a look</text>\n",
                  outages.size(), alarms);
    out += buf;
    if (!outages.empty()) {
        std::tm firstTm{};
        const std::time_t from = outages.front().start;
        localtime_r(&from, &firstTm);
        const int firstMonth = monthIndex(firstTm.tm_year + 1900, firstTm.tm_mon + 1);
        const double dayWidth = SvgLayout::Width / 31;
        for (int d = 1; d <= 31; d += 7) {
            std::snprintf(buf, sizeof buf, "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\" fill=\"#555555\">%d</text>\n",
                          SvgLayout::Left + (d - 1) * dayWidth + 6, SvgLayout::CalendarTop - 6, d);
            out += buf;
        }
        for (std::size_t m = 0; m < layout.months; ++m) {
            const int index = firstMonth + static_cast<int>(m);
            const int year = index / 12, month = index % 12 + 1;
            const double y = SvgLayout::CalendarTop + static_cast<double>(m) * SvgLayout::MonthHeight;
            std::snprintf(buf, sizeof buf,
                          "<text x=\"%g\" y=\"%g\" text-anchor=\"end\">%04d-%02d</text>\n"
                          "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"#f2f2f2\"/>\n",
                          SvgLayout::Left - 8, y + SvgLayout::MonthHeight - 6, year, month, SvgLayout::Left, y + 2,
                          dayWidth * daysOf(year, month), SvgLayout::MonthHeight - 4);
            out += buf;
            for (int d = 8; d <= daysOf(year, month); d += 7) {
                std::snprintf(buf, sizeof buf,
                              "<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"#ffffff\" stroke-width=\"2\"/>\n",
                              SvgLayout::Left + (d - 1) * dayWidth, y + 2, SvgLayout::Left + (d - 1) * dayWidth,
                              y + SvgLayout::MonthHeight - 2);
                out += buf;
            }
        }
        std::string alarmMarks;
        for (const Outage& o : outages) {
            std::tm tm{};
            if (!localtime_r(&o.start, &tm)) continue;
            const int m = monthIndex(tm.tm_year + 1900, tm.tm_mon + 1) - firstMonth;
            if (m < 0 || static_cast<std::size_t>(m) >= layout.months) continue;
            const double y = SvgLayout::CalendarTop + m * SvgLayout::MonthHeight;
            const double at = SvgLayout::Left + dayInMonth(tm) * dayWidth;
            const double w = std::max(3.0, static_cast<double>(o.seconds) / 86400 * dayWidth);
            const bool alarm = alarming(o, turnOff);
            std::snprintf(buf, sizeof buf,
                          "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"%s\"><title>%s</title></rect>\n",
                          at - 1.5, y + 4, w, SvgLayout::MonthHeight - 8, svgColourOf(o),
                          titleOf(o, turnOff).c_str());
            out += buf;
            // Drawn last, over every other mark.
            if (alarm) alarmMarks += alarmMark(at, y + 4, titleOf(o, turnOff));
        }
        out += alarmMarks;
    }

    // The bars: the latest outages, each from its start on a common axis of seconds.
    std::snprintf(buf, sizeof buf,
                  "<text x=\"10\" y=\"%g\" font-size=\"15\">The latest %zu of %zu, seconds from the start of "
                  "each</text>\n",
                  layout.top - 22, rows, total);
    out += buf;
    for (int q = 0; q <= 4; ++q) {
        const double s = layout.axisSeconds * q / 4;
        std::snprintf(buf, sizeof buf,
                      "<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"#dddddd\"/>\n"
                      "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\">%s</text>\n",
                      x(s), layout.top - 4, x(s), bottom + 4, x(s), bottom + 18,
                      xmlText(shownDuration(static_cast<long long>(s))).c_str());
        out += buf;
    }
    for (std::size_t i = 0; i < rows; ++i) {
        const Outage& o = outages[first + i];
        const double y = layout.top + static_cast<double>(i) * SvgLayout::RowHeight;
        const double barTop = y + (SvgLayout::RowHeight - SvgLayout::BarHeight) / 2;
        const bool alarm = alarming(o, turnOff);
        // A host-down of 0 s is still a bar that shows.
        const double barWidth =
            std::max(alarm ? 6.0 : 2.0, std::min(x(static_cast<double>(o.seconds)), x(layout.axisSeconds)) -
                                            SvgLayout::Left);
        std::snprintf(
            buf, sizeof buf,
            "<text x=\"%g\" y=\"%g\" text-anchor=\"end\">%s</text>\n"
            "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"%s\"><title>%s</title></rect>\n",
            SvgLayout::Left - 8, barTop + SvgLayout::BarHeight - 3,
            xmlText(LocalClock::shown(o.start).substr(0, 16) + LocalClock::shown(o.start).substr(19)).c_str(),
            SvgLayout::Left, barTop, barWidth, SvgLayout::BarHeight, svgColourOf(o), titleOf(o, turnOff).c_str());
        out += buf;
        if (o.nextLineAfter > o.seconds) {
            // Where the outage ended, nothing tells: somewhere before the daemon's next line.
            const double to = std::min(x(static_cast<double>(o.nextLineAfter)), x(layout.axisSeconds));
            std::snprintf(buf, sizeof buf,
                          "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"none\" stroke=\"%s\" "
                          "stroke-width=\"2\" stroke-dasharray=\"4,3\"><title>the next line came %s after mains "
                          "failed</title></rect>\n",
                          SvgLayout::Left + barWidth, barTop + 1, std::max(0.0, to - SvgLayout::Left - barWidth),
                          SvgLayout::BarHeight - 2, svgColourOf(o), shownDuration(o.nextLineAfter).c_str());
            out += buf;
        }
        if (o.batteryLowAfter >= 0) {
            const double at = x(static_cast<double>(o.batteryLowAfter));
            std::snprintf(buf, sizeof buf,
                          "<rect x=\"%g\" y=\"%g\" width=\"3\" height=\"%g\" fill=\"#000000\"><title>battery low "
                          "after %s</title></rect>\n",
                          at - 1.5, barTop - 2, SvgLayout::BarHeight + 4, shownDuration(o.batteryLowAfter).c_str());
            out += buf;
        }
        if (alarm) {
            const double after = std::max(SvgLayout::Left + barWidth,
                                          o.nextLineAfter > o.seconds
                                              ? std::min(x(static_cast<double>(o.nextLineAfter)), x(layout.axisSeconds))
                                              : 0.0);
            out += alarmMark(after + 9, barTop + SvgLayout::BarHeight, titleOf(o, turnOff));
        }
    }
    if (settings.read && std::isfinite(turnOff) && turnOff > 0) {
        std::snprintf(buf, sizeof buf,
                      "<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"#000000\" stroke-width=\"1.5\" "
                      "stroke-dasharray=\"5,4\"/>\n<text x=\"%g\" y=\"%g\">TurnOffTime %s</text>\n",
                      x(turnOff), layout.top - 8, x(turnOff), bottom, x(turnOff) + 4, layout.top - 10,
                      xmlText(seconds(turnOff)).c_str());
        out += buf;
    }
    double legend = 10;
    const auto key = [&](const char* colour, const char* name, double space) {
        std::snprintf(buf, sizeof buf,
                      "<rect x=\"%g\" y=\"%g\" width=\"12\" height=\"12\" fill=\"%s\"/>\n"
                      "<text x=\"%g\" y=\"%g\">%s</text>\n",
                      legend, bottom + 32, colour, legend + 16, bottom + 42, name);
        out += buf;
        legend += space;
    };
    key(svgColour(Ending::Mains), "mains", 70);
    key(svgColour(Ending::Shutdown), "shutdown", 90);
    key(SvgLayout::HaltFailedColour, "no halt", 80);
    key(svgColour(Ending::HostDown), "host-down", 95);
    key(svgColour(Ending::Ongoing), "ongoing", 80);
    key(svgColour(Ending::Unknown), "unknown", 85);
    std::snprintf(buf, sizeof buf,
                  "<rect x=\"%g\" y=\"%g\" width=\"3\" height=\"14\" fill=\"#000000\"/>\n"
                  "<text x=\"%g\" y=\"%g\">battery low</text>\n",
                  legend, bottom + 31, legend + 8, bottom + 42);
    out += buf;
    out += alarmMark(legend + 105, bottom + 42, "needs a look");
    std::snprintf(buf, sizeof buf, "<text x=\"%g\" y=\"%g\">host down, no halt, past TurnOffTime</text>\n",
                  legend + 116, bottom + 42);
    out += buf;
    return out + "</svg>\n";
}

HistorySettings historySettings(const std::string& path, const VarMap& VARS)
{
    // The daemon's conversions: the interpreter's for the turn-off time, atof and atoi of Sleep as the
    // countdown and the pause take it.
    HistorySettings settings;
    settings.path = path;
    CInterpreter Interpreter;
    Interpreter.setVARS(VARS);
    settings.read = true;
    settings.Logfile = lookupValue(VARS, settingsKey("Logfile"));
    settings.TurnOffTime = Interpreter.getTurnOffTime();
    settings.SleepTime = std::atof(lookupValue(VARS, settingsKey("Sleep")).c_str());
    const int period = std::atoi(lookupValue(VARS, settingsKey("Sleep")).c_str());
    settings.pause = period < 0 ? 0 : static_cast<unsigned>(period);
    return settings;
}

namespace {

int usage(std::FILE* err, const std::string& message)
{
    std::fprintf(err,
                 "koraxctl: history: %s\nusage: koraxctl history [--json] [--svg FILE] [--settings FILE] "
                 "[--since DATE] [LOGFILE...]\n",
                 message.c_str());
    return UsageError;
}

// "YYYY-MM-DD", with " HH:MM[:SS]" or "THH:MM[:SS]" after it, in local time.
bool parseSince(const std::string& text, std::time_t& since)
{
    LogStamp stamp;
    char sep = 0;
    char tail = 0;
    const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c", &stamp.year, &stamp.month, &stamp.day, &sep,
                              &stamp.hour, &stamp.minute, &stamp.second, &tail);
    if (!(n == 3 || ((n == 6 || n == 7) && (sep == ' ' || sep == 'T')))) return false;
    if (n == 6) stamp.second = 0;
    if (text.size() != (n == 3 ? 10u : n == 6 ? 16u : 19u)) return false;
    char line[32];
    std::snprintf(line, sizeof line, "%02d:%02d:%02d %04d-%02d-%02d ", stamp.hour, stamp.minute, stamp.second,
                  stamp.year, stamp.month, stamp.day);
    const LogLine parsed = parseLogLine(line, 20);
    if (parsed.kind != LogLine::Kind::State) return false;
    LocalClock clock;
    const LocalClock::Reading reading = clock.toTime(parsed.stamp, -1);
    if (!reading.exists) return false;
    since = reading.time;
    return true;
}

// Writes bytes to path through its folder held open and judged as the daemon judges the folders it writes
// in: as root, a folder that another user could change is refused (a planted link would lead the write
// elsewhere). The bytes go to a new file of a temporary name, opened without following a link, and then
// take the name: a link or a file already at path is replaced, never written through.
bool writeSafely(const std::string& path, const std::string& bytes, std::string& why)
{
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        why = "not a file name";
        return false;
    }
    const TrustedFolder folder(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
    if (folder.fd() < 0) {
        why = std::strerror(folder.error());
        return false;
    }
    if (!folder.safe()) {
        why = "refused: " + folder.whyUnsafe() + ", so another user could put a link in the way";
        return false;
    }
    const std::string temporary = "." + name + ".koraxctl-" + std::to_string(::getpid());
    const int fd = ::openat(folder.fd(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::renameat(folder.fd(), temporary.c_str(), folder.fd(), name.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlinkat(folder.fd(), temporary.c_str(), 0);
        why = std::strerror(error);
        return false;
    }
    return true;
}

HistorySettings readSettings(const std::string& path, std::string& why)
{
    HistorySettings settings;
    settings.path = path;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string bytes;
    if (fd < 0 || !readAll(fd, bytes)) {
        why = std::strerror(errno);
        settings.why = why;
        if (fd >= 0) ::close(fd);
        return settings;
    }
    ::close(fd);
    return historySettings(path, CConfigReader::parse(bytes));
}

}  // namespace

int runHistory(const std::vector<std::string>& args, HostRecords& host, std::FILE* out, std::FILE* err)
{
    bool json = false;
    std::string svgPath, settingsPath = DefaultSettingsFile;
    bool settingsGiven = false;
    std::time_t since = -1;
    std::vector<std::string> logs;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--json") {
            json = true;
        } else if (arg == "--svg" || arg == "--settings" || arg == "--since") {
            if (i + 1 == args.size()) return usage(err, arg + " needs a value");
            const std::string& value = args[++i];
            if (arg == "--svg") {
                svgPath = value;
            } else if (arg == "--settings") {
                settingsPath = value;
                settingsGiven = true;
            } else if (!parseSince(value, since)) {
                return usage(err,
                             "--since needs a local date, YYYY-MM-DD or YYYY-MM-DD HH:MM[:SS], not '" + value + "'");
            }
        } else if (arg == "--") {
            logs.insert(logs.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage(err, "unknown option " + arg);
        } else {
            logs.push_back(arg);
        }
    }

    std::string why;
    const HistorySettings settings = readSettings(settingsPath, why);
    if (!settings.read && (settingsGiven || logs.empty()))
        std::fprintf(err, "koraxctl: cannot read the settings %s: %s%s\n", settingsPath.c_str(), why.c_str(),
                     logs.empty() ? "; name the log to read" : "; the findings against them are left out");
    if (logs.empty()) {
        if (!settings.read) return Unreadable;
        if (settings.Logfile.empty()) {
            std::fprintf(err, "koraxctl: %s sets no Logfile: the daemon writes no log\n", settingsPath.c_str());
            return Unreadable;
        }
    }
    const HistoryInput input = historyInput(settings.read ? settings.Logfile : std::string(), logs, host);
    const bool hostOwn = input.hostOwn;
    const BootRecords& boots = input.boots;
    // Memory grows with the outages listed: the latest for the table; JSON lists every outage as it is read,
    // and the battery learns from each as it is read; the picture's calendar needs them all.
    OutageHistory history(hostOwn ? &boots : nullptr, since, !svgPath.empty() ? 0 : TextRows);
    HistoryJson stream(out);
    if (json) history.setSink([&stream](const Outage& outage) { stream.outage(outage); });
    BatteryHistory battery;
    history.setObserver([&battery](const Outage& outage) { battery.outage(outage); });
    history.setCountdown(settings.countdown());
    readHistory(input, host, history);

    if (!reportLogProblems(history, err)) return Unreadable;

    std::vector<Finding> findings = historyFindings(history, settings);
    for (Finding& finding : batteryFindings(battery)) findings.push_back(std::move(finding));
    if (!svgPath.empty()) {
        const std::string svg = historySvg(history.outages(), history.totals().transfers, settings);
        std::string whyNot;
        if (!writeSafely(svgPath, svg, whyNot)) {
            std::fprintf(err, "koraxctl: cannot write %s: %s\n", svgPath.c_str(), whyNot.c_str());
            // A document begun is ended.
            if (json)
                stream.finish(history, findings,
                              batteryJson(battery, settings.SleepTime, settings.pause, settings.read));
            std::fflush(out);
            return Unreadable;
        }
    }
    if (json)
        stream.finish(history, findings, batteryJson(battery, settings.SleepTime, settings.pause, settings.read));
    else
        std::fputs(historyText(history, findings, settings, hostOwn ? &boots : nullptr,
                               batteryText(battery, settings.SleepTime, settings.pause, settings.read))
                       .c_str(),
                   out);
    std::fflush(out);
    return exitStatusOf(findings);
}

}  // namespace koraxctl
