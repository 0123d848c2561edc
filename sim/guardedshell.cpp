// The real shell, for the daemon built against the simulated board, with one guard: a command that would
// stop the host ("init 0", "shutdown", "poweroff", ...) runs only when PATH resolves it to a stand-in
// outside the system's folders. Tests run as root; a missing stub must never halt the machine.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "shell.h"

namespace {

bool stopsHost(const std::string& program)
{
    for (const char* name : {"init", "telinit", "shutdown", "poweroff", "halt", "reboot", "systemctl"})
        if (program == name) return true;
    return false;
}

// Where the shell would find program on PATH, or "" when it would not.
std::string resolve(const std::string& program)
{
    if (program.find('/') != std::string::npos) return program;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

bool isSystemPath(const std::string& file)
{
    for (const char* prefix : {"/sbin/", "/usr/sbin/", "/bin/", "/usr/bin/", "/lib/", "/usr/lib/", "/usr/local/"})
        if (file.rfind(prefix, 0) == 0) return true;
    return false;
}

}  // namespace

int runShell(const std::string& command)
{
    std::istringstream words(command);
    std::string program;
    words >> program;
    const std::string base = program.substr(program.rfind('/') == std::string::npos ? 0 : program.rfind('/') + 1);
    if (stopsHost(base)) {
        const std::string found = resolve(program);
        if (found.empty() || found[0] != '/' || isSystemPath(found)) {
            std::fprintf(stderr, "guarded shell: refused \"%s\": %s is not a test stand-in\n", command.c_str(),
                         found.empty() ? program.c_str() : found.c_str());
            return 127 << 8;
        }
    }
    return std::system(command.c_str());
}
