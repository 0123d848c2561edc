// SPDX-License-Identifier: MIT
#include "shellsyntax.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// The first word of command when it is a plain path: no quoting, no expansion, no operator in it.
std::string leadingPath(const std::string& command)
{
    const std::size_t start = command.find_first_not_of(" \t");
    if (start == std::string::npos) return {};
    const std::size_t end = command.find_first_of(" \t\n", start);
    const std::string word = command.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (word.find('/') == std::string::npos || word.find_first_of("'\"\\$`;&|<>(){}*?[]~#=") != std::string::npos)
        return {};
    return word;
}

// The interpreter that parses the script at path with "-n", or "" when it is not a shell script we can ask.
std::string shellOf(const std::string& path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    char head[256];
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    if (got <= 0) return {};
    const std::string start(head, static_cast<std::size_t>(got));
    if (start.compare(0, 2, "#!") != 0) {
        // Without "#!" the shell runs the file itself, unless it is a program.
        if (start.compare(0, 4, "\177ELF") == 0 || start.find('\0') != std::string::npos) return {};
        return "sh";
    }
    const std::string line = start.substr(0, start.find('\n'));
    const std::size_t from = line.find_first_not_of(" \t", 2);
    if (from == std::string::npos) return {};
    const std::string interpreter = line.substr(from, line.find_first_of(" \t", from) - from);
    if (interpreter.find('\r') != std::string::npos) return {};
    const std::size_t slash = interpreter.rfind('/');
    const std::string name = slash == std::string::npos ? interpreter : interpreter.substr(slash + 1);
    if (name != "sh" && name != "dash" && name != "bash") return {};
    if (::access(interpreter.c_str(), X_OK) != 0) return {};
    return interpreter;
}

}  // namespace

std::string shellQuoted(const std::string& command)
{
    std::string quoted = "'";
    for (const char c : command) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string shellSyntaxCheckLine(const std::string& command)
{
    std::string line = "sh -n -c " + shellQuoted(command);
    const std::string path = leadingPath(command);
    if (path.empty()) return line;
    const std::string shell = shellOf(path);
    if (!shell.empty()) line += " && " + shell + " -n " + shellQuoted(path);
    return line;
}
