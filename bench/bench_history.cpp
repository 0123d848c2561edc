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

#include "historyreport.h"
#include "scratchdir.h"

namespace {

constexpr std::size_t Lines = 1000000;

// A host without boot records, as for a log from elsewhere.
class NoHost : public koraxctl::HostRecords {
public:
    koraxctl::BootRecords bootRecords() override { return {}; }
    bool daemonRunning() override { return false; }
};

// The log, written once per run of the benchmarks.
const std::string& generatedLog()
{
    static bench::ScratchDir dir;
    static const std::string path = [] {
        const std::string file = dir.file("koraxmonitor.log");
        std::FILE* out = std::fopen(file.c_str(), "w");
        if (!out) {
            std::perror("korax bench: cannot write the log");
            std::exit(1);
        }
        std::time_t t = 1577836800;  // 2020-01-01 UTC
        unsigned state = 12345;
        const auto next = [&state]() { return state = state * 1103515245u + 12345u, state >> 8; };
        const auto line = [&](const char* rest) {
            char stamp[32];
            std::tm tm{};
            localtime_r(&t, &tm);
            std::strftime(stamp, sizeof stamp, "%T %F ", &tm);
            std::fputs(stamp, out);
            std::fputs(rest, out);
            std::fputc('\n', out);
        };
        std::size_t written = 0;
        const auto write = [&](const char* rest) {
            line(rest);
            ++written;
        };
        write("PRI_POW SEC_POW ");
        while (written < Lines) {
            t += 60 + next() % 1200;
            write("SEC_POW ");
            const unsigned kind = next() % 100;
            if (kind < 80) {
                t += 1 + next() % 120;
                write("PRI_POW SEC_POW ");
            } else if (kind < 95) {
                t += 60 + next() % 300;
                write("SEC_POW BAT_LOW ");
                t += 1 + next() % 60;
                write("PRI_POW SEC_POW ");
            } else if (kind < 98) {
                t += 300;
                write(" KORAX shutdown has started");
                t += 600 + next() % 3600;
                write("PRI_POW SEC_POW ");
            } else {
                t += 30;
                write("SEC_POW ");  // the daemon started again
                t += 30;
                write("PRI_POW SEC_POW ");
            }
        }
        std::fclose(out);
        return file;
    }();
    return path;
}

// Waits for child; its peak memory and the processor time it took (user and system: on a machine shared
// with other work, steadier than the time on the wall) go to the state.
void waitFor(pid_t child, benchmark::State& state, double& peakKiB, double& cpuSeconds)
{
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) > 3)
        state.SkipWithError("the child failed");
    peakKiB = static_cast<double>(usage.ru_maxrss);
    cpuSeconds += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_HistoryMillionLines(benchmark::State& state)
{
    const std::string& log = generatedLog();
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
    state.counters["lines"] = static_cast<double>(Lines);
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
    const std::string& log = generatedLog();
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
