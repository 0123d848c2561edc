// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "outagehistory.h"
#include "settingscheck.h"

// What the battery can do, learned from the outages of the log: every outage that reached battery low on a
// full battery measured it; every other one says "at least that long".
namespace koraxctl {

/// An outage that began this long after the one before it ended on mains began on a full battery. The
/// board charges its cells in a few hours; eight leave room for old cells and a Pi that draws while charging.
constexpr long long FullChargeSeconds = 8 * 3600;
/// How many of the earliest and of the latest measurements the ageing test compares, by their medians.
constexpr std::size_t AgeingGroup = 3;
/// Battery low in the latest outages before this share of the time it took in the earliest: the battery
/// ages. Outages on a full battery differ by some percent (load, temperature), and a median of three holds
/// that to well under a tenth; a battery that lost a third comes to about 0.7, noise included.
constexpr double AgeingShare = 0.85;
/// A time to battery low below this share of the median is an outlier: a battery does not lose half its
/// time from one outage on a full charge to the next (ageing warns at AgeingShare).
constexpr double OutlierShare = 0.5;
/// The latest measurements whose median the outliers are held against.
constexpr std::size_t OutlierGroup = 5;

/// One outage on a full battery that reached battery low.
struct BatteryMeasure {
    std::time_t start = 0;
    long long toBatteryLow = 0;  ///< seconds from mains loss to battery low
};

/// The ageing test's figures.
struct BatteryAgeing {
    BatteryMeasure earliest;  ///< the median of the earliest AgeingGroup measurements
    BatteryMeasure latest;    ///< the median of the latest
    std::size_t group = 0;    ///< measurements in each
    bool ageing = false;      ///< latest below AgeingShare of earliest
};

/// Settings that would have begun every measured outage's halt at least one Sleep before battery low.
struct BatterySuggestion {
    double TurnOffTime = 0;
    long long haltAfter = 0;     ///< seconds from mains loss to the pass that begins the shutdown sequence
    std::size_t mainsHalts = 0;  ///< outages that ended on mains after that: they would have halted the Pi
    double LowBatteryTurnOffTime = 0;
    long long afterLowCarried = -1;  ///< the least the battery carried the Pi past battery low before the
                                     ///< host went down, -1 when no outage tells
    std::size_t lowSooner = 0;       ///< outages whose battery went low before haltAfter (not full): halted at low
    std::size_t lowMainsHalts = 0;   ///< of those, the ones that mains outlasted, past TurnOffTime's halt too
};

/// What the settings given would have done in the outages of the log, key by key, from the learning's own
/// figures (every outage, full battery or not).
struct BatteryInForce {
    long long haltAfter = -1;      ///< TurnOffTime: seconds from mains loss to its halt; -1 when none comes
    std::size_t mainsHalts = 0;    ///< outages that ended on mains after that: it would have halted the Pi
    bool lowBatterySet = false;    ///< LowBatteryTurnOffTime is set
    long long lowHaltAfter = 0;    ///< seconds from battery low to its halt
    std::size_t lowHalts = 0;      ///< outages that battery low would have halted before TurnOffTime
    std::size_t lowMainsHalts = 0;  ///< of those, the ones that ended on mains
    bool mainsSteadySet = false;   ///< MainsSteadyTime is set
    std::size_t held = 0;          ///< outages that began with the time held after flicker
    std::size_t heldHalts = 0;     ///< of those, the ones that the time held would have halted sooner
    std::size_t heldMainsHalts = 0;  ///< of those, the ones that ended on mains
};

/// An outage that the battery's figures leave out, and why.
struct BatteryLeftOut {
    enum class Why { Charging, First, AfterUnknown };
    std::time_t start = 0;
    Why why = Why::Charging;
    long long mainsBefore = -1;  ///< seconds of mains that the log shows before it; -1 when none
};

/// Of each reason, the latest this many left-out outages are listed (all are counted).
constexpr std::size_t LeftOutListed = 12;

/// How many outages lasted each number of seconds: a count per second up to a day, a map past it, so that
/// years of outages cost a few hundred KiB at most and a constant time each.
class SecondsHistogram {
public:
    void add(long long seconds);
    /// The outages of more than seconds.
    std::size_t countAbove(long long seconds) const;
    /// The outages of fewer than seconds.
    std::size_t countBelow(long long seconds) const;

private:
    static constexpr long long Dense = 86400;
    std::vector<std::uint32_t> Counts;  // by second, up to Dense
    std::map<long long, std::size_t> Longer;
};

/// The battery, learned outage by outage, oldest first, as the history finds them.
class BatteryHistory {
public:
    /// The next outage.
    void outage(const Outage& outage);

    /// The measurements, oldest first.
    const std::vector<BatteryMeasure>& measures() const { return Measures; }
    std::optional<BatteryMeasure> shortest() const;
    /// The middle one; the lower middle one of an even count, so that it is an outage of the log.
    std::optional<BatteryMeasure> median() const;
    std::optional<BatteryMeasure> latest() const;
    /// What the suggested TurnOffTime comes from: the shortest measurement at or above OutlierShare of the
    /// median of the latest OutlierGroup. One outage moves a median of three or more by one place at most,
    /// so one outlier cannot move this figure.
    std::optional<BatteryMeasure> suggestionBasis() const;
    /// The measurements below that floor, oldest first: shown, and left out of the suggestion.
    std::vector<BatteryMeasure> outliers() const;
    /// The longest outage on a full battery that did not reach battery low: the battery lasts longer.
    const std::optional<Outage>& longestLowerBound() const { return LowerBound; }
    /// The outages on a full battery that did not reach battery low.
    std::size_t withoutBatteryLow() const { return WithoutLow; }
    /// Outages left out: begun less than FullChargeSeconds after the one before; the first of the log (the
    /// mains before it is not shown); after one whose end is not known.
    std::size_t leftOutCharging() const { return Charging; }
    std::size_t leftOutFirst() const { return First; }
    std::size_t leftOutAfterUnknown() const { return AfterUnknown; }
    /// The latest LeftOutListed left out for each reason, oldest first.
    const std::vector<BatteryLeftOut>& leftOut(BatteryLeftOut::Why why) const
    {
        return LeftOut[static_cast<std::size_t>(why)];
    }
    /// The ageing test, when there are at least two groups of measurements.
    std::optional<BatteryAgeing> ageing() const;
    /// The settings that would have halted before battery low, for a countdown of step a pass and a pause
    /// of pause seconds; none without a measurement or a pause.
    std::optional<BatterySuggestion> suggestion(double step, unsigned pause) const;
    /// What the settings given would have done, key by key.
    BatteryInForce inForce(const Countdown& given) const;

private:
    std::vector<BatteryMeasure> Measures;
    std::optional<Outage> LowerBound;
    std::size_t WithoutLow = 0, Charging = 0, First = 0, AfterUnknown = 0;
    std::optional<Outage> Previous;
    std::vector<BatteryLeftOut> LeftOut[3];
    void leaveOut(const Outage& o, BatteryLeftOut::Why why, long long mainsBefore);
    SecondsHistogram MainsOutages;  ///< the seconds of the outages that ended on mains
    /// (to battery low, seconds) of those that reached battery low first, in 32 bits: a log of years of
    /// flicker may hold many.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> LowThenMains;
    SecondsHistogram LowAfter;  ///< the seconds to battery low of every outage that reached it
    long long AfterLowCarried = -1;
    struct HeldOutage {
        std::uint32_t heldBefore, seconds;
        bool mains;
    };
    std::vector<HeldOutage> Held;  ///< the outages that began with the time held (few: flicker)
};

/// The ageing warning, when the battery ages.
std::vector<Finding> batteryFindings(const BatteryHistory& battery);

/// The battery's lines of the history's text; step and pause as the settings give them (pause 0: none known).
/// given: the settings read, whose keys LowBatteryTurnOffTime and MainsSteadyTime, where set, add what each
/// key would have done.
std::string batteryText(const BatteryHistory& battery, double step, unsigned pause, bool settingsRead,
                        const Countdown& given = Countdown());

/// The battery as a JSON object, for the history's document.
std::string batteryJson(const BatteryHistory& battery, double step, unsigned pause, bool settingsRead,
                        const Countdown& given = Countdown());

}  // namespace koraxctl
