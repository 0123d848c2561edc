// SPDX-License-Identifier: MIT
#include <sys/reboot.h>
#include <unistd.h>

#include "hostrestart.h"

void restartHost()
{
    // systemd-shutdown has synced and made the file systems read-only; a last sync costs nothing.
    ::sync();
    ::reboot(RB_AUTOBOOT);
}
