// SPDX-License-Identifier: MIT
#include "historywords.h"

#include <cstdio>

namespace koraxctl {

// Shows the two largest units that fit and drops the rest rather than rounding. For example, 7322
// s is under 86400, so it reads 7322 / 3600 = 2 h and 7322 / 60 % 60 = 2 min, padded to "2 h 02
// min".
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

std::string shownLength(const Outage& outage)
{
    return (outage.atLeast ? "at least " : "") + shownDuration(outage.seconds) +
           (outage.ended == Ending::Ongoing ? " so far" : "");
}

std::string shownFigure(double value)
{
    char text[32];
    // %g keeps six significant digits, so 0.5 reads "0.5" and 1234567 reads "1.23457e+06".
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string shownSeconds(double value) { return shownFigure(value) + " s"; }

}  // namespace koraxctl
