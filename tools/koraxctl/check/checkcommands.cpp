// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <sstream>

#include "checkcontext.h"
#include "ownership.h"
#include "trustedfolder.h"

// The programs that the commands start: every simple command of a line as the shell splits it, through the
// wrappers in front of a program, into `sh -c` lines and command substitutions, and for a script of root's
// into its "#!" interpreter and the files that it sources. Whatever only the running shell knows is named.
namespace koraxctl {

namespace {

bool isShellBuiltin(const std::string& word)
{
    static const char* const builtins[] = {
        "!",      ".",        ":",       "[",       "alias", "bg",   "break", "case",  "cd",    "command", "continue",
        "do",     "done",     "echo",    "elif",    "else",  "esac", "eval",  "exec",  "exit",  "export",  "false",
        "fg",     "fi",       "for",     "getopts", "hash",  "if",   "jobs",  "kill",  "local", "printf",  "pwd",
        "read",   "readonly", "return",  "set",     "shift", "test", "then",  "times", "trap",  "true",    "type",
        "ulimit", "umask",    "unalias", "unset",   "until", "wait", "while"};
    return std::find(std::begin(builtins), std::end(builtins), word) != std::end(builtins);
}

// Why the shell cannot run program, or "" when it can (a builtin, or a file that locateProgram finds).
std::string whyNotRunnable(const std::string& program, const std::string& searchPath)
{
    if (program.empty() || isShellBuiltin(program) || !locateProgram(program, searchPath).empty()) return "";
    const auto judge = [](const std::string& file) -> std::string {
        struct stat info;
        if (::stat(file.c_str(), &info) != 0) return "not found";
        if (S_ISDIR(info.st_mode)) return "a folder, not a program";
        if (::access(file.c_str(), X_OK) != 0) return "not executable";
        return "";
    };
    if (program.find('/') != std::string::npos) {
        const std::string why = judge(program);
        return why.empty() ? "" : quoted(program) + " is " + why;
    }
    std::istringstream dirs(searchPath);
    std::string dir;
    std::string found;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        const std::string why = judge(candidate);
        if (why != "not found" && found.empty()) found = candidate + " is " + why;
    }
    if (!found.empty()) return quoted(program) + " cannot be run: " + found;
    return quoted(program) + " is not found in the daemon's PATH (" + searchPath + ")";
}

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Why a word cannot be judged, as the end of a finding.
std::string reasonFor(const std::string& unknown)
{
    if (unknown == "a pattern") return "it holds a pattern, which the shell expands to the names of files";
    if (unknown == "relative")
        return "it is a relative path, which depends on the daemon's working folder (write the whole path, or "
               "'cd /folder && ./program')";
    if (unknown.rfind("a home folder", 0) == 0) return "it begins with '~', a home folder that the shell looks up";
    return "it holds " + unknown + ", known only when the shell runs it";
}

// A program that runs the command after its options: how to step over them. The list is the common ones;
// for any other option the command after it is not judged but named.
struct Wrapper {
    const char* name;
    const char* flags;      // short options without an argument
    const char* arguments;  // short options that take one
    std::vector<std::string> longFlags;
    std::vector<std::string> longArguments;
    int operands;        // words after the options before the command: timeout's duration, chrt's priority
    bool builtin;        // a shell builtin (exec, command): only its plain name counts
    const char* none;    // short options with which it runs no command (command -v, ionice -p)
    const char* opaque;  // short options after which its command cannot be judged (sudo -s, env -S)
};

const std::vector<Wrapper>& wrappers()
{
    static const std::vector<Wrapper> list = {
        {"timeout",
         "v",
         "sk",
         {"preserve-status", "foreground", "verbose"},
         {"signal", "kill-after"},
         1,
         false,
         "",
         ""},
        {"nohup", "", "", {}, {}, 0, false, "", ""},
        {"nice", "", "n", {}, {"adjustment"}, 0, false, "", ""},
        {"env", "i0v", "uC", {"ignore-environment", "null", "debug"}, {"unset", "chdir"}, 0, false, "", "S"},
        {"setsid", "cfw", "", {"ctty", "fork", "wait"}, {}, 0, false, "", ""},
        {"sudo",
         "AbEHnPSk",
         "ugCDhprtTUR",
         {"askpass", "background", "preserve-env", "set-home", "non-interactive", "stdin", "reset-timestamp"},
         {"user", "group", "close-from", "chdir", "host", "prompt", "role", "type", "command-timeout", "other-user",
          "chroot"},
         0,
         false,
         "lvVKe",
         "isR"},
        {"exec", "cl", "a", {}, {}, 0, true, "", ""},
        {"command", "p", "", {}, {}, 0, true, "vV", ""},
        {"stdbuf", "", "ioe", {}, {"input", "output", "error"}, 0, false, "", ""},
        {"ionice", "t", "cn", {"ignore"}, {"class", "classdata"}, 0, false, "pPu", ""},
        {"chrt",
         "abdfiorRve",
         "TPD",
         {"all-tasks", "batch", "deadline", "fifo", "idle", "other", "rr", "reset-on-fork", "verbose", "ext"},
         {"sched-runtime", "sched-period", "sched-deadline"},
         1,
         false,
         "p",
         ""},
        {"time", "pavq", "fo", {"portability", "append", "verbose", "quiet"}, {"format", "output"}, 0, false, "", ""},
    };
    return list;
}

// Wrappers whose status is their command's when it cannot run (126, 127), as the shell's own is: a
// ShutDownScript of one such line that cannot run still leaves the daemon its "init 0".
bool carriesStatus(const Wrapper& wrapper)
{
    static const std::set<std::string> passing = {"timeout", "nohup",  "nice", "env",     "stdbuf",
                                                  "setsid",  "ionice", "chrt", "exec", "command"};
    return passing.count(wrapper.name) != 0;
}

// The end of a finding about a ShutDownScript that cannot run, where the daemon then halts in its own way.
const char* const InItsPlace = ": the daemon runs \"init 0\" in its place";

// Programs that run a command of their own that this check does not follow.
bool runsOthers(const std::string& name)
{
    static const std::set<std::string> others = {"su",      "runuser",     "doas",    "flock",   "xargs",
                                                 "watch",   "chroot",      "unshare", "nsenter", "taskset",
                                                 "busybox", "systemd-run", "eval",    "script",  "parallel"};
    return others.count(name) != 0;
}

const Wrapper* wrapperOf(const ShellWord& word)
{
    for (const Wrapper& wrapper : wrappers())
        if (word.value == wrapper.name ||
            (!wrapper.builtin && baseName(word.value) == wrapper.name && word.value.find('/') != std::string::npos))
            return &wrapper;
    return nullptr;
}

// How a wrapper's words went: the index of the command after them, or why there is none.
struct AfterWrapper {
    std::size_t command;  // npos: no command
    std::string opaque;   // an option after which the command cannot be judged, or ""
    std::string folder;   // a folder that the wrapper changes to (env -C, sudo -D), or ""
};

AfterWrapper stepOver(const Wrapper& wrapper, const std::vector<ShellWord>& words, std::size_t at)
{
    AfterWrapper after{std::string::npos, "", ""};
    const auto contains = [](const std::vector<std::string>& list, const std::string& name) {
        return std::find(list.begin(), list.end(), name) != list.end();
    };
    const auto changesFolder = [&](const std::string& option) {
        return (std::strcmp(wrapper.name, "env") == 0 && (option == "C" || option == "chdir")) ||
               (std::strcmp(wrapper.name, "sudo") == 0 && (option == "D" || option == "chdir"));
    };
    for (; at < words.size(); ++at) {
        const std::string& word = words[at].value;
        if (word == "--") {
            ++at;
            break;
        }
        if (word.size() < 2 || word[0] != '-') break;
        // nice -10 is nice -n 10.
        if (std::strcmp(wrapper.name, "nice") == 0 && std::isdigit(static_cast<unsigned char>(word[1]))) continue;
        if (word[1] == '-') {
            const std::size_t equals = word.find('=');
            const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
            if (contains(wrapper.longFlags, name) && (equals == std::string::npos || name == "preserve-env")) continue;
            if (!contains(wrapper.longArguments, name)) {
                after.opaque = word;
                return after;
            }
            const bool inWord = equals != std::string::npos;
            if (!inWord && ++at >= words.size()) return after;
            if (changesFolder(name)) after.folder = inWord ? word.substr(equals + 1) : words[at].value;
            continue;
        }
        for (std::size_t i = 1; i < word.size(); ++i) {
            const char option = word[i];
            if (std::strchr(wrapper.none, option)) return after;
            if (std::strchr(wrapper.opaque, option)) {
                after.opaque = word;
                return after;
            }
            if (std::strchr(wrapper.flags, option)) continue;
            if (!std::strchr(wrapper.arguments, option)) {
                after.opaque = word;
                return after;
            }
            const bool inWord = i + 1 < word.size();
            if (!inWord && ++at >= words.size()) return after;
            if (changesFolder(std::string(1, option))) after.folder = inWord ? word.substr(i + 1) : words[at].value;
            break;
        }
    }
    // env and sudo take assignments before the command.
    if (std::strcmp(wrapper.name, "env") == 0 || std::strcmp(wrapper.name, "sudo") == 0)
        while (at < words.size() && isAssignment(words[at].text)) ++at;
    at += static_cast<std::size_t>(wrapper.operands);
    if (at < words.size()) after.command = at;
    return after;
}

// The judge of one entry's command line: the findings for every program and script that it would run.
class CommandJudge {
public:
    CommandJudge(CheckContext& check, const SettingsEntry& entry)
        : Check(check), Entry(entry), Users(check.Host.accountsRoot)
    {
    }

    /// The line is the ShutDownScript: what makes the whole of it fail leaves the daemon to run "init 0", and
    /// scriptRefused says that the daemon's own syntax check before the run refuses its leading script.
    void asShutDownScript(bool scriptRefused)
    {
        Shutdown = true;
        ScriptRefused = scriptRefused;
    }

    void judgeLine(const ShellLine& line, int depth, bool firstOnly)
    {
        for (const SimpleCommand& command : line.commands) {
            judgeCommand(command, depth, line.commands.size() == 1 && depth == 0);
            if (firstOnly) return;
        }
        for (const Substitution& substitution : line.substitutions) {
            const ShellLine inner = splitShellLine(substitution.text);
            judgeNested(inner, "$(" + substitution.text + ")", depth);
        }
        for (const std::string& what : line.unjudged)
            Check.Found.warn(Entry.line, Entry.key + " holds " + what + ", whose commands the check does not follow");
        judgeMentioned(line, true);
    }

private:
    // The absolute paths in text: each "/..." at its start or after a blank, "=", ":", a quote, a bracket or
    // an operator, up to the next such byte. Code given to -c or -e and the arguments of any program count.
    static std::vector<std::string> pathsIn(const std::string& text)
    {
        static const char* const before = " \t\n=:'\"(,;{[<>|&`";
        static const char* const after = " \t\n:'\"),;}]<>|&`";
        std::vector<std::string> paths;
        for (std::size_t at = 0; at < text.size(); ++at) {
            if (text[at] != '/' || (at > 0 && !std::strchr(before, text[at - 1]))) continue;
            std::size_t end = at;
            while (end < text.size() && !std::strchr(after, text[end])) ++end;
            paths.push_back(text.substr(at, end - at));
            at = end;
        }
        return paths;
    }

    // The one rule for who can change what root runs: every path that the line mentions, in any word, in an
    // assignment (PATH=, BASH_ENV=, LD_PRELOAD=, ...) or read with "<", is judged for who besides root could
    // change it or a folder on the way to it; the folder of every file that it writes, for who could plant a
    // link there. reportUnknown names the writes that the check cannot judge.
    void judgeMentioned(const ShellLine& line, bool reportUnknown, const std::string& role = "")
    {
        std::vector<std::string> texts;
        for (const SimpleCommand& command : line.commands)
            for (const ShellWord& word : command.words)
                if (word.unknown.empty()) texts.push_back(word.value);
        // "PATH=/srv/bin:$PATH": the literal folders count.
        for (const ShellWord& word : line.assignments) texts.push_back(word.value);
        for (const Redirection& read : line.reads)
            if (read.target.unknown.empty()) texts.push_back(read.target.value);
        for (const std::string& text : texts)
            for (const std::string& path : pathsIn(text))
                judgeMentionedPath(path, role.empty() ? ", which " + Entry.key + " names" : role);
        for (const Redirection& write : line.writes) judgeWrite(write, reportUnknown);
    }

    void judgeMentionedPath(const std::string& path, const std::string& role)
    {
        struct stat info;
        // A device, such as /dev/null, is no file that anyone could put in the place of another.
        if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return;
        add(checkFileOwnership(Entry.line, path, role, Named, Users));
    }

    // The folder of a file that root writes: a link that another user plants there redirects the write.
    void judgeWrite(const Redirection& write, bool reportUnknown)
    {
        const std::string& target = write.target.value;
        if (!write.target.unknown.empty()) {
            if (reportUnknown)
                Check.Found.warn(Entry.line, Entry.key + " writes to " + quoted(write.target.text) +
                                                 ", which the check cannot judge: " + reasonFor(write.target.unknown));
            return;
        }
        std::string file = target;
        if (file.empty() || file[0] != '/') {
            if (write.noFolder || write.folder.empty()) return;
            file = write.folder + "/" + file;
        }
        file = normalizedPath(file);
        struct stat info;
        if (::stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return;
        const std::string folder = file.substr(0, std::max<std::size_t>(file.rfind('/'), 1));
        if (!Written.insert(folder).second) return;
        const TrustedFolder way(folder, 0);
        if (!way.whyUnsafe().empty())
            Check.Found.fail(Entry.line, Entry.key + " writes " + quoted(file) +
                                             " as root in a folder that is not root's alone: " + way.whyUnsafe() +
                                             ": a link planted there points root's write at any file");
    }

    void judgeNested(const ShellLine& inner, const std::string& text, int depth)
    {
        if (depth >= 4) {
            Check.Found.warn(Entry.line,
                             Entry.key + ": " + quoted(text) + " is nested too deep for the check to follow");
            return;
        }
        if (!inner.error.empty()) {
            Check.Found.fail(Entry.line, Entry.key + ": the shell cannot read " + quoted(text) + " (" + inner.error +
                                             "): it runs nothing");
            return;
        }
        judgeLine(inner, depth + 1, false);
    }

    void cannotJudge(const std::string& what, const std::string& unknown)
    {
        Check.Found.warn(Entry.line,
                         Entry.key + " runs " + quoted(what) + ", which the check cannot judge: " + reasonFor(unknown));
    }

    // path resolved against the folder of command; "" when it cannot be (a relative path with no known
    // folder). A ".." is left to the lookup, which takes it as the kernel does, after the links before it.
    static std::string resolved(const std::string& path, const SimpleCommand& command)
    {
        if (path.empty() || path[0] == '/') return path;
        if (command.folder.empty()) return "";
        std::string rest = path;
        while (rest.rfind("./", 0) == 0) rest.erase(0, rest.find_first_not_of('/', 2));
        return command.folder == "/" ? "/" + rest : command.folder + "/" + rest;
    }

    void judgeCommand(SimpleCommand command, int depth, bool alone)
    {
        std::vector<ShellWord>& words = command.words;
        std::size_t at = 0;
        // A lone command that cannot run gives the shell's status 126 or 127, through the wrappers that pass
        // it on: for the ShutDownScript, the daemon's sign to run "init 0".
        Fallback = Shutdown && alone;
        while (at < words.size()) {
            const ShellWord& word = words[at];
            if (!word.unknown.empty()) return cannotJudge(word.text, word.unknown);
            if (runsOthers(baseName(word.value))) {
                judgeProgram(command, {word.value}, alone);
                Check.Found.warn(Entry.line, Entry.key + ": " + quoted(word.value) +
                                                 " runs a command of its own, which the check does not follow");
                return;
            }
            const Wrapper* wrapper = wrapperOf(word);
            if (!wrapper) break;
            if (!wrapper->builtin && !judgeProgram(command, {word.value}, alone)) return;
            Fallback = Fallback && carriesStatus(*wrapper);
            const AfterWrapper after = stepOver(*wrapper, words, at + 1);
            if (!after.opaque.empty()) {
                Check.Found.warn(Entry.line, Entry.key + ": the command after " +
                                                 quoted(word.value + " " + after.opaque) +
                                                 " cannot be judged: the check does not follow that option");
                return;
            }
            if (!after.folder.empty()) {
                const std::string folder = after.folder[0] == '/' ? after.folder : resolved(after.folder, command);
                command.folder = folder;
                command.noFolder = false;
            }
            at = after.command;
        }
        if (at >= words.size()) return;
        words.erase(words.begin(), words.begin() + static_cast<long>(at));
        std::vector<std::string> values;
        for (const ShellWord& word : words) values.push_back(word.value);
        std::string& program = values.front();
        if (program.find('/') != std::string::npos && program[0] != '/') {
            program = resolved(program, command);
            if (program.empty()) return cannotJudge(words.front().text, "relative");
        }
        const ScriptArgument argument = scriptArgumentOf(values);
        std::string script;
        bool viaShell = false;
        if (argument.index != std::string::npos) {
            const ShellWord& word = words[argument.index];
            if (!word.unknown.empty()) return cannotJudge(word.text, word.unknown);
            if (argument.commandString) {
                judgeNested(splitShellLine(word.value), word.value, depth);
            } else if (program == "." && word.value.find('/') == std::string::npos) {
                // "." looks a plain name up on the PATH.
                script = locateSourced(word.value);
                if (script.empty()) return cannotJudge(word.text, "relative");
            } else {
                script = resolved(word.value, command);
                if (script.empty()) return cannotJudge(word.text, "relative");
            }
            values[argument.index] = script.empty() ? word.value : script;
            viaShell = program == "." || isShellName(program);
        }
        if (!judgeProgram(command, values, alone)) return;
        if (program != "." && !isShellBuiltin(program)) {
            const std::string file = locateProgram(program, Check.Host.searchPath);
            if (!file.empty()) readScript(file, "", 0);
        }
        Fallback = false;
        // The words between a shell and its file are its options (sh -e FILE); "." takes none.
        if (!script.empty() && viaShell)
            readScript(script, program == "." ? Check.Host.shell : locateProgram(program, Check.Host.searchPath), 0,
                       {values.begin() + 1, values.begin() + static_cast<long>(argument.index)});
    }

    // Whether the program of values runs; its findings about who could change it. False when it does not run.
    bool judgeProgram(const SimpleCommand& command, const std::vector<std::string>& values, bool alone)
    {
        const std::string& program = values.front();
        const std::string why = whyNotRunnable(program, Check.Host.searchPath);
        if (!why.empty()) {
            Check.Found.fail(Entry.line, (alone ? Entry.key + " runs nothing: " + why
                                                : Entry.key + ": " + quoted(command.text) + " runs nothing: " + why) +
                                             (Fallback ? InItsPlace : ""));
            return false;
        }
        if (!isShellBuiltin(program) || program == ".")
            add(checkCommandOwnership(Entry.key, Entry.line, values, Check.Host.searchPath, Named, Users));
        return true;
    }

    // The first readable file named name in the folders of the daemon's PATH, as "." finds it; "" if none.
    std::string locateSourced(const std::string& name) const
    {
        std::istringstream folders(Check.Host.searchPath);
        std::string folder;
        while (std::getline(folders, folder, ':')) {
            const std::string file = (folder.empty() ? "." : folder) + "/" + name;
            struct stat info;
            if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return file;
        }
        return "";
    }

    void add(std::vector<Finding> findings)
    {
        for (Finding& finding : findings) Check.Found.add(finding.line, finding.severity, std::move(finding.message));
    }

    // The first size bytes of file.
    static std::string headOf(const std::string& file, std::size_t size)
    {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return "";
        std::string bytes(size, '\0');
        std::size_t filled = 0;
        ssize_t got;
        while (filled < bytes.size() && (got = ::read(fd, &bytes[filled], bytes.size() - filled)) > 0)
            filled += static_cast<std::size_t>(got);
        ::close(fd);
        bytes.resize(filled);
        return bytes;
    }

    // A script that root runs: its "#!" line and the shell's verdict on it, and for a script of root's, who
    // could change its interpreter and the files that it sources. shell is the shell that reads it (sh FILE,
    // ". FILE"), which ignores the "#!" line, after options; "" when the file is run as a program.
    void readScript(const std::string& file, const std::string& shell, int depth,
                    const std::vector<std::string>& options = {})
    {
        // Only the ShutDownScript's own program, run as such, fails the daemon's run; what it runs in turn
        // fails only itself.
        const bool fallback = Fallback && shell.empty() && depth == 0;
        Fallback = false;
        struct stat info;
        if (depth > 4 || !Read.insert(file).second || ::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return;
        // Another user's script has been reported as such; what it holds is that user's to change.
        const bool roots = info.st_uid == 0;
        // A binary program is left at its first bytes; a script is read as far as scripts go.
        const std::string start = headOf(file, 512);
        std::string reader = shell;
        if (shell.empty()) {
            if (start.rfind("#!", 0) == 0) {
                const std::string interpreter = start.substr(2, start.find('\n') - 2);
                if (interpreter.find('\r') != std::string::npos) {
                    Check.Found.fail(Entry.line, "the '#!' line of '" + file + "', which " + Entry.key +
                                                     " runs, ends in a carriage return: the kernel looks for " +
                                                     quoted(trimBlanks(interpreter)) +
                                                     ", which is not there, and the script cannot run" +
                                                     (fallback ? InItsPlace : "") +
                                                     " (save the file with LF line ends)");
                    return;
                }
                reader = judgeInterpreter(file, interpreter, roots, fallback);
                if (reader.empty()) return;
            } else {
                // A file without "#!" that is no binary is run by the shell itself.
                const std::string elf =
                    "\x7f"
                    "ELF";
                if (start.find('\0') != std::string::npos || start.rfind(elf, 0) == 0) return;
                reader = Check.Host.shell;
            }
        }
        // The daemon's own question for the file, so that the check and the daemon's probe never differ.
        const std::optional<SyntaxQuestion> question =
            shell.empty() ? scriptQuestion(file, Check.Host.searchPath) : handedScriptQuestion(shell, options, file);
        if (question) judgeScriptSyntax(file, *question, fallback && ScriptRefused);
        if (!isShellName(reader)) return;
        if (!roots) return;
        const std::string bytes = headOf(file, 256 * 1024);
        std::istringstream lines(bytes);
        std::string text;
        while (std::getline(lines, text)) {
            const ShellLine line = splitShellLine(text);
            // What the script runs and writes is judged as the settings' own lines are.
            for (const SimpleCommand& command : line.commands)
                if (command.words[0].unknown.empty()) judgeScriptCommand(file, command, depth);
            for (const SimpleCommand& command : line.commands) {
                const std::vector<ShellWord>& words = command.words;
                if (words.size() < 2 || (words[0].value != "." && words[0].value != "source")) continue;
                const ShellWord& sourced = words[1];
                const std::string what = "'" + file + "' sources " + quoted(sourced.text);
                if (!sourced.unknown.empty()) {
                    Check.Found.warn(Entry.line, what + ", for " + Entry.key +
                                                     ", which the check cannot judge: " + reasonFor(sourced.unknown));
                    continue;
                }
                std::string path = sourced.value;
                if (path.find('/') == std::string::npos) path = locateSourced(path);
                if (path.empty() || path[0] != '/') {
                    Check.Found.warn(Entry.line, what + ", for " + Entry.key +
                                                     ", which the check cannot judge: " + reasonFor("relative"));
                    continue;
                }
                add(checkFileOwnership(Entry.line, path, ", which '" + file + "' sources, for " + Entry.key, Named,
                                       Users));
                readScript(path, reader, depth + 1);
            }
            judgeMentioned(line, false, ", which '" + file + "' names, for " + Entry.key);
        }
    }

    // A program that a script of root's runs: by its path, or relative after a cd, who could change it; a
    // script of root's that it is, read in turn.
    void judgeScriptCommand(const std::string& file, const SimpleCommand& command, int depth)
    {
        std::string program = command.words[0].value;
        if (program.find('/') == std::string::npos) return;
        if (program[0] != '/') {
            program = resolved(program, command);
            if (program.empty()) return;
        }
        add(checkFileOwnership(Entry.line, program, ", which '" + file + "' runs, for " + Entry.key, Named, Users));
        readScript(program, "", depth + 1);
    }

    // The verdict of the shell that reads the script file, asked as question says. replaced: the daemon's own
    // check refuses the script too, and runs "init 0" in its place.
    void judgeScriptSyntax(const std::string& file, const SyntaxQuestion& question, bool replaced = false)
    {
        const std::string& shell = question.argv.front();
        const ShellVerdict verdict = syntaxVerdict(question);
        if (!verdict.asked) {
            Check.Found.warn(Entry.line, "the shell gave no verdict on '" + file + "', which " + Entry.key +
                                             " runs (" + verdict.message + "): whether it reads the script is "
                                             "not known");
        } else if (!verdict.accepted) {
            Check.Found.fail(Entry.line, "'" + file + "', which " + Entry.key + " runs, is refused by " + shell +
                                             " -n (" + showInvisible(verdict.message) +
                                             "): the shell stops there, and what follows never runs" +
                                             (replaced ? InItsPlace : ""));
        }
    }

    // Judges the interpreter that the "#!" line of file names (who could change it, for a script of root's);
    // the interpreter, or "" when the script cannot run or names none.
    std::string judgeInterpreter(const std::string& file, const std::string& line, bool roots, bool fallback)
    {
        const char* const inItsPlace = fallback ? InItsPlace : "";
        std::istringstream parts(line);
        std::vector<std::string> words;
        std::string word;
        while (parts >> word) words.push_back(word);
        if (words.empty()) return Check.Host.shell;
        std::string interpreter = words[0];
        const std::string role = ", the interpreter ('#!') of '" + file + "', which " + Entry.key + " runs";
        if (baseName(interpreter) == "env") {
            std::size_t at = 1;
            while (at < words.size() && words[at][0] == '-') ++at;
            if (at >= words.size()) return "";
            if (roots) add(checkFileOwnership(Entry.line, interpreter, role, Named, Users));
            interpreter = locateProgram(words[at], Check.Host.searchPath);
            if (interpreter.empty()) {
                Check.Found.fail(Entry.line, "the interpreter " + quoted(words[at]) + " of '" + file + "', which " +
                                                 Entry.key +
                                                 " runs, is not found in the daemon's PATH: the script "
                                                 "cannot run" + inItsPlace);
                return "";
            }
        } else if (!runsFile(interpreter)) {
            Check.Found.fail(Entry.line, "the interpreter " + quoted(interpreter) + " of '" + file + "', which " +
                                             Entry.key + " runs, is not there or not executable: the script cannot run" +
                                             inItsPlace);
            return "";
        }
        if (roots) add(checkFileOwnership(Entry.line, interpreter, role, Named, Users));
        return interpreter;
    }

    static bool runsFile(const std::string& file)
    {
        struct stat info;
        return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(file.c_str(), X_OK) == 0;
    }

    CheckContext& Check;
    const SettingsEntry& Entry;
    bool Shutdown = false;       // the line is the ShutDownScript
    bool ScriptRefused = false;  // ... and the daemon's syntax check refuses its leading script
    bool Fallback = false;       // a failure of what is judged now makes the daemon run "init 0"
    std::set<std::string> Named;  // the paths that findings of this entry have named
    std::set<std::string> Read;   // the scripts whose contents have been read
    std::set<std::string> Written;  // the folders of written files that have been judged
    const Accounts Users;
};

}  // namespace

ShellRefusal shellRefusal(CheckContext& check, const SettingsEntry& entry, const std::string& code)
{
    // The daemon's own question for the line.
    const SyntaxQuestion question = lineQuestion(code);
    const std::string& shell = question.argv.front();
    const ShellVerdict verdict = syntaxVerdict(question);
    if (!verdict.asked) {
        check.Found.warn(entry.line, entry.key + ": the shell gave no verdict on " + quoted(code) + " (" +
                                         verdict.message + "): whether it reads the line is not known");
        return {false, ""};
    }
    if (verdict.accepted) return {true, ""};
    return {true, " (" + shell + " -n: " + showInvisible(verdict.message) + ")"};
}

void checkAmpersandGreater(CheckContext& check, const SettingsEntry& entry, const ShellLine& line)
{
    if (!line.ampersandGreater) return;
    check.Found.fail(entry.line, entry.key +
                                     ": \"&>\" is bash's: the shell reads \"&\", which sends the command before it "
                                     "to the background, and then a \">\" of its own, which empties the file; "
                                     "write \"> FILE 2>&1\"");
}

void checkCommands(CheckContext& check, const SettingsEntry& entry, const ShellLine& line, bool firstOnly)
{
    CommandJudge(check, entry).judgeLine(line, 0, firstOnly);
}

void checkShutDownScript(CheckContext& check)
{
    // Not a fault: the documented default, which the shipped settings keep.
    const SettingsEntry* entry = check.entryOf("ShutDownScript");
    if (!entry) {
        check.Found.note(0, "no ShutDownScript: \"init 0\" is run instead, on every expired pass");
        return;
    }
    if (trimBlanks(entry->value).empty()) {
        check.Found.note(entry->line, "ShutDownScript is empty: \"init 0\" is run instead, on every expired pass");
        return;
    }
    // What the shell gets: the value up to a NUL byte, which has its own finding.
    const std::string runs = cutAtNul(entry->value);
    const ShellLine line = splitShellLine(runs);
    const ShellRefusal shell = shellRefusal(check, *entry, runs);
    const std::string& refusal = shell.said;
    const bool refused = shell.refused(line.unclosedQuote || !line.error.empty());
    // The shell's syntax error and its status 2 are the daemon's sign to run "init 0" instead.
    if (refused && line.unclosedQuote) {
        check.Found.fail(entry->line,
                         "ShutDownScript " + quoted(entry->value) +
                             " has a quote that is never closed: the shell reports a syntax error and runs "
                             "nothing" + InItsPlace + refusal);
    } else if (refused) {
        check.Found.fail(entry->line, "ShutDownScript " + quoted(entry->value) +
                                          " is not a command that the shell can read" +
                                          (line.error.empty() ? std::string() : " (" + line.error + ")") +
                                          ": it runs nothing" + InItsPlace + refusal);
    } else if (!line.error.empty()) {
        check.Found.warn(entry->line, "ShutDownScript: the shell reads " + quoted(entry->value) +
                                          ", but the check cannot split it (" + line.error +
                                          "): what it runs is not judged");
        return;
    }
    // A line that the shell refuses runs nothing, so there is nothing more to judge in it.
    if (refused) return;
    checkAmpersandGreater(check, *entry, line);
    CommandJudge judge(check, *entry);
    // The daemon asks the shell before the run, and for a script at the line's start, that script's shell.
    judge.asShutDownScript(std::system((shellSyntaxCheckLine(runs) + " >/dev/null 2>&1").c_str()) != 0);
    judge.judgeLine(line, 0, false);
}

}  // namespace koraxctl
