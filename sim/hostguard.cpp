// SPDX-License-Identifier: MIT
#include "hostguard.h"

#include <unistd.h>

namespace sim {

namespace {

// Exact match on the bare name only: "reboot" is caught, "reboot.sh" and "Reboot" are not.
bool stopsHost(const std::string& program)
{
    for (const char* name : {"init", "telinit", "shutdown", "poweroff", "halt", "reboot", "systemctl"})
        if (program == name) return true;
    return false;
}

// Where the shell would find program on PATH, or "" when it would not.
std::string resolve(const std::string& program, const char* path)
{
    // A name with a slash is used as written, as the shell does, without checking that it exists.
    if (program.find('/') != std::string::npos) return program;
    const std::string dirs = path ? path : "";
    // Every field of PATH, an empty one (the working folder) included, in order; an empty PATH has none.
    for (std::size_t at = 0; !dirs.empty() && at <= dirs.size();) {
        // For PATH "/usr/bin::/opt" the fields are /usr/bin, "" (tried as ".") and /opt; a
        // trailing colon also yields a last empty field, since at may equal dirs.size().
        std::size_t stop = dirs.find(':', at);
        if (stop == std::string::npos) stop = dirs.size();
        const std::string dir = dirs.substr(at, stop - at);
        at = stop + 1;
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

std::string hostGuardRefusal(const std::string& command, const char* path)
{
    static const char* const blanks = " \t\n\v\f\r";
    const std::size_t start = command.find_first_not_of(blanks);
    if (start == std::string::npos) return "";
    // With no blank after the word, npos minus start is clamped by substr to the rest of the line.
    const std::string program = command.substr(start, command.find_first_of(blanks, start) - start);
    const std::size_t slash = program.rfind('/');
    if (!stopsHost(slash == std::string::npos ? program : program.substr(slash + 1))) return "";
    const std::string found = resolve(program, path);
    if (found.empty()) return program;
    // A relative result, from a name like ./reboot or an empty PATH field, is refused as well as
    // one under a system folder.
    if (found[0] != '/' || isSystemPath(found)) return found;
    return "";
}

}  // namespace sim
