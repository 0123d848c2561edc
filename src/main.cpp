// SPDX-License-Identifier: MIT
// koraxmonitor: polls the UPS board, starts the configured commands, logs every change, and shuts the
// host down before the battery runs out.
#include <signal.h>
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
// On /run itself, as the halt mark: the runtime folder goes when the daemon stops, and the kept time must
// outlive a stop and a start (systemctl restart, an upgrade).
#ifndef KORAX_COUNTDOWN_STATE
#define KORAX_COUNTDOWN_STATE "/run/koraxmonitor.countdown"
#endif
// In the runtime folder that systemd makes for the daemon and removes when it stops (RuntimeDirectory).
#ifndef KORAX_DECISION_FILE
#define KORAX_DECISION_FILE "/run/koraxmonitor/decision"
#endif

namespace {

volatile sig_atomic_t ReloadAsked = 0;

void askReload(int) { ReloadAsked = 1; }

}  // namespace

int main(int, char**)
{
    openMissingStandardStreams();
    Daemon daemon;  // the monitor opens its board link before the settings are read
    daemon.setHaltMarkPath(KORAX_HALT_MARK);
    daemon.setKeptHaltMarkPath(KORAX_KEPT_HALT_MARK);
    daemon.setDecisionFile(KORAX_DECISION_FILE);
    daemon.setCountdownStatePath(KORAX_COUNTDOWN_STATE);
    // SIGHUP reads the settings again, as Debian's daemons do on "systemctl reload"; by default it would end
    // the daemon. No SA_RESTART: the pause ends at once, and the next pass has the new settings.
    struct sigaction reload {};
    reload.sa_handler = askReload;
    sigemptyset(&reload.sa_mask);
    sigaction(SIGHUP, &reload, nullptr);
    daemon.start(KORAX_CONFIG_FILE);
    for (;;) {
        daemon.pass();
        sleep(daemon.getSleeptime());
        if (ReloadAsked) {
            ReloadAsked = 0;
            daemon.reload(KORAX_CONFIG_FILE);
        }
    }
}
