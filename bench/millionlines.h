// SPDX-License-Identifier: MIT
#pragma once
// The log of the history's and the replay's benchmarks: 1,000,000 lines, some 11 years of a supply that fails
// every 13 minutes on average (about 460,000 outages), with battery low, shutdowns and restarts of the daemon.

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "scratchdir.h"

namespace bench {

constexpr std::size_t MillionLines = 1000000;

// The log, written once per run of the benchmarks.
inline const std::string& millionLineLog()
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
        while (written < MillionLines) {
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

}  // namespace bench
