// SPDX-License-Identifier: MIT
#include "stdstreams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

void openMissingStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free descriptor is fd itself, since those below it are open by now. Not close-on-exec:
        // the commands the daemon starts inherit their standard streams from it.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}
