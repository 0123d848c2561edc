#include "shell.h"

#include <cstdlib>

int runShell(const std::string& command) { return std::system(command.c_str()); }
