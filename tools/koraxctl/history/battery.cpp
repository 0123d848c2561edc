// SPDX-License-Identifier: MIT
// The board tells no charge and no runtime, only battery low. So every outage that reached battery low on a
// full battery is a measurement of this battery with this Pi, and the settings can be worked out from them.
#include "battery.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "historyreport.h"
#include "localclock.h"

namespace koraxctl {

namespace {

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The median of measures: the lower middle one by time to battery low.
BatteryMeasure medianOf(std::vector<BatteryMeasure> measures)
{
    // Sorts a copy by time to battery low and takes index (size-1)/2, so callers must pass at
    // least one. For 300, 100, 200, 400 it sorts to 100, 200, 300, 400 and returns index 1, which
    // is 200. The sort is stable, so of equal times the one earlier in the log is placed first.
    std::stable_sort(measures.begin(), measures.end(),
                     [](const BatteryMeasure& a, const BatteryMeasure& b) { return a.toBatteryLow < b.toBatteryLow; });
    return measures[(measures.size() - 1) / 2];
}

// "December 2026", in local time.
std::string monthOf(std::time_t time)
{
    // localtime_r fills local from the time in the local zone; "%B %Y" gives the month's full name
    // (per the C locale) and the year.
    std::tm local{};
    ::localtime_r(&time, &local);
    char text[32];
    std::strftime(text, sizeof text, "%B %Y", &local);
    return text;
}

// Below this a time to battery low is an outlier: OutlierShare of the median of the latest OutlierGroup
// measurements, so that a battery that really ages sets the median itself and is never left out.
double outlierFloor(const std::vector<BatteryMeasure>& measures)
{
    // Takes at most the latest OutlierGroup measures, or all of them when fewer. For latest five
    // of 1000, 1200, 1100, 900 and 1300 the median is 1100, so the floor is 0.5 × 1100 = 550.
    const std::size_t group = std::min(OutlierGroup, measures.size());
    return OutlierShare *
           static_cast<double>(medianOf({measures.end() - static_cast<long>(group), measures.end()}).toBatteryLow);
}

// Keeps the first ten characters of LocalClock::shown, the part these lines print as the day.
std::string day(std::time_t time) { return LocalClock::shown(time).substr(0, 10); }

// Passes of the countdown that fit in seconds with a pause to spare: the halt on pass k after the first on
// battery comes k pauses later.
long long passesWithMargin(long long seconds, unsigned pause)
{
    // Leaves one pause between the halting pass and seconds. For 1000 s and a 60 s pause: (1000 −
    // 60) / 60 = 15 passes, halting at 900 s, 100 s before battery low. Anything shorter than one
    // pause gives 0.
    return seconds >= static_cast<long long>(pause) ? (seconds - pause) / pause : 0;
}

}  // namespace

void SecondsHistogram::add(long long seconds)
{
    // Negative seconds are dropped, so the -1 of an outage that never reached battery low is not
    // counted by LowAfter.
    if (seconds < 0) return;
    // A day or more goes to the map; below that Counts grows on demand to the largest second seen
    // plus one.
    if (seconds >= Dense) {
        ++Longer[seconds];
        return;
    }
    if (static_cast<std::size_t>(seconds) >= Counts.size()) Counts.resize(static_cast<std::size_t>(seconds) + 1);
    ++Counts[static_cast<std::size_t>(seconds)];
}

std::size_t SecondsHistogram::countAbove(long long seconds) const
{
    std::size_t count = 0;
    // Strictly more than seconds: the dense part starts at seconds + 1 (0 for a negative
    // argument), and upper_bound skips map keys equal to seconds.
    for (std::size_t s = static_cast<std::size_t>(std::max(0LL, seconds + 1)); s < Counts.size(); ++s)
        count += Counts[s];
    for (auto it = Longer.upper_bound(seconds); it != Longer.end(); ++it) count += it->second;
    return count;
}

std::size_t SecondsHistogram::countBelow(long long seconds) const
{
    std::size_t count = 0;
    // Strictly fewer than seconds: dense indexes below seconds, clamped to Counts' size; map keys
    // are all a day or more, so they only count for a larger argument.
    const std::size_t end = static_cast<std::size_t>(std::clamp(seconds, 0LL, static_cast<long long>(Counts.size())));
    for (std::size_t s = 0; s < end; ++s) count += Counts[s];
    for (auto it = Longer.begin(); it != Longer.end() && it->first < seconds; ++it) count += it->second;
    return count;
}

void BatteryHistory::leaveOut(const Outage& o, BatteryLeftOut::Why why, long long mainsBefore)
{
    // Bumps the counter of the reason; every left-out outage is counted here, listed or not.
    ++(why == BatteryLeftOut::Why::Charging ? Charging : why == BatteryLeftOut::Why::First ? First : AfterUnknown);
    std::vector<BatteryLeftOut>& listed = LeftOut[static_cast<std::size_t>(why)];
    // Keeps only the latest LeftOutListed of each reason by dropping the oldest before appending.
    if (listed.size() == LeftOutListed) listed.erase(listed.begin());
    listed.push_back({o.start, why, mainsBefore});
}

void BatteryHistory::outage(const Outage& o)
{
    using Why = BatteryLeftOut::Why;
    // What the log showed before it, as the history worked it out over every outage (--since or not); an
    // outage made without it is judged by the one before it here.
    MainsBefore before = o.before;
    long long mains = o.mainsBefore;
    if (before == MainsBefore::NotTold) {
        before = !Previous                        ? MainsBefore::NoneInLog
                 : Previous->ended != Ending::Mains ? MainsBefore::NotBack
                                                    : MainsBefore::AfterMains;
        // Only a gap after mains gives mains seconds here. Then the classification, in order: no
        // mains in the log, or mains from the log's start shorter than FullChargeSeconds, counts
        // as First; NotBack counts as AfterUnknown; any other gap shorter than FullChargeSeconds
        // counts as Charging. What remains started full: with a battery low it is a measure,
        // otherwise it counts toward WithoutLow and replaces LowerBound when longer.
        if (before == MainsBefore::AfterMains) mains = static_cast<long long>(o.start - Previous->end);
    }
    // A full charge: FullChargeSeconds of mains, after an outage or from the log's first line.
    if (before == MainsBefore::NoneInLog || (before == MainsBefore::FromLogStart && mains < FullChargeSeconds))
        leaveOut(o, Why::First, before == MainsBefore::NoneInLog ? -1 : mains);
    else if (before == MainsBefore::NotBack)
        leaveOut(o, Why::AfterUnknown, -1);
    else if (mains < FullChargeSeconds)
        leaveOut(o, Why::Charging, mains);
    else if (o.batteryLowAfter >= 0)
        Measures.push_back({o.start, o.batteryLowAfter});
    else if (++WithoutLow, !LowerBound || o.seconds > LowerBound->seconds)
        LowerBound = o;
    // Every outage, full battery or not, for what the settings would have cost.
    if (o.ended == Ending::Mains) {
        // Every outage that ended on mains, full battery or not, feeds the cost counts of
        // suggestion() and inForce().
        MainsOutages.add(o.seconds);
        // Pairs are clamped to 32 bits to keep the vector small; outage lengths past that range
        // are cut to UINT32_MAX.
        if (o.batteryLowAfter >= 0)
            LowThenMains.emplace_back(static_cast<std::uint32_t>(std::min<long long>(o.batteryLowAfter, UINT32_MAX)),
                                      static_cast<std::uint32_t>(std::min<long long>(o.seconds, UINT32_MAX)));
    }
    // Every outage is offered; those without battery low carry -1 and are dropped by add().
    LowAfter.add(o.batteryLowAfter);
    // Only outages that began with time held after flicker are kept, for the MainsSteadyTime
    // figures of inForce().
    if (o.heldBefore > 0)
        Held.push_back({static_cast<std::uint32_t>(std::min<long long>(o.heldBefore, UINT32_MAX)),
                        static_cast<std::uint32_t>(std::min<long long>(o.seconds, UINT32_MAX)),
                        o.ended == Ending::Mains});
    // How long the battery lasted past battery low when the host went down; the least seen is
    // kept. An outage of 5400 s that went low at 4800 s carried 600 s.
    if (o.ended == Ending::HostDown && o.batteryLowAfter >= 0) {
        const long long carried = o.seconds - o.batteryLowAfter;
        if (AfterLowCarried < 0 || carried < AfterLowCarried) AfterLowCarried = carried;
    }
    // Stored last, so that the next outage without a told MainsBefore is judged against this one.
    Previous = o;
}

std::optional<BatteryMeasure> BatteryHistory::shortest() const
{
    if (Measures.empty()) return std::nullopt;
    // Of equal times, min_element returns the earliest in the log.
    return *std::min_element(Measures.begin(), Measures.end(), [](const BatteryMeasure& a, const BatteryMeasure& b) {
        return a.toBatteryLow < b.toBatteryLow;
    });
}

std::optional<BatteryMeasure> BatteryHistory::median() const
{
    if (Measures.empty()) return std::nullopt;
    // Copies Measures, since medianOf sorts its own vector.
    return medianOf(Measures);
}

std::optional<BatteryMeasure> BatteryHistory::latest() const
{
    if (Measures.empty()) return std::nullopt;
    return Measures.back();
}

std::optional<BatteryMeasure> BatteryHistory::suggestionBasis() const
{
    if (Measures.empty()) return std::nullopt;
    // Because the median of the latest group is itself a measure at or above the floor, a basis is
    // always found when Measures is not empty. For 5000, 1000, 4800, 5200, 4900 the floor is 2450,
    // 1000 is an outlier and the basis is 4800.
    const double floor = outlierFloor(Measures);
    std::optional<BatteryMeasure> basis;
    for (const BatteryMeasure& m : Measures)
        if (static_cast<double>(m.toBatteryLow) >= floor && (!basis || m.toBatteryLow < basis->toBatteryLow))
            basis = m;
    return basis;
}

std::vector<BatteryMeasure> BatteryHistory::outliers() const
{
    std::vector<BatteryMeasure> below;
    if (Measures.empty()) return below;
    const double floor = outlierFloor(Measures);
    for (const BatteryMeasure& m : Measures)
        if (static_cast<double>(m.toBatteryLow) < floor) below.push_back(m);
    return below;
}

std::optional<BatteryAgeing> BatteryHistory::ageing() const
{
    // At most AgeingGroup on each side and at most half the measures, so the two groups never
    // overlap. Four or five measures give groups of 2; fewer than four give none.
    const std::size_t group = std::min(AgeingGroup, Measures.size() / 2);
    // One outage against one is noise: two at least on each side.
    if (group < 2) return std::nullopt;
    BatteryAgeing result;
    result.group = group;
    result.earliest = medianOf({Measures.begin(), Measures.begin() + static_cast<long>(group)});
    result.latest = medianOf({Measures.end() - static_cast<long>(group), Measures.end()});
    // For earliest medians of 5000 and latest of 4000: 4000 < 0.85 × 5000 = 4250, so the battery
    // is ageing.
    result.ageing = static_cast<double>(result.latest.toBatteryLow) <
                    AgeingShare * static_cast<double>(result.earliest.toBatteryLow);
    return result;
}

std::optional<BatterySuggestion> BatteryHistory::suggestion(double step, unsigned pause) const
{
    // !(step > 0) also rejects NaN; a pause of 0 would divide by zero in passesWithMargin.
    if (Measures.empty() || pause == 0 || !(step > 0) || !std::isfinite(step)) return std::nullopt;
    BatterySuggestion s;
    // The countdown is tested before it is counted: a time of k steps begins the sequence on the k-th pass
    // after the first one on battery, k pauses after it; the pass that sees battery low must come a pause
    // after that.
    const long long passes = passesWithMargin(suggestionBasis()->toBatteryLow, pause);
    s.TurnOffTime = static_cast<double>(passes) * step;
    s.haltAfter = passes * pause;
    // A pass that sees mains back by then reloads the time: only those that lasted longer would have halted.
    s.mainsHalts = MainsOutages.countAbove(s.haltAfter);

    // Battery low cuts the time left on the pass that sees it: the halt comes that many passes later, and
    // the host must still be up a pause after.
    s.afterLowCarried = AfterLowCarried;
    // With no HostDown outage past battery low, AfterLowCarried is -1 and LowBatteryTurnOffTime
    // comes out as 0.
    const long long lowPasses = AfterLowCarried < 0 ? 0 : passesWithMargin(AfterLowCarried, pause);
    s.LowBatteryTurnOffTime = static_cast<double>(lowPasses) * step;
    const long long lowHalt = lowPasses * pause;
    // Outages whose low halt comes before TurnOffTime's halt. With haltAfter 4740 and lowHalt 540,
    // lows under 4200 s are counted.
    s.lowSooner = LowAfter.countBelow(s.haltAfter - lowHalt);
    // Of the outages that went low and ended on mains, those where the low halt fell before
    // TurnOffTime's halt and mains came back only after it.
    for (const auto& [low, seconds] : LowThenMains)
        if (low + lowHalt < s.haltAfter && seconds > low + lowHalt) ++s.lowMainsHalts;
    return s;
}

BatteryInForce BatteryHistory::inForce(const Countdown& given) const
{
    BatteryInForce f;
    const double passes = given.passes();
    // An invalid or huge pass count leaves haltAfter at -1, which the callers read as no halt and
    // print nothing.
    if (passes < 0 || passes > 1e9) return f;
    // Passes are truncated to whole ones before the pause is applied.
    const long long halt = static_cast<long long>(passes) * given.pause;
    f.haltAfter = halt;
    f.mainsHalts = MainsOutages.countAbove(halt);
    f.lowBatterySet = given.lowBatterySet();
    if (f.lowBatterySet) {
        // Battery low cuts the time left to LowBatteryTurnOffTime on the pass that sees it.
        const double lowPasses = Countdown{true, given.LowBatteryTurnOffTime, given.SleepTime, given.pause}.passes();
        // An invalid low count falls back to halt. This makes halt − lowHaltAfter zero and every
        // low + lowHaltAfter ≥ halt, so no low halts are counted.
        f.lowHaltAfter = lowPasses < 0 || lowPasses > 1e9 ? halt : static_cast<long long>(lowPasses) * given.pause;
        f.lowHalts = LowAfter.countBelow(halt - f.lowHaltAfter);
        for (const auto& [low, seconds] : LowThenMains)
            if (low + f.lowHaltAfter < halt && seconds > low + f.lowHaltAfter) ++f.lowMainsHalts;
    }
    f.mainsSteadySet = given.mainsSteadySet();
    f.held = Held.size();
    // Held, the countdown went on from where the flicker left it: these outages outlasted the time left.
    for (const HeldOutage& o : Held)
        if (o.seconds < halt && o.heldBefore + static_cast<long long>(o.seconds) >= halt) {
            ++f.heldHalts;
            if (o.mains) ++f.heldMainsHalts;
        }
    return f;
}

std::vector<Finding> batteryFindings(const BatteryHistory& battery)
{
    std::vector<Finding> findings;
    const std::optional<BatteryAgeing> ageing = battery.ageing();
    // Warns only when the ageing test ran and the latest median is below AgeingShare of the
    // earliest.
    if (ageing && ageing->ageing)
        findings.push_back({0, Severity::Warning,
                            "battery low after " + shownDuration(ageing->latest.toBatteryLow) + " in " +
                                monthOf(ageing->latest.start) + ", after " +
                                shownDuration(ageing->earliest.toBatteryLow) + " in " +
                                monthOf(ageing->earliest.start) + " (medians of the latest and the earliest " +
                                std::to_string(ageing->group) +
                                " outages on a full battery): the battery may need "
                                "replacing"});
    return findings;
}

std::string batteryText(const BatteryHistory& battery, double step, unsigned pause, bool settingsRead,
                        const Countdown& given)
{
    std::string out = "battery (outages begun after " + shownDuration(FullChargeSeconds) + " or more on mains):\n";
    const std::vector<BatteryMeasure>& measures = battery.measures();
    // Every optional read below rests on Measures not being empty, which this branch ensures.
    if (measures.empty()) {
        out += "  no outage on a full battery reached battery low\n";
    } else {
        const auto shown = [](const BatteryMeasure& m) {
            return shownDuration(m.toBatteryLow) + " (" + day(m.start) + ")";
        };
        out += "  mains loss to battery low, " + std::to_string(measures.size()) + " measured: shortest " +
               shown(*battery.shortest()) + ", median " + shown(*battery.median()) + ", latest " +
               shown(*battery.latest()) + "\n";
        out += "  measured in the outages of";
        // Dates of the latest twelve at most; for 15 measures it lists twelve and adds "and 3
        // before".
        const std::size_t listed = std::min<std::size_t>(measures.size(), 12);
        for (std::size_t i = measures.size() - listed; i < measures.size(); ++i) out += " " + day(measures[i].start);
        if (listed < measures.size()) out += " and " + std::to_string(measures.size() - listed) + " before";
        out += "\n";
    }
    // Printed only when an outage on a full battery never reached battery low.
    if (const auto& bound = battery.longestLowerBound())
        out += "  at least " + shownDuration(bound->seconds) + " without battery low (" + day(bound->start) +
               ", the longest of " + std::to_string(battery.withoutBatteryLow()) + ")\n";
    out += "  left out: " + std::to_string(battery.leftOutCharging()) + " begun sooner after the outage before, " +
           std::to_string(battery.leftOutAfterUnknown()) + " after one that did not end with mains back, " +
           std::to_string(battery.leftOutFirst()) + " the first of the log\n";
    using Why = BatteryLeftOut::Why;
    // The order here is the order printed; counts below is kept in the same order, index for
    // index.
    const std::pair<Why, const char*> reasons[] = {{Why::Charging, "begun sooner after the outage before"},
                                                   {Why::AfterUnknown, "after one that did not end with mains back"},
                                                   {Why::First, "the first of the log"}};
    const std::size_t counts[] = {battery.leftOutCharging(), battery.leftOutAfterUnknown(), battery.leftOutFirst()};
    for (std::size_t r = 0; r < 3; ++r) {
        const std::vector<BatteryLeftOut>& listed = battery.leftOut(reasons[r].first);
        if (listed.empty()) continue;
        out += std::string("    ") + reasons[r].second + ":";
        // Says only the latest are listed when more were counted than the LeftOutListed kept.
        if (counts[r] > listed.size()) out += " (the latest " + std::to_string(listed.size()) + ")";
        for (const BatteryLeftOut& l : listed) {
            // The first sixteen characters of the shown time.
            out += " " + LocalClock::shown(l.start).substr(0, 16);
            // AfterUnknown entries carry -1 and get no mains note.
            if (l.why != Why::AfterUnknown)
                out += l.mainsBefore < 0 ? std::string(" (no mains before it in the log)")
                                         : " (" + shownDuration(l.mainsBefore) + " on mains)";
        }
        out += "\n";
    }
    const std::vector<BatteryMeasure> outliers = battery.outliers();
    if (!outliers.empty()) {
        // A non-empty outlier list means Measures is not empty, so suggestionBasis below has a
        // value.
        out += "  left out of the suggestion, below half the median: " + std::to_string(outliers.size()) + ",";
        const std::size_t listed = std::min<std::size_t>(outliers.size(), 12);
        for (std::size_t i = outliers.size() - listed; i < outliers.size(); ++i)
            out += " " + shownDuration(outliers[i].toBatteryLow) + " (" + day(outliers[i].start) + ")";
        if (listed < outliers.size()) out += " and " + std::to_string(outliers.size() - listed) + " before";
        out += "; the suggestion comes from " + shownDuration(battery.suggestionBasis()->toBatteryLow) + " (" +
               day(battery.suggestionBasis()->start) + ")\n";
    }
    // Without the settings there is no step or pause, so the text stops before the suggestions.
    if (!settingsRead) return out;
    const std::optional<BatterySuggestion> s = battery.suggestion(step, pause);
    if (!s) return out;
    out += "  suggested: TurnOffTime=" + number(s->TurnOffTime) + ", the halt " + shownDuration(s->haltAfter) +
           " after mains fails, at least one Sleep before the shortest battery low; it would have halted the Pi in " +
           std::to_string(s->mainsHalts) + " outages that ended on mains\n";
    out +=
        "  suggested: LowBatteryTurnOffTime=" + number(s->LowBatteryTurnOffTime) +
        (s->afterLowCarried < 0 ? std::string(" (nothing in the log tells how long the battery lasts past battery low)")
                                : " (the battery carried the Pi " + shownDuration(s->afterLowCarried) +
                                      " past battery low before the host went down)") +
        "; " + std::to_string(s->lowSooner) + " outages went low before that halt, " +
        std::to_string(s->lowMainsHalts) + " of which ended on mains and would have halted the Pi\n";
    // Settings of today's keys: what each of them would have done.
    const BatteryInForce f = battery.inForce(given);
    // The in-force line is added only when TurnOffTime gives a halt and at least one of the two
    // keys is set.
    if (f.haltAfter < 0 || !(f.lowBatterySet || f.mainsSteadySet)) return out;
    out += "  with the settings given: TurnOffTime=" + number(given.TurnOffTime) + " would have halted the Pi " +
           shownDuration(f.haltAfter) + " after mains fails, in " + std::to_string(f.mainsHalts) +
           " outages that ended on mains";
    if (f.lowBatterySet)
        out += "; LowBatteryTurnOffTime=" + number(given.LowBatteryTurnOffTime) + ", " +
               shownDuration(f.lowHaltAfter) + " after battery low, in " + std::to_string(f.lowHalts) +
               " outages before that, " + std::to_string(f.lowMainsHalts) + " of which ended on mains";
    if (f.mainsSteadySet)
        out += "; MainsSteadyTime=" + number(given.MainsSteadyTime) + " held the time after flicker in " +
               std::to_string(f.held) + " outages, " + std::to_string(f.heldHalts) + " of which it brought to a halt " +
               "sooner, " + std::to_string(f.heldMainsHalts) + " of those ended on mains";
    out += "\n";
    return out;
}

std::string batteryJson(const BatteryHistory& battery, double step, unsigned pause, bool settingsRead,
                        const Countdown& given)
{
    // Absent measures are written as JSON null.
    const auto measure = [](const std::optional<BatteryMeasure>& m) {
        return m ? "{\"start\": \"" + LocalClock::iso(m->start) +
                       "\", \"to_battery_low\": " + std::to_string(m->toBatteryLow) + "}"
                 : std::string("null");
    };
    std::string out = "{\"full_charge_seconds\": " + std::to_string(FullChargeSeconds) + ", \"measured\": [";
    bool first = true;
    for (const BatteryMeasure& m : battery.measures()) {
        out += first ? "" : ", ";
        first = false;
        out += measure(m);
    }
    out += "],\n    \"shortest\": " + measure(battery.shortest()) + ", \"median\": " + measure(battery.median()) +
           ", \"latest\": " + measure(battery.latest()) + ",\n    \"longest_lower_bound\": ";
    const auto& bound = battery.longestLowerBound();
    out += bound ? "{\"start\": \"" + LocalClock::iso(bound->start) +
                       "\", \"seconds\": " + std::to_string(bound->seconds) + "}"
                 : std::string("null");
    out += ", \"without_battery_low\": " + std::to_string(battery.withoutBatteryLow());
    out += ",\n    \"left_out\": {\"charging\": " + std::to_string(battery.leftOutCharging()) +
           ", \"after_unknown_end\": " + std::to_string(battery.leftOutAfterUnknown()) +
           ", \"first\": " + std::to_string(battery.leftOutFirst()) + ", \"listed\": [";
    // Indexed by the enum's value: Charging 0, First 1, AfterUnknown 2. The loop below lists the
    // reasons in another order.
    static const char* const whyNames[] = {"charging", "first", "after-unknown-end"};
    first = true;
    for (const BatteryLeftOut::Why why :
         {BatteryLeftOut::Why::Charging, BatteryLeftOut::Why::AfterUnknown, BatteryLeftOut::Why::First})
        for (const BatteryLeftOut& l : battery.leftOut(why)) {
            out += first ? "" : ", ";
            first = false;
            out += "{\"outage\": \"" + LocalClock::iso(l.start) + "\", \"why\": \"" +
                   whyNames[static_cast<std::size_t>(l.why)] + "\", \"mains_before\": " +
                   (l.mainsBefore < 0 ? std::string("null") : std::to_string(l.mainsBefore)) + "}";
        }
    // Ageing is null with fewer than four measures.
    out += "]},\n    \"ageing\": ";
    const std::optional<BatteryAgeing> ageing = battery.ageing();
    out += ageing ? "{\"earliest\": " + measure(ageing->earliest) + ", \"latest\": " + measure(ageing->latest) +
                        ", \"group\": " + std::to_string(ageing->group) +
                        ", \"ageing\": " + (ageing->ageing ? "true" : "false") + "}"
                  : std::string("null");
    const std::vector<BatteryMeasure> outliers = battery.outliers();
    // "outliers" and "suggestion_from" are written only when there are outliers.
    if (!outliers.empty()) {
        out += ",\n    \"outliers\": [";
        for (std::size_t i = 0; i < outliers.size(); ++i) out += (i ? ", " : "") + measure(outliers[i]);
        out += "], \"suggestion_from\": " + measure(battery.suggestionBasis());
    }
    out += ",\n    \"suggestion\": ";
    const std::optional<BatterySuggestion> s =
        settingsRead ? battery.suggestion(step, pause) : std::optional<BatterySuggestion>();
    // No suggestion closes the object here, so in_force is also left out.
    if (!s) return out + "null}";
    out += "{\"TurnOffTime\": " + number(s->TurnOffTime) + ", \"halt_after\": " + std::to_string(s->haltAfter) +
           ", \"mains_halts\": " + std::to_string(s->mainsHalts) +
           ", \"LowBatteryTurnOffTime\": " + number(s->LowBatteryTurnOffTime) + ", \"after_low_carried\": " +
           (s->afterLowCarried < 0 ? std::string("null") : std::to_string(s->afterLowCarried)) +
           ", \"low_sooner\": " + std::to_string(s->lowSooner) +
           ", \"low_mains_halts\": " + std::to_string(s->lowMainsHalts) + "}";
    const BatteryInForce f = battery.inForce(given);
    // The same condition as the text, so both outputs hold the in-force figures in the same cases.
    if (f.haltAfter >= 0 && (f.lowBatterySet || f.mainsSteadySet)) {
        out += ",\n    \"in_force\": {\"TurnOffTime\": " + number(given.TurnOffTime) +
               ", \"halt_after\": " + std::to_string(f.haltAfter) + ", \"mains_halts\": " + std::to_string(f.mainsHalts);
        if (f.lowBatterySet)
            out += ", \"LowBatteryTurnOffTime\": " + number(given.LowBatteryTurnOffTime) +
                   ", \"low_halt_after\": " + std::to_string(f.lowHaltAfter) +
                   ", \"low_halts\": " + std::to_string(f.lowHalts) +
                   ", \"low_mains_halts\": " + std::to_string(f.lowMainsHalts);
        if (f.mainsSteadySet)
            out += ", \"MainsSteadyTime\": " + number(given.MainsSteadyTime) + ", \"held\": " + std::to_string(f.held) +
                   ", \"held_halts\": " + std::to_string(f.heldHalts) +
                   ", \"held_mains_halts\": " + std::to_string(f.heldMainsHalts);
        out += "}";
    }
    // Closes the battery object opened by the first line.
    return out + "}";
}

}  // namespace koraxctl
