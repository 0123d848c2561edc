// SPDX-License-Identifier: MIT
// The cost of the daemon's work: one steady pass, one pass with a change, and reading a large settings
// file. Every benchmark also reports the heap allocations per iteration, counted by countingalloc.cpp.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>

#include "countingalloc.h"
#include "daemon.h"
#include "recordingshell.h"
#include "scratchdir.h"
#include "simboard.h"
#include "typicalsettings.h"

namespace {

// Counts the heap calls made between construction and report().
class AllocationMeter {
public:
    AllocationMeter() : News(bench::allocationCount()), Deletes(bench::deallocationCount()) {}
    void report(benchmark::State& state) const
    {
        using benchmark::Counter;
        state.counters["allocs/pass"] = Counter(double(bench::allocationCount() - News), Counter::kAvgIterations);
        state.counters["frees/pass"] = Counter(double(bench::deallocationCount() - Deletes), Counter::kAvgIterations);
    }

private:
    std::size_t News;
    std::size_t Deletes;
};

// A board that answers status for ever and keeps no list of transactions (the list would grow).
void resetBoard(int status)
{
    sim::SimBoard& board = sim::SimBoard::instance();
    board.reset();
    board.setKeepTransactions(false);
    board.setRecordFd(-1);
    board.setStatus(status);
    sim::RecordingShell::instance().reset();
}

// No condition changes: what the daemon does once a second for years. The first range is the status byte:
// 0x03 on mains (a 16-byte message, longer than the short-string buffer), 0x02 on battery (counting down);
// the second shares the status with NUT (1) or not (0): a steady pass must not touch the file.
void BM_SteadyPass(benchmark::State& state)
{
    bench::ScratchDir scratch;
    resetBoard(static_cast<int>(state.range(0)));
    const bool onBattery = !(state.range(0) & 0x01);
    const std::string nut = state.range(1) ? scratch.file("nut.dev") : "";
    Daemon daemon;
    daemon.start(bench::typicalSettings(scratch.file("korax.log"), onBattery ? "4000000000" : "120", nut));
    daemon.pass();  // the first pass sees the conditions come on
    daemon.pass();
    if (daemon.getInterpreter().getStatechange()) state.SkipWithError("the pass is not steady");
    const std::size_t updates = daemon.getNutStatusFile().updates();
    const AllocationMeter meter;
    for (auto _ : state) daemon.pass();
    meter.report(state);
    if (daemon.getNutStatusFile().updates() != updates) state.SkipWithError("a steady pass wrote the NUT file");
}
BENCHMARK(BM_SteadyPass)->ArgNames({"status", "nut"})->ArgsProduct({{0x03, 0x02}, {0, 1}});

// A pass on battery as the daemon runs it: the turn-off time left is kept in a file (on tmpfs, as /run is)
// on every such pass, so that a restart does not refill it. The cost that a pass on battery pays for that.
void BM_BatteryPassKeepingTheTime(benchmark::State& state)
{
    bench::ScratchDir scratch;
    resetBoard(0x02);
    Daemon daemon;
    daemon.setCountdownStatePath(scratch.file("countdown"));
    daemon.start(bench::typicalSettings(scratch.file("korax.log"), "4000000000", ""));
    daemon.pass();
    daemon.pass();
    const AllocationMeter meter;
    for (auto _ : state) daemon.pass();
    meter.report(state);
    if (::access(scratch.file("countdown").c_str(), F_OK) != 0) state.SkipWithError("no kept time");
}
BENCHMARK(BM_BatteryPassKeepingTheTime);

// Mains goes away and comes back on alternate passes: a state line to a file on tmpfs on every pass,
// and on every other pass the PRI_POW command handed to the (recording) shell.
void BM_PassWithChange(benchmark::State& state)
{
    bench::ScratchDir scratch;
    const std::string logfile = scratch.file("korax.log");
    resetBoard(0x03);
    Daemon daemon;
    daemon.start(bench::typicalSettings(logfile));
    daemon.pass();
    sim::SimBoard& board = sim::SimBoard::instance();
    std::vector<std::string>& commands = sim::RecordingShell::instance().commands;
    int status = 0x03;
    std::size_t lines = 0;
    const AllocationMeter meter;
    for (auto _ : state) {
        status ^= 0x01;
        board.setStatus(status);
        daemon.pass();
        commands.clear();
        // Keep the file small; a truncate every few thousand lines costs next to nothing per pass.
        if (++lines % 4096 == 0 && ::truncate(logfile.c_str(), 0) != 0) state.SkipWithError("truncate");
    }
    meter.report(state);
    if (!daemon.getInterpreter().getStatechange()) state.SkipWithError("the pass did not change");
}
BENCHMARK(BM_PassWithChange);

// A settings file of 10,000 lines, read as the daemon reads its own at start-up.
void BM_ReadSettings(benchmark::State& state)
{
    constexpr int Lines = 10000;
    bench::ScratchDir scratch;
    const std::string path = scratch.file("config.korax");
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        state.SkipWithError("cannot write the settings file");
        return;
    }
    std::fputs("Logfile=/var/log/korax.log\nSleep=5\nTurnOffTime=60\n", file);
    for (int line = 3; line < Lines; ++line)
        std::fprintf(file, line % 2 ? "Key%05d=\"value with \\\"quotes\\\" and spaces %d\"\n" : "Key%05d=plain %d\r\n",
                     line, line);
    const long bytes = std::ftell(file);
    std::fclose(file);

    CConfigReader Reader;
    const AllocationMeter meter;
    for (auto _ : state) {
        VarMap VARS = Reader.readFile(path);
        benchmark::DoNotOptimize(VARS);
        if (VARS.size() != Lines) state.SkipWithError("wrong number of entries");
    }
    meter.report(state);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.SetItemsProcessed(state.iterations() * Lines);
}
BENCHMARK(BM_ReadSettings)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
