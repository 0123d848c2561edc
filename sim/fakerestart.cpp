// SPDX-License-Identifier: MIT
// The last stage's restart, for its build against the simulated board: it says what it would do and nothing
// else, so that no test can restart the machine it runs on.
#include <cstdio>
#include <cstdlib>

#include "hostrestart.h"

void restartHost()
{
    std::printf("restart\n");
    std::fflush(stdout);
    // A restart does not return.
    std::_Exit(0);
}
