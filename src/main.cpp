// SPDX-License-Identifier: MIT
// koraxmonitor: polls the UPS board, starts the configured commands, logs every change, and shuts the
// host down before the battery runs out.
#include <unistd.h>

#include "daemon.h"
#include "stdstreams.h"

#ifndef KORAX_CONFIG_FILE
#define KORAX_CONFIG_FILE "/usr/share/koraxmonitor/config.korax"
#endif

int main(int, char**)
{
    openMissingStandardStreams();
    Daemon daemon;  // the monitor opens its board link before the settings are read
    daemon.start(KORAX_CONFIG_FILE);
    for (;;) {
        daemon.pass();
        sleep(daemon.getSleeptime());
    }
}
