// SPDX-License-Identifier: MIT
// koraxctl simulate --replay: the outages of the docs' sample log, and a year of outages of random starts and
// lengths (some close together, some past battery low), each run through the daemon's passes on the virtual
// clock with Sleep 5. Speed is a figure here, never a pass or a fail (the goal: either within a second).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "cconfigreader.h"
#include "logfiles.h"
#include "outagehistory.h"
#include "replay.h"

namespace {

const VarMap& settings()
{
    static const VarMap table = CConfigReader::parse("Logfile=/var/log/koraxmonitor.log\nSleep=5\nTurnOffTime=200\n");
    return table;
}

void BM_ReplaySample(benchmark::State& state)
{
    koraxctl::OutageHistory history(nullptr, -1);
    koraxctl::readLogFile(KORAX_SOURCE_DIR "/docs/history-sample.log", history);
    history.finish(false);
    std::size_t passes = 0;
    for (auto _ : state) {
        const koraxctl::Replay replay = koraxctl::replayOutages(settings(), history.outages());
        passes = 0;
        for (const koraxctl::ReplayRun& run : replay.runs) passes += run.passes;
        benchmark::DoNotOptimize(replay.outages.data());
    }
    state.counters["outages"] = static_cast<double>(history.outages().size());
    state.counters["passes"] = static_cast<double>(passes);
}
BENCHMARK(BM_ReplaySample)->Unit(benchmark::kMillisecond);

// A year: a gap of one to seven days, every fifth one of ten minutes to two hours; outages of 5 s to 25 min,
// battery low at about 5 min when it comes.
koraxctl::OutageList yearOfOutages()
{
    std::mt19937 engine(2026);
    const auto below = [&engine](std::uint32_t n) { return static_cast<long long>(engine() % n); };
    koraxctl::OutageList outages;
    std::time_t start = 1'767'225'600;  // 2026-01-01 UTC
    for (;;) {
        start += below(5) == 0 ? 600 + below(6601) : 86400 + below(6 * 86400);
        if (start >= 1'767'225'600 + 365 * 86400) break;
        koraxctl::Outage o;
        o.start = start;
        o.seconds = 5 + below(1496);
        const long long low = 270 + below(61);
        if (o.seconds >= low) o.batteryLowAfter = low;
        o.ended = o.seconds >= low + 40 ? koraxctl::Ending::Shutdown : koraxctl::Ending::Mains;
        if (o.ended == koraxctl::Ending::Shutdown) o.seconds = low + 30;
        o.end = start + o.seconds;
        outages.push_back(o);
        start = o.end;
    }
    return outages;
}

void BM_ReplayYear(benchmark::State& state)
{
    const koraxctl::OutageList outages = yearOfOutages();
    std::size_t passes = 0;
    for (auto _ : state) {
        const koraxctl::Replay replay = koraxctl::replayOutages(settings(), outages);
        passes = 0;
        for (const koraxctl::ReplayRun& run : replay.runs) passes += run.passes;
        benchmark::DoNotOptimize(replay.outages.data());
    }
    state.counters["outages"] = static_cast<double>(outages.size());
    state.counters["passes"] = static_cast<double>(passes);
}
BENCHMARK(BM_ReplayYear)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
