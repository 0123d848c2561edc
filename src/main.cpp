// SPDX-License-Identifier: MIT
// koraxmonitor: polls the UPS board, starts the configured commands, logs every change, and shuts the
// host down before the battery runs out.
#include <unistd.h>

#include "daemon.h"
#include "stdstreams.h"

#ifndef KORAX_CONFIG_FILE
#define KORAX_CONFIG_FILE "/usr/share/koraxmonitor/config.korax"
#endif
// In the runtime folder that systemd makes for the daemon and removes when it stops (RuntimeDirectory).
#ifndef KORAX_DECISION_FILE
#define KORAX_DECISION_FILE "/run/koraxmonitor/decision"
#endif

int main(int, char**)
{
    openMissingStandardStreams();
    Daemon daemon;  // the monitor opens its board link before the settings are read
    daemon.setDecisionFile(KORAX_DECISION_FILE);
    daemon.start(KORAX_CONFIG_FILE);
    for (;;) {
        daemon.pass();
        sleep(daemon.getSleeptime());
    }
}
