// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "outagehistory.h"

// The figures of history in words for people, alike in its text, its findings and its picture.
namespace koraxctl {

/// Durations for people: "45 s", "4 min 12 s", "2 h 05 min", "3 d 4 h".
std::string shownDuration(long long seconds);

/// "2 min 5 s", or "at least 2 min 5 s" where the figure runs only to the last line the daemon wrote; " so
/// far" after it for an outage still under way.
std::string shownLength(const Outage& outage);

/// A figure of the settings as printf's %g writes it.
std::string shownFigure(double value);
/// The same, with " s".
std::string shownSeconds(double value);

}  // namespace koraxctl
