// SPDX-License-Identifier: MIT
// koraxctl history on a generated log of 1,000,000 lines (some 11 years of a supply that fails every 13
// minutes on average, with battery low, shutdowns and restarts of the daemon), beside awk making one pass over the same
// file. Each run is a child process, so that its peak memory (maxrss) is its own. Speed is a figure here, never a pass
// or a fail.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "childrun.h"
#include "historyreport.h"
#include "millionlines.h"

namespace {

// A host without boot records, as for a log from elsewhere.
class NoHost : public koraxctl::HostRecords {
public:
    koraxctl::BootRecords bootRecords() override { return {}; }
    bool daemonRunning() override { return false; }
};

void waitFor(pid_t child, benchmark::State& state, double& peakKiB, double& cpuSeconds)
{
    bench::waitForChild(child, state, peakKiB, cpuSeconds, 3);
}

void BM_HistoryMillionLines(benchmark::State& state)
{
    const std::string& log = bench::millionLineLog();
    double peak = 0, cpu = 0;
    for (auto _ : state) {
        const pid_t child = ::fork();
        if (child == 0) {
            std::FILE* null = std::fopen("/dev/null", "w");
            NoHost host;
            std::vector<std::string> args = {"--settings", "/nonexistent/config.korax", log};
            if (state.range(0)) args.insert(args.begin(), "--json");
            const int status = koraxctl::runHistory(args, host, null, null);
            std::fflush(null);
            ::_exit(status);
        }
        waitFor(child, state, peak, cpu);
    }
    state.counters["peak_KiB"] = peak;
    state.counters["child_cpu_ms"] = cpu * 1000 / static_cast<double>(state.iterations());
    state.counters["lines"] = static_cast<double>(bench::MillionLines);
}
BENCHMARK(BM_HistoryMillionLines)
    ->ArgName("json")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// awk counting the lines on battery: one pass that splits every line into fields, as a floor for a reader.
void BM_AwkOnePassMillionLines(benchmark::State& state)
{
    const std::string& log = bench::millionLineLog();
    double peak = 0, cpu = 0;
    for (auto _ : state) {
        const pid_t child = ::fork();
        if (child == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::execlp("awk", "awk", "$3 == \"SEC_POW\" { n++ } END { print n + 0 }", log.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        waitFor(child, state, peak, cpu);
    }
    state.counters["peak_KiB"] = peak;
    state.counters["child_cpu_ms"] = cpu * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AwkOnePassMillionLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
