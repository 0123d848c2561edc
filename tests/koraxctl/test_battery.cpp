// SPDX-License-Identifier: MIT
// The battery learned from model years whose battery is known: the measurements are the model's own outages
// on a full battery, the ageing warning comes for a battery that loses a third of its time and not for one
// that only varies, and the suggested settings, replayed through the daemon's passes, halt every measured
// outage a Sleep before battery low at the cost the suggestion names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "battery.h"
#include "cconfigreader.h"
#include "historyfixture.h"
#include "historyreport.h"
#include "localclock.h"
#include "modelyear.h"
#include "replay.h"

namespace {

using koraxctl::BatteryHistory;
using koraxctl::BatteryMeasure;
using koraxctl::Ending;

// The model's log read as history reads it, the battery learning beside it.
struct Learned {
    koraxctl::OutageHistory history{nullptr, -1};
    BatteryHistory battery;

    explicit Learned(const std::string& log)
    {
        history.setObserver([this](const koraxctl::Outage& outage) { battery.outage(outage); });
        history.beginFile("model.log", true);
        for (std::size_t from = 0; from < log.size();) {
            const std::size_t end = log.find('\n', from);
            history.line(log.data() + from, end - from, true);
            from = end + 1;
        }
        history.finish(false);
    }
};

// The model's outages that the learning must use: after one that ended on mains, FullChargeSeconds or more
// before; and which of them reached battery low. The model's log opens with a line on mains three days
// before its first outage: a full charge, so the first is used too.
std::vector<const ModelOutage*> usable(const ModelYear& year)
{
    std::vector<const ModelOutage*> used;
    if (!year.outages.empty()) used.push_back(&year.outages[0]);
    for (std::size_t i = 1; i < year.outages.size(); ++i) {
        const ModelOutage& before = year.outages[i - 1];
        if (before.ended == Ending::Mains &&
            year.outages[i].start - (before.start + before.seconds) >= koraxctl::FullChargeSeconds)
            used.push_back(&year.outages[i]);
    }
    return used;
}

std::string month(std::time_t time)
{
    std::tm utc{};
    ::gmtime_r(&time, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%B %Y", &utc);
    return text;
}

struct YearCase {
    const char* name;
    std::uint32_t seed;
    double lost;
    bool ageing;
};

void PrintTo(const YearCase& c, std::ostream* os) { *os << c.name; }

class ModelYearBattery : public ::testing::TestWithParam<YearCase> {};

TEST_P(ModelYearBattery, LearnsWhatTheModelMade)
{
    const YearCase& c = GetParam();
    TimeZone zone("UTC");
    ModelBattery model;
    model.seed = c.seed;
    model.lost = c.lost;
    const ModelYear year = modelYear(model);
    const Learned learned(year.log);
    ASSERT_EQ(year.outages.size(), learned.history.outages().size());

    std::vector<BatteryMeasure> expected;
    const ModelOutage* lowerBound = nullptr;
    std::size_t withoutLow = 0;
    for (const ModelOutage* o : usable(year)) {
        // The threshold never takes a battery that the model had not charged in full.
        EXPECT_TRUE(o->full);
        if (o->batteryLow >= 0) {
            expected.push_back({o->start, o->batteryLow});
        } else {
            ++withoutLow;
            if (!lowerBound || o->seconds > lowerBound->seconds) lowerBound = o;
        }
    }
    const BatteryHistory& battery = learned.battery;
    ASSERT_EQ(expected.size(), battery.measures().size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].start, battery.measures()[i].start) << i;
        EXPECT_EQ(expected[i].toBatteryLow, battery.measures()[i].toBatteryLow) << i;
    }
    ASSERT_GE(expected.size(), 6u) << "too few measurements for the ageing test";
    std::vector<BatteryMeasure> sorted = expected;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const BatteryMeasure& a, const BatteryMeasure& b) { return a.toBatteryLow < b.toBatteryLow; });
    EXPECT_EQ(sorted.front().start, battery.shortest()->start);
    EXPECT_EQ(sorted[(sorted.size() - 1) / 2].start, battery.median()->start);
    EXPECT_EQ(expected.back().start, battery.latest()->start);
    ASSERT_TRUE(lowerBound);
    EXPECT_EQ(lowerBound->start, battery.longestLowerBound()->start);
    EXPECT_EQ(lowerBound->seconds, battery.longestLowerBound()->seconds);
    EXPECT_EQ(withoutLow, battery.withoutBatteryLow());
    EXPECT_EQ(year.outages.size(), battery.measures().size() + withoutLow + battery.leftOutCharging() +
                                       battery.leftOutFirst() + battery.leftOutAfterUnknown());

    // Ageing: the medians of the earliest and of the latest three measurements.
    const auto medianOf = [](std::vector<BatteryMeasure> group) {
        std::stable_sort(group.begin(), group.end(), [](const BatteryMeasure& a, const BatteryMeasure& b) {
            return a.toBatteryLow < b.toBatteryLow;
        });
        return group[1];
    };
    const BatteryMeasure earliest = medianOf({expected.begin(), expected.begin() + 3});
    const BatteryMeasure latest = medianOf({expected.end() - 3, expected.end()});
    const auto ageing = battery.ageing();
    ASSERT_TRUE(ageing);
    EXPECT_EQ(earliest.start, ageing->earliest.start);
    EXPECT_EQ(latest.start, ageing->latest.start);
    EXPECT_EQ(c.ageing, ageing->ageing);
    const std::vector<koraxctl::Finding> findings = koraxctl::batteryFindings(battery);
    if (c.ageing) {
        ASSERT_EQ(1u, findings.size());
        std::printf("%s: %s\n", c.name, findings[0].message.c_str());
        EXPECT_EQ("battery low after " + koraxctl::shownDuration(latest.toBatteryLow) + " in " + month(latest.start) +
                      ", after " + koraxctl::shownDuration(earliest.toBatteryLow) + " in " + month(earliest.start) +
                      " (medians of the latest and the earliest 3 outages on a full battery): the battery may need "
                      "replacing",
                  findings[0].message);
    } else {
        EXPECT_TRUE(findings.empty()) << findings[0].message;
    }

    // The suggestion for Sleep 5, worked out on the model: a whole number of pauses that ends one pause
    // before the shortest battery low, and the outages that ended on mains after it.
    const auto suggestion = battery.suggestion(5, 5);
    ASSERT_TRUE(suggestion);
    const long long shortest = sorted.front().toBatteryLow;
    const long long halt = (shortest - 5) / 5 * 5;
    EXPECT_EQ(double(halt), suggestion->TurnOffTime);
    EXPECT_EQ(halt, suggestion->haltAfter);
    std::size_t mainsHalts = 0, lowSooner = 0, lowMainsHalts = 0;
    for (const ModelOutage& o : year.outages) {
        if (o.ended == Ending::Mains && o.seconds > halt) ++mainsHalts;
        if (o.batteryLow >= 0 && o.batteryLow < halt) {
            ++lowSooner;
            if (o.ended == Ending::Mains && o.seconds > o.batteryLow) ++lowMainsHalts;
        }
    }
    EXPECT_EQ(mainsHalts, suggestion->mainsHalts);
    EXPECT_EQ(0, suggestion->LowBatteryTurnOffTime);  // nothing tells how long the battery lasts past low
    EXPECT_EQ(lowSooner, suggestion->lowSooner);
    EXPECT_EQ(lowMainsHalts, suggestion->lowMainsHalts);

    // The same settings through the daemon's passes: every measured outage halts a Sleep or more before
    // battery low, and the outages that mains outlasted are the cost named.
    const VarMap settings = CConfigReader::parse("Sleep=5\nTurnOffTime=" + std::to_string(halt) + "\n");
    const koraxctl::Replay replay = koraxctl::replayOutages(settings, learned.history.outages());
    std::size_t measured = 0, replayedMainsHalts = 0;
    for (const koraxctl::ReplayedOutage& row : replay.outages) {
        // The line of mains back is the pass that saw it, so the countdown reaches the halt first only when
        // that line comes a whole period or more after the halt (fewer seconds on: a pass late, not one more).
        if (row.outage.ended == Ending::Mains && row.outage.seconds / 5 > halt / 5) ++replayedMainsHalts;
        const auto it = std::find_if(expected.begin(), expected.end(),
                                     [&](const BatteryMeasure& m) { return m.start == row.outage.start; });
        if (it == expected.end()) continue;
        ++measured;
        EXPECT_EQ(koraxctl::ReplayEnd::Halt, row.ended);
        EXPECT_LE(row.haltAfter, it->toBatteryLow - 5);
    }
    EXPECT_EQ(expected.size(), measured);
    EXPECT_EQ(replayedMainsHalts, koraxctl::tallyOf(replay).haltsOutlastedByMains);
    EXPECT_LE(replayedMainsHalts, mainsHalts);

    std::printf(
        "model year %s: %zu outages, %zu measured (shortest %lld s, median %lld s, latest %lld s), "
        "earliest median %lld s, latest median %lld s (%.2f), TurnOffTime %lld halts %zu on mains\n",
        c.name, year.outages.size(), expected.size(), shortest, battery.median()->toBatteryLow,
        expected.back().toBatteryLow, earliest.toBatteryLow, latest.toBatteryLow,
        double(latest.toBatteryLow) / double(earliest.toBatteryLow), halt, mainsHalts);
}

INSTANTIATE_TEST_SUITE_P(Years, ModelYearBattery,
                         ::testing::Values(YearCase{"steady_battery", 2026, 0.0, false},
                                           YearCase{"a_third_lost", 2026, 1.0 / 3, true},
                                           YearCase{"steady_battery_other_seed", 7, 0.0, false},
                                           YearCase{"a_third_lost_other_seed", 7, 1.0 / 3, true}),
                         [](const ::testing::TestParamInfo<YearCase>& info) { return std::string(info.param.name); });

// The threshold over many years: noise alone never trips it, a third lost always does.
TEST(BatteryAgeing, TheThresholdHoldsOverManyModelYears)
{
    TimeZone zone("UTC");
    double steadyLowest = 1, ageingHighest = 0;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        for (const double lost : {0.0, 1.0 / 3}) {
            ModelBattery model;
            model.seed = seed;
            model.lost = lost;
            const Learned learned(modelYear(model).log);
            const auto ageing = learned.battery.ageing();
            ASSERT_TRUE(ageing) << seed;
            const double share = double(ageing->latest.toBatteryLow) / double(ageing->earliest.toBatteryLow);
            EXPECT_EQ(lost > 0, ageing->ageing) << "seed " << seed << ", lost " << lost << ": " << share;
            if (lost > 0)
                ageingHighest = std::max(ageingHighest, share);
            else
                steadyLowest = std::min(steadyLowest, share);
        }
    }
    std::printf(
        "latest/earliest over 40 model years: steady battery %.3f at least, a third lost %.3f at most "
        "(threshold %.2f)\n",
        steadyLowest, ageingHighest, koraxctl::AgeingShare);
}

// The host went down past battery low: the battery's time past it sets LowBatteryTurnOffTime, counted from
// the pass that saw battery low, with a pause to spare.
TEST(BatterySuggestion, LowBatteryTurnOffTimeFromAHostThatWentDown)
{
    BatteryHistory battery;
    constexpr std::time_t T = 1'772'000'000;
    battery.outage(outageOf(T, 60, -1, Ending::Mains));
    battery.outage(outageOf(T + 86400, 500, 300, Ending::HostDown));  // 200 s past battery low
    const auto s = battery.suggestion(5, 5);
    ASSERT_TRUE(s);
    EXPECT_EQ(295, s->TurnOffTime);
    EXPECT_EQ(200, s->afterLowCarried);
    EXPECT_EQ(195, s->LowBatteryTurnOffTime);
    const auto fractional = battery.suggestion(2.5, 2);  // Sleep=2.5: a pause of 2 s, 2.5 s counted a pass
    ASSERT_TRUE(fractional);
    EXPECT_EQ(149 * 2.5, fractional->TurnOffTime);
    EXPECT_EQ(298, fractional->haltAfter);
    EXPECT_FALSE(battery.suggestion(5, 0)) << "no pause: no clock to count on";
}

// Low 100 s in, mains back 300 s in, past TurnOffTime's halt too: it went low before that halt, and it is
// one of them that ended on mains.
TEST(BatterySuggestion, TheOutagesThatWentLowCountTheOnesThatEndedOnMains)
{
    BatteryHistory battery;
    constexpr std::time_t T = 1'772'000'000;
    battery.outage(outageOf(T, 60, -1, Ending::Mains));
    battery.outage(outageOf(T + 86400, 400, 210, Ending::Mains));
    battery.outage(outageOf(T + 86400 + 1000, 300, 100, Ending::Mains));  // not yet full: not measured
    const auto s = battery.suggestion(5, 5);
    ASSERT_TRUE(s);
    EXPECT_EQ(205, s->haltAfter);
    EXPECT_EQ(1u, s->lowSooner);
    EXPECT_EQ(1u, s->lowMainsHalts);
    EXPECT_NE(koraxctl::batteryText(battery, 5, 5, true).find("1 outages went low before that halt, 1 of which ended "
                                                              "on mains"),
              std::string::npos);
}

// One time to battery low far below the others is shown and left out: the suggestion comes from the
// shortest of the rest, which one outlier cannot move.
TEST(BatterySuggestion, OneOutlierCannotMoveTheSuggestedTurnOffTime)
{
    BatteryHistory battery;
    constexpr std::time_t T = 1'772'000'000;
    battery.outage(outageOf(T, 60, -1, Ending::Mains));
    battery.outage(outageOf(T + 86400, 400, 300, Ending::Mains));
    battery.outage(outageOf(T + 2 * 86400, 400, 20, Ending::Mains));  // the outlier
    battery.outage(outageOf(T + 3 * 86400, 400, 290, Ending::Mains));
    battery.outage(outageOf(T + 4 * 86400, 400, 310, Ending::Mains));
    ASSERT_EQ(4u, battery.measures().size());
    EXPECT_EQ(20, battery.shortest()->toBatteryLow) << "still shown as the shortest measured";
    EXPECT_EQ(290, battery.suggestionBasis()->toBatteryLow);
    ASSERT_EQ(1u, battery.outliers().size());
    EXPECT_EQ(T + 2 * 86400, battery.outliers()[0].start);
    const auto s = battery.suggestion(5, 5);
    ASSERT_TRUE(s);
    EXPECT_EQ(285, s->TurnOffTime);
    const std::string text = koraxctl::batteryText(battery, 5, 5, true);
    EXPECT_NE(text.find("  left out of the suggestion, below half the median: 1, 20 s (" +
                        koraxctl::LocalClock::shown(T + 2 * 86400).substr(0, 10) +
                        "); the suggestion comes from 4 min 50 s ("),
              std::string::npos)
        << text;
    EXPECT_NE(koraxctl::batteryJson(battery, 5, 5, true).find("\"outliers\": [{\"start\": "), std::string::npos);
    // A battery that really ages sets the median of the latest itself: none of it is left out.
    BatteryHistory ageing;
    ageing.outage(outageOf(T, 60, -1, Ending::Mains));
    for (int i = 1; i <= 6; ++i) ageing.outage(outageOf(T + i * 86400, 700, i <= 3 ? 600 : 250, Ending::Mains));
    EXPECT_EQ(250, ageing.suggestionBasis()->toBatteryLow);
    EXPECT_TRUE(ageing.outliers().empty());
}

// TurnOffTime=120 with the shipped LowBatteryTurnOffTime=0 and MainsSteadyTime=60, held against the outages
// learned: each key's own share of the halts.
TEST(BatterySuggestion, WhatEachKeyOfTheSettingsGivenWouldHaveDone)
{
    BatteryHistory battery;
    constexpr std::time_t T = 1'772'000'000;
    battery.outage(outageOf(T, 60, -1, Ending::Mains));
    battery.outage(outageOf(T + 86400, 100, 40, Ending::Mains));        // low at 40 s: LowBatteryTurnOffTime's
    battery.outage(outageOf(T + 2 * 86400, 250, -1, Ending::Mains));    // past 120 s: TurnOffTime's
    battery.outage(outageOf(T + 3 * 86400, 500, 300, Ending::HostDown));
    koraxctl::Outage held = outageOf(T + 4 * 86400, 30, -1, Ending::Mains);
    held.heldBefore = 50;  // 80 s in all: short of 120
    battery.outage(held);
    held = outageOf(T + 4 * 86400 + 100, 80, -1, Ending::Mains);
    held.heldBefore = 100;  // 180 s in all: the time held ran out at 20 s
    battery.outage(held);
    koraxctl::Countdown given{true, 120, 5, 5, 0, 60};
    const koraxctl::BatteryInForce f = battery.inForce(given);
    EXPECT_EQ(120, f.haltAfter);
    EXPECT_EQ(1u, f.mainsHalts);
    EXPECT_TRUE(f.lowBatterySet);
    EXPECT_EQ(0, f.lowHaltAfter);
    EXPECT_EQ(1u, f.lowHalts);
    EXPECT_EQ(1u, f.lowMainsHalts);
    EXPECT_TRUE(f.mainsSteadySet);
    EXPECT_EQ(2u, f.held);
    EXPECT_EQ(1u, f.heldHalts);
    EXPECT_EQ(1u, f.heldMainsHalts);
    const std::string text = koraxctl::batteryText(battery, 5, 5, true, given);
    EXPECT_NE(text.find("  with the settings given: TurnOffTime=120 would have halted the Pi 2 min 0 s after mains "
                        "fails, in 1 outages that ended on mains; LowBatteryTurnOffTime=0, 0 s after battery low, in 1 "
                        "outages before that, 1 of which ended on mains; MainsSteadyTime=60 held the time after "
                        "flicker in 2 outages, 1 of which it brought to a halt sooner, 1 of those ended on mains\n"),
              std::string::npos)
        << text;
    EXPECT_NE(koraxctl::batteryJson(battery, 5, 5, true, given)
                  .find("\"in_force\": {\"TurnOffTime\": 120, \"halt_after\": 120, \"mains_halts\": 1, "
                        "\"LowBatteryTurnOffTime\": 0, \"low_halt_after\": 0, \"low_halts\": 1, \"low_mains_halts\": 1, "
                        "\"MainsSteadyTime\": 60, \"held\": 2, \"held_halts\": 1, \"held_mains_halts\": 1}}"),
              std::string::npos);
    // Settings without the two keys: the lines stay as they were.
    const std::string plain = koraxctl::batteryText(battery, 5, 5, true, koraxctl::Countdown{true, 120, 5, 5});
    EXPECT_EQ(plain.find("with the settings given"), std::string::npos) << plain;
}

}  // namespace

namespace {

// The counts per second end at a day; what lasts longer is counted in a map, and both halves must be asked.
struct HistogramCase {
    long long at;
    std::size_t above, below;
};

class SecondsHistogram : public ::testing::TestWithParam<HistogramCase> {};

TEST_P(SecondsHistogram, CountsBothSidesOfADay)
{
    koraxctl::SecondsHistogram histogram;
    for (const long long seconds : {0LL, 5LL, 5LL, 86399LL, 86400LL, 90000LL, -1LL}) histogram.add(seconds);
    EXPECT_EQ(GetParam().above, histogram.countAbove(GetParam().at)) << GetParam().at;
    EXPECT_EQ(GetParam().below, histogram.countBelow(GetParam().at)) << GetParam().at;
}

INSTANTIATE_TEST_SUITE_P(Seconds, SecondsHistogram,
                         ::testing::Values(HistogramCase{-5, 6, 0}, HistogramCase{0, 5, 0}, HistogramCase{5, 3, 1},
                                           HistogramCase{6, 3, 3}, HistogramCase{86399, 2, 3},
                                           HistogramCase{86400, 1, 4}, HistogramCase{90000, 0, 5},
                                           HistogramCase{100000, 0, 6}));

}  // namespace
