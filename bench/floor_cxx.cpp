// SPDX-License-Identifier: MIT
// The floor of any polling daemon written in C++: floor.c's loop, linked with the C++ runtime the way the
// daemon is. What it costs beyond floor.c is what the runtime costs before a line of the daemon runs; what
// the daemon costs beyond it is the daemon's own.
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    // One string on the heap, so that the program needs the C++ runtime whatever the linker's defaults.
    const std::string period(argc > 1 ? argv[1] : "1", 0, 1000);
    const int seconds = std::atoi(period.c_str());
    for (;;) sleep(seconds > 0 ? static_cast<unsigned>(seconds) : 1u);
}
