// SPDX-License-Identifier: MIT
// koraxctl simulate --replay: the outages of the docs' sample log, and a year of outages of random starts and
// lengths (some close together, some past battery low), each run through the daemon's passes on the virtual
// clock with Sleep 5; and the million-line log of the history's benchmark (some 454,000 outages) replayed in
// a child process beside koraxctl history --json on the same file, for the ratio of the two and the replay's
// peak memory. Speed is a figure here, never a pass or a fail (the goals: the first two within a second, the
// replay of the million lines within 10 times the history's time and in 64 MiB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>

#include "cconfigreader.h"
#include "childrun.h"
#include "historyreport.h"
#include "logfiles.h"
#include "millionlines.h"
#include "outagehistory.h"
#include "replay.h"
#include "replayreport.h"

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

// A host without boot records, as for a log from elsewhere.
class NoHost : public koraxctl::HostRecords {
public:
    koraxctl::BootRecords bootRecords() override { return {}; }
    bool daemonRunning() override { return false; }
};

// The shipped settings' countdown, in a file beside the log.
const std::string& shippedSettings()
{
    static bench::ScratchDir dir;
    static const std::string path = [] {
        const std::string file = dir.file("config.korax");
        std::FILE* out = std::fopen(file.c_str(), "w");
        if (!out || std::fputs("Sleep=5\nTurnOffTime=300\nLowBatteryTurnOffTime=0\nMainsSteadyTime=60\n", out) < 0 ||
            std::fclose(out) != 0) {
            std::perror("korax bench: cannot write the settings");
            std::exit(1);
        }
        return file;
    }();
    return path;
}

// koraxctl history --json (replay:0) or simulate --replay (replay:1) on the million lines, in a child: its
// processor time and peak memory are its own.
void BM_MillionLines(benchmark::State& state)
{
    const std::string& log = bench::millionLineLog();
    const std::string& settings = shippedSettings();
    double peak = 0, cpu = 0;
    for (auto _ : state) {
        const pid_t child = ::fork();
        if (child == 0) {
            std::FILE* null = std::fopen("/dev/null", "w");
            NoHost host;
            int status = 0;
            if (state.range(0)) {
                koraxctl::ReplayArguments arguments;
                arguments.current = settings;
                arguments.logs = {log};
                status = koraxctl::runReplay(arguments, host, null, null);
            } else {
                status = koraxctl::runHistory({"--json", "--settings", settings, log}, host, null, null);
            }
            std::fflush(null);
            ::_exit(status);
        }
        bench::waitForChild(child, state, peak, cpu, 2);
    }
    state.counters["peak_KiB"] = peak;
    state.counters["child_cpu_ms"] = cpu * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MillionLines)->ArgName("replay")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
