// SPDX-License-Identifier: MIT
/* The floor of any polling daemon: a C program that only sleeps, one period at a time, until it is
 * stopped. The footprint script runs it beside the daemon and compares their cost. */
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    const int period = argc > 1 ? atoi(argv[1]) : 1;
    for (;;) sleep(period > 0 ? (unsigned)period : 1u);
}
