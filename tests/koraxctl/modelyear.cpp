// SPDX-License-Identifier: MIT
#include "modelyear.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

constexpr std::time_t YearStart = 1'767'225'600;  // 2026-01-01 00:00:00 UTC
constexpr long long Day = 86400;

// Formats a UTC time as "HH:MM:SS YYYY-MM-DD " with a trailing space, so each log line's entry
// names can be appended directly.
std::string stamp(std::time_t time)
{
    std::tm utc{};
    ::gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%H:%M:%S %Y-%m-%d ", &utc);
    return text;
}

}  // namespace

ModelYear modelYear(const ModelBattery& battery)
{
    std::mt19937 engine(battery.seed);
    // Takes a value in 0..n-1 from the engine's raw output by modulo, so a seed gives the same
    // year on every library.
    const auto below = [&engine](std::uint32_t n) { return static_cast<long long>(engine() % n); };
    ModelYear year;
    year.log = stamp(YearStart) + "PRI_POW SEC_POW \n";
    std::time_t mainsBack = YearStart;  // the last time mains came back
    for (std::size_t i = 0;; ++i) {
        // The first gap is three days; after that, one draw in five gives 600 to 7200 s and the
        // rest give one to seven days.
        const long long gap = i == 0          ? 3 * Day
                              : below(5) == 0 ? 600 + below(6601)
                                              : Day + below(static_cast<std::uint32_t>(6 * Day));
        ModelOutage o;
        o.start = mainsBack + gap;
        if (o.start >= YearStart + 365 * Day) break;
        // Charged in proportion to the mains time since the last outage; the first begins full.
        const double charge = i == 0 ? 1.0 : std::min(1.0, double(gap) / double(battery.chargeSeconds));
        o.full = charge >= 1.0;
        const double age = double(o.start - YearStart) / double(365 * Day);
        // A uniform factor in [1-noise, 1+noise] in steps of 1/10000: for noise 0.05, from 0.95 to
        // 1.05.
        const double noise = 1.0 - battery.noise + 2.0 * battery.noise * double(below(10001)) / 10000.0;
        // Example: capacity 600, lost 1/3, halfway through the year, noise factor 1, full charge
        // gives 600*(1-1/6) = 500 s.
        const long long low =
            std::max(1LL, std::llround(double(battery.capacity) * (1.0 - battery.lost * age) * noise * charge));
        // Outages last 5 to 1500 s.
        o.seconds = 5 + below(1496);
        year.log += stamp(o.start) + "SEC_POW \n";
        if (o.seconds < low) {
            year.log += stamp(o.start + o.seconds) + "PRI_POW SEC_POW \n";
        } else {
            o.batteryLow = low;
            year.log += stamp(o.start + low) + "SEC_POW BAT_LOW \n";
            if (o.seconds < low + 40) {
                year.log += stamp(o.start + o.seconds) + "PRI_POW SEC_POW \n";
            } else {
                o.ended = koraxctl::Ending::Shutdown;
                year.log += stamp(o.start + low + 30) + " KORAX shutdown has started\n";
                year.log += stamp(o.start + o.seconds + 45) + "PRI_POW SEC_POW \n";
            }
        }
        mainsBack = o.start + o.seconds;
        year.outages.push_back(o);
    }
    return year;
}
