// SPDX-License-Identifier: MIT
#pragma once
// The wait for a benchmark's child process, shared by the history's and the replay's benchmarks.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace bench {

// Waits for child; its peak memory and the processor time it took (user and system: on a machine shared
// with other work, steadier than the time on the wall) go to the state. An exit status above
// highestStatus, or no exit, fails the benchmark.
inline void waitForChild(pid_t child, benchmark::State& state, double& peakKiB, double& cpuSeconds,
                         int highestStatus)
{
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) > highestStatus)
        state.SkipWithError("the child failed");
    peakKiB = static_cast<double>(usage.ru_maxrss);
    cpuSeconds += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace bench
