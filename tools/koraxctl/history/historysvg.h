// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

#include "historysettings.h"
#include "outagehistory.h"

namespace koraxctl {

/// Where the picture puts things, in pixels: above, a calendar with a row per month and every outage a mark
/// at its local time; below, the latest outages each a row, its bar from 0 s to its length on a common axis
/// of seconds since the outage began.
struct SvgLayout {
    static constexpr double Left = 205;        ///< x of 0 s, and of the 1st of each month at 00:00
    static constexpr double Width = 620;       ///< pixels from 0 s to axisSeconds, and of 31 days
    static constexpr double CalendarTop = 56;  ///< y of the first month's row
    static constexpr double MonthHeight = 24;  ///< each month's row
    static constexpr double RowHeight = 22;    ///< each outage's row; its bar fills the middle 14 pixels
    static constexpr double BarHeight = 14;
    static constexpr std::size_t MaxRows = 40;                  ///< the latest outages shown as bars
    static constexpr const char* HaltFailedColour = "#cc79a7";  ///< a shutdown after which the host stayed up
    /// y of the first bar's row below a calendar of months rows.
    static constexpr double barsTopFor(std::size_t months)
    {
        return CalendarTop + static_cast<double>(months) * MonthHeight + 56;
    }
    double axisSeconds = 60;     ///< seconds at the right end of the axis
    std::size_t months = 0;      ///< rows of the calendar, from the month of the first outage to that of the last
    double top = barsTopFor(0);  ///< y of the first bar's row
};

/// The layout for outages and the TurnOffTime drawn beside them.
SvgLayout svgLayoutOf(const OutageList& outages, double TurnOffTime);

/// The colour of a bar for ending, as "#rrggbb".
const char* svgColour(Ending ending);
/// The colour of outage's bar and mark: that of its ending, or HaltFailedColour.
const char* svgColourOf(const Outage& outage);
/// An outage longer than TurnOffTime (to its next line, where that is known) with no shutdown entry.
bool crossedTurnOffTime(const Outage& outage, double TurnOffTime);
/// Whether the picture marks outage as one that needs a look: host-down, not mains past the countdown, a
/// halt that did not happen, or TurnOffTime crossed.
bool alarming(const Outage& outage, double TurnOffTime);

/// A picture of every outage listed in a calendar, and of the latest (at most SvgLayout::MaxRows) of total
/// as bars, with the TurnOffTime in force when known.
std::string historySvg(const OutageList& outages, std::size_t total, const HistorySettings& settings);

}  // namespace koraxctl
