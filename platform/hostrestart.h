// SPDX-License-Identifier: MIT
#pragma once

/// Restarts the host at once, as the last shutdown stage does when primary power is back. Returns only when
/// that failed, with errno set. The last stage links hostrestart_linux.cpp (reboot(2)); its build against the
/// simulated board links sim/fakerestart.cpp, which only says that it would restart.
void restartHost();
