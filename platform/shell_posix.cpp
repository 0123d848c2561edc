// SPDX-License-Identifier: MIT
#include <cstdlib>

#include "shell.h"

int runShell(const std::string& command) { return std::system(command.c_str()); }
