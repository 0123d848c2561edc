// SPDX-License-Identifier: MIT
// history's picture: a calendar of every outage, and the latest as bars.
#include "historysvg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "historywords.h"
#include "localclock.h"

namespace koraxctl {

namespace {

// Escapes only &, < and >, which is enough for the places this file puts text: the content of text
// and title elements, never an attribute value, so quotes are left alone.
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

}  // namespace

// Colours that readers with any of the common colour blindnesses can tell apart (Okabe and Ito's set); the
// outages that matter most carry a mark of their own besides, so that no colour has to be told alone.
const char* svgColour(Ending ending)
{
    // Each named ending has its own colour; Unknown breaks out to the grey after the switch, and
    // so does any value that is none of the cases.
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
    // A failed halt outranks the ending: any haltFailed other than Evidence::None draws the outage
    // in HaltFailedColour, whatever way it ended.
    return outage.haltFailed != Evidence::None ? SvgLayout::HaltFailedColour : svgColour(outage.ended);
}

bool crossedTurnOffTime(const Outage& outage, double TurnOffTime)
{
    // Nothing can be crossed when TurnOffTime is zero, negative, NaN or infinite, and an outage
    // with haltAfter of 0 or more never counts as crossing.
    if (!(TurnOffTime > 0) || !std::isfinite(TurnOffTime) || outage.haltAfter >= 0) return false;
    // Counted from the latest start of the countdown: a restart of the daemon began it anew.
    const long long counted = std::max(outage.seconds, outage.nextLineAfter) -
                              std::max<long long>(0, static_cast<long long>(outage.countFrom - outage.start));
    // Example: seconds 300, nextLineAfter 420, countFrom 60 s after start gives 420 - 60 = 360, so
    // a TurnOffTime of 300 is crossed. The max with 0 keeps a countFrom before start from
    // lengthening the count.
    return static_cast<double>(counted) > TurnOffTime;
}

bool alarming(const Outage& outage, double TurnOffTime)
{
    // The one test behind both the triangle marks and the count in the calendar's heading; any
    // proof other than Evidence::None is enough on its own.
    return outage.ended == Ending::HostDown || outage.haltFailed != Evidence::None || outage.proof != Evidence::None ||
           crossedTurnOffTime(outage, TurnOffTime);
}

namespace {

// A month of the calendar: its first instant, its days and its label.
struct Month {
    int year = 0, month = 0;  // month 1 to 12
    int days = 0;
};

// Months counted from year 0, so two indices subtract to the months between them, and index / 12
// with index % 12 + 1 gives the pair back: year 10, month 3 is 123 - 1 = 122, and 122 / 12 = 10,
// 122 % 12 + 1 = 3.
int monthIndex(int year, int month) { return year * 12 + month - 1; }

int daysOf(int year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The Gregorian rule: divisible by 4 but not by 100, or by 400. month must be 1 to 12 for
    // days[] to be indexed within it.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// The place of an instant in its month, in days from the 1st at 00:00 local time.
double dayInMonth(const std::tm& tm)
{
    // Example: the 3rd at 12:00:00 gives 2 + 43200 / 86400.0 = 2.5 days; the .0 keeps the division
    // from truncating to whole days.
    return tm.tm_mday - 1 + (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) / 86400.0;
}

std::string why(const Outage& o, double TurnOffTime)
{
    std::string text;
    // Each reason starts with "; " so that it chains after the ending name in titleOf; an outage
    // with no reason gives "".
    if (o.ended == Ending::HostDown) text += "; the host went down with no shutdown entry";
    if (o.proof == Evidence::PastCountdown) text += "; no shutdown entry, past the countdown: not mains";
    if (o.haltFailed != Evidence::None) text += "; the halt did not happen";
    if (crossedTurnOffTime(o, TurnOffTime)) text += "; crossed TurnOffTime without a halt";
    return text;
}

std::string titleOf(const Outage& o, double TurnOffTime)
{
    // The whole title goes through xmlText once, so it can go straight between title tags in both
    // the calendar and the bars.
    return xmlText(LocalClock::shown(o.start) + ", " + (o.atLeast ? "at least " : "") + shownDuration(o.seconds) +
                   (o.ended == Ending::Ongoing ? " so far" : "") + ", " + endingName(o.ended) + why(o, TurnOffTime));
}

// A black triangle pointing down at x, its tip at y: the mark of what cannot be missed.
std::string alarmMark(double x, double y, const std::string& title)
{
    // The path moves to (x, y), draws 6 left and 10 up, then 12 right, and closes: a triangle 12
    // pixels wide and 10 tall whose tip is at (x, y).
    char buf[512];
    std::snprintf(buf, sizeof buf, "<path d=\"M%g %gl-6 -10h12z\" fill=\"#000000\"><title>%s</title></path>\n", x, y,
                  title.c_str());
    return buf;
}

}  // namespace

SvgLayout svgLayoutOf(const OutageList& outages, double TurnOffTime)
{
    SvgLayout layout;
    // The axis is made at least as long as a usable TurnOffTime so that its dashed line lands on
    // the axis; beyond that only the outages drawn as bars stretch it.
    double longest = std::isfinite(TurnOffTime) && TurnOffTime > 0 ? TurnOffTime : 0;
    // The same window historySvg draws: with 55 outages and MaxRows 40, first is 15.
    const std::size_t first = outages.size() > SvgLayout::MaxRows ? outages.size() - SvgLayout::MaxRows : 0;
    for (std::size_t i = first; i < outages.size(); ++i)
        longest = std::max(longest, static_cast<double>(outages[i].seconds));
    // Round numbers of a clock for the right end of the axis, so that its quarters read well.
    static const double steps[] = {60, 120, 240, 300, 600, 1200, 1800, 3600, 7200, 14400, 21600, 43200, 86400};
    layout.axisSeconds = steps[0];
    // Takes the first step at least as long as longest; past a day the loop ends on 86400 and the
    // doubling below takes over. Examples: 700 s gives 1200; 200000 s gives 86400, then 172800,
    // then 345600.
    for (const double step : steps) {
        layout.axisSeconds = step;
        if (step >= longest) break;
    }
    while (layout.axisSeconds < longest) layout.axisSeconds *= 2;
    if (!outages.empty()) {
        std::tm firstTm{}, lastTm{};
        const std::time_t from = outages.front().start, to = outages.back().start;
        // The front and back outages are taken as the earliest and latest. Counted inclusively:
        // first in November of year Y, last in February of Y+1 gives (Y+1)*12+1 - (Y*12+10) + 1 =
        // 4 rows. If localtime_r fails, months stays 0 and no month rows are drawn.
        if (localtime_r(&from, &firstTm) && localtime_r(&to, &lastTm))
            layout.months = static_cast<std::size_t>(monthIndex(lastTm.tm_year + 1900, lastTm.tm_mon + 1) -
                                                     monthIndex(firstTm.tm_year + 1900, firstTm.tm_mon + 1) + 1);
    }
    // The bars start below however many month rows the calendar has.
    layout.top = SvgLayout::barsTopFor(layout.months);
    return layout;
}

std::string historySvg(const OutageList& outages, std::size_t total, const HistorySettings& settings)
{
    // Unread settings give 0, which turns off both crossedTurnOffTime and the dashed TurnOffTime
    // line.
    const double turnOff = settings.read ? settings.TurnOffTime : 0;
    const SvgLayout layout = svgLayoutOf(outages, turnOff);
    const std::size_t first = outages.size() > SvgLayout::MaxRows ? outages.size() - SvgLayout::MaxRows : 0;
    const std::size_t rows = outages.size() - first;
    // One row's height is kept even with no outages, so the axis labels and the legend below still
    // have room.
    const double bottom = layout.top + static_cast<double>(std::max<std::size_t>(rows, 1)) * SvgLayout::RowHeight;
    const double width = SvgLayout::Left + SvgLayout::Width + 130;
    // The 64 pixels below hold the axis labels (bottom + 18) and the legend (bottom + 31 to bottom
    // + 42).
    const double height = bottom + 64;
    // Maps seconds to pixels: with axisSeconds 1200, 300 s lands at 205 + 620 * 300 / 1200 = 360.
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
    // Counts over every outage, not only the drawn bars, as the calendar shows them all.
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
        // 620 / 31 = 20 pixels a day: every month is drawn on a 31-day scale, and shorter months
        // simply end sooner.
        const double dayWidth = SvgLayout::Width / 31;
        // Labels the days 1, 8, 15, 22 and 29, the first day of each week column.
        for (int d = 1; d <= 31; d += 7) {
            std::snprintf(buf, sizeof buf,
                          "<text x=\"%g\" y=\"%g\" text-anchor=\"middle\" fill=\"#555555\">%d</text>\n",
                          SvgLayout::Left + (d - 1) * dayWidth + 6, SvgLayout::CalendarTop - 6, d);
            out += buf;
        }
        for (std::size_t m = 0; m < layout.months; ++m) {
            const int index = firstMonth + static_cast<int>(m);
            // The inverse of monthIndex, to label the row and size it by that month's days.
            const int year = index / 12, month = index % 12 + 1;
            const double y = SvgLayout::CalendarTop + static_cast<double>(m) * SvgLayout::MonthHeight;
            std::snprintf(buf, sizeof buf,
                          "<text x=\"%g\" y=\"%g\" text-anchor=\"end\">%04d-%02d</text>\n"
                          "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"#f2f2f2\"/>\n",
                          SvgLayout::Left - 8, y + SvgLayout::MonthHeight - 6, year, month, SvgLayout::Left, y + 2,
                          dayWidth * daysOf(year, month), SvgLayout::MonthHeight - 4);
            out += buf;
            // White lines before days 8, 15, 22 and 29 split each month into weeks.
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
            // An outage whose start cannot be turned to local time is left out of the calendar,
            // though the heading still counts it.
            if (!localtime_r(&o.start, &tm)) continue;
            const int m = monthIndex(tm.tm_year + 1900, tm.tm_mon + 1) - firstMonth;
            // Skips any month outside the rows drawn, such as when months is 0 or an outage starts
            // outside the first-to-last span.
            if (m < 0 || static_cast<std::size_t>(m) >= layout.months) continue;
            const double y = SvgLayout::CalendarTop + m * SvgLayout::MonthHeight;
            const double at = SvgLayout::Left + dayInMonth(tm) * dayWidth;
            // The length in days times 20 pixels, at least 3: a 2-hour outage is about 1.7 pixels
            // and so gets 3, a 6-hour one 5. The rect starts 1.5 pixels early so a minimal mark
            // sits centred on the start.
            const double w = std::max(3.0, static_cast<double>(o.seconds) / 86400 * dayWidth);
            const bool alarm = alarming(o, turnOff);
            std::snprintf(buf, sizeof buf,
                          "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"%s\"><title>%s</title></rect>\n",
                          at - 1.5, y + 4, w, SvgLayout::MonthHeight - 8, svgColourOf(o), titleOf(o, turnOff).c_str());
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
    // Five gridlines at 0, a quarter, a half, three quarters and the whole axis; with 1200 s: 0,
    // 300, 600, 900, 1200.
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
        // The last rows outages, the oldest at the top.
        const Outage& o = outages[first + i];
        const double y = layout.top + static_cast<double>(i) * SvgLayout::RowHeight;
        const double barTop = y + (SvgLayout::RowHeight - SvgLayout::BarHeight) / 2;
        const bool alarm = alarming(o, turnOff);
        // A host-down of 0 s is still a bar that shows.
        const double barWidth = std::max(
            alarm ? 6.0 : 2.0, std::min(x(static_cast<double>(o.seconds)), x(layout.axisSeconds)) - SvgLayout::Left);
        // barWidth is clipped to the axis end, so an outage longer than axisSeconds stops at the
        // right edge.
        std::snprintf(buf, sizeof buf,
                      "<text x=\"%g\" y=\"%g\" text-anchor=\"end\">%s</text>\n"
                      "<rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" fill=\"%s\"><title>%s</title></rect>\n",
                      SvgLayout::Left - 8, barTop + SvgLayout::BarHeight - 3,
                      xmlText(LocalClock::shown(o.start).substr(0, 16) + LocalClock::shown(o.start).substr(19)).c_str(),
                      SvgLayout::Left, barTop, barWidth, SvgLayout::BarHeight, svgColourOf(o),
                      titleOf(o, turnOff).c_str());
        out += buf;
        // A dashed outline runs from the bar's end to the next line, clipped to the axis; the max
        // with 0 keeps its width from going negative when the bar's minimum width reaches past it.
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
        // A negative batteryLowAfter means battery low was not seen; the tick is 3 pixels wide,
        // centred on the time, and stands 2 pixels above and below the bar.
        if (o.batteryLowAfter >= 0) {
            const double at = x(static_cast<double>(o.batteryLowAfter));
            std::snprintf(buf, sizeof buf,
                          "<rect x=\"%g\" y=\"%g\" width=\"3\" height=\"%g\" fill=\"#000000\"><title>battery low "
                          "after %s</title></rect>\n",
                          at - 1.5, barTop - 2, SvgLayout::BarHeight + 4, shownDuration(o.batteryLowAfter).c_str());
            out += buf;
        }
        if (alarm) {
            // The mark goes 9 pixels right of whichever ends later, the bar or its dashed outline,
            // so that it covers neither.
            const double after = std::max(SvgLayout::Left + barWidth,
                                          o.nextLineAfter > o.seconds
                                              ? std::min(x(static_cast<double>(o.nextLineAfter)), x(layout.axisSeconds))
                                              : 0.0);
            out += alarmMark(after + 9, barTop + SvgLayout::BarHeight, titleOf(o, turnOff));
        }
    }
    // Drawn only for settings that were read and a finite positive TurnOffTime; svgLayoutOf made
    // the axis at least this long, so the line falls within it.
    if (settings.read && std::isfinite(turnOff) && turnOff > 0) {
        std::snprintf(buf, sizeof buf,
                      "<line x1=\"%g\" y1=\"%g\" x2=\"%g\" y2=\"%g\" stroke=\"#000000\" stroke-width=\"1.5\" "
                      "stroke-dasharray=\"5,4\"/>\n<text x=\"%g\" y=\"%g\">TurnOffTime %s</text>\n",
                      x(turnOff), layout.top - 8, x(turnOff), bottom, x(turnOff) + 4, layout.top - 10,
                      xmlText(shownSeconds(turnOff)).c_str());
        out += buf;
    }
    double legend = 10;
    // Each key is drawn at legend, then legend moves on by space, which is set by hand to fit the
    // length of that key's label.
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
    // The triangle's tip sits at the legend's text baseline; its words start 11 pixels after it.
    out += alarmMark(legend + 105, bottom + 42, "needs a look");
    std::snprintf(buf, sizeof buf, "<text x=\"%g\" y=\"%g\">host down, no halt, past TurnOffTime</text>\n",
                  legend + 116, bottom + 42);
    out += buf;
    return out + "</svg>\n";
}

}  // namespace koraxctl
