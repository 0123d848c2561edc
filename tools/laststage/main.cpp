// SPDX-License-Identifier: MIT
// koraxmonitor's last shutdown stage, run by systemd-shutdown from /lib/systemd/system-shutdown/ with
// "poweroff", "halt", "reboot" or "kexec" once the file systems are read-only. After a halt by the daemon's
// own shutdown sequence (its halt mark on /run) with RestartOnMains set, it polls the UPS board and restarts
// the host once primary power is back, instead of letting it stay dark on mains. When its time runs out
// first, it notes in the mark kept on disk that the host powered off, so that the next boot is not taken for
// a restart on mains. Anything else it leaves alone.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include "cmonitor.h"
#include "haltmark.h"
#include "hostremount.h"
#include "hostrestart.h"
#include "laststage.h"

#ifndef KORAX_HALT_MARK
#define KORAX_HALT_MARK "/run/koraxmonitor.halt"
#endif
#ifndef KORAX_KEPT_HALT_MARK
#define KORAX_KEPT_HALT_MARK "/var/lib/koraxmonitor/halted"
#endif
#ifndef KORAX_CONSOLE
#define KORAX_CONSOLE "/dev/console"
#endif
// Seconds from the stage's start to giving up when it has not restarted the host.
#ifndef KORAX_LASTSTAGE_WAIT
#define KORAX_LASTSTAGE_WAIT (ShutdownHookSeconds - NoteMarginSeconds)
#endif

int main(int argc, char** argv)
{
    // systemd-shutdown's time for its hooks runs from about now.
    const double started = bootClockSeconds();
    LastStage stage(HaltMark::read(KORAX_HALT_MARK), argc > 1 ? argv[1] : "");
    if (!stage.wanted()) return 0;
    stage.setGiveUpAt(started + KORAX_LASTSTAGE_WAIT);
    // Neither journal nor syslog is left at this stage: only the console shows what happens.
    std::FILE* console = std::fopen(KORAX_CONSOLE, "w");
    if (!console) console = stderr;
    CMonitor monitor;
    const LastStage::Outcome outcome =
        stage.run(monitor, bootClockSeconds, [](unsigned seconds) { ::sleep(seconds); }, console);
    if (outcome == LastStage::Outcome::PowerOff)
        stage.leaveNote(KORAX_KEPT_HALT_MARK, {remountWritable, remountReadOnly}, bootClockSeconds, console);
    if (outcome != LastStage::Outcome::Reboot) return 0;
    restartHost();
    std::fprintf(console, "koraxmonitor: cannot restart the host: %s\n", std::strerror(errno));
    return 1;
}
