// SPDX-License-Identifier: MIT
// koraxmonitor: polls the UPS board, starts the configured commands, logs every change, and shuts the
// host down before the battery runs out.
#include <unistd.h>

#include "daemon.h"
#include "stdstreams.h"

#ifndef KORAX_CONFIG_FILE
#define KORAX_CONFIG_FILE "/usr/share/koraxmonitor/config.korax"
#endif
#ifndef KORAX_HALT_MARK
// On /run itself: systemd removes /run/koraxmonitor when the daemon stops, before the last stage runs.
#define KORAX_HALT_MARK "/run/koraxmonitor.halt"
#endif
#ifndef KORAX_KEPT_HALT_MARK
#define KORAX_KEPT_HALT_MARK "/var/lib/koraxmonitor/halted"
#endif
// In the runtime folder that systemd makes for the daemon and removes when it stops (RuntimeDirectory).
#ifndef KORAX_DECISION_FILE
#define KORAX_DECISION_FILE "/run/koraxmonitor/decision"
#endif

int main(int, char**)
{
    openMissingStandardStreams();
    Daemon daemon;  // the monitor opens its board link before the settings are read
    daemon.setHaltMarkPath(KORAX_HALT_MARK);
    daemon.setKeptHaltMarkPath(KORAX_KEPT_HALT_MARK);
    daemon.setDecisionFile(KORAX_DECISION_FILE);
    daemon.start(KORAX_CONFIG_FILE);
    for (;;) {
        daemon.pass();
        sleep(daemon.getSleeptime());
    }
}
