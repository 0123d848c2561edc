// SPDX-License-Identifier: MIT
#include "shellprobe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

const char* const SystemShell = "/bin/sh";

namespace {

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The shells whose -n reads a whole script and runs none of it.
bool isProbedShell(const std::string& name) { return name == "sh" || name == "dash" || name == "bash"; }

// A file that the kernel can run: regular and executable.
bool runnableFile(const std::string& file)
{
    struct stat info;
    return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(file.c_str(), X_OK) == 0;
}

// file with every link on the way to it followed; file itself when it cannot be.
std::string realFile(const std::string& file)
{
    char* real = ::realpath(file.c_str(), nullptr);
    if (!real) return file;
    const std::string resolved = real;
    std::free(real);
    return resolved;
}

// "--" and a lone "-" end a shell's options: the next word is its file.
bool endsOptions(const std::string& word) { return word == "--" || word == "-"; }

// Whether word is one of a shell's options, as it reads them before its file.
bool isOption(const std::string& word)
{
    return word == "-" || (word.size() > 1 && (word[0] == '-' || word[0] == '+'));
}

// The words that the option at words[at] takes: two for a cluster that ends in o or O, which a name
// follows (-o errexit, -eo pipefail, bash's -O extglob).
std::size_t optionWords(const std::vector<std::string>& words, std::size_t at)
{
    const std::string& word = words[at];
    return !endsOptions(word) && word[1] != '-' && (word.back() == 'o' || word.back() == 'O') ? 2 : 1;
}

bool isOptionName(const std::string& name)
{
    return !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos;
}

// The options of a shell as its question passes them on, before its -n: those that change how it parses
// (bash's -o posix, -O extglob) or whether it starts at all (-o pipefail, which dash refuses) go along, so
// that the shell refuses what the run refuses; v and -o verbose, which only print, and "--" stay out. None
// when an option changes what "-n FILE" means: -c (a line, no file), -s (standard input), -i, n and
// -o noexec (which a "+" would undo), and every long option and letter not known here.
std::optional<std::vector<std::string>> passedOptions(const std::vector<std::string>& options)
{
    std::vector<std::string> passed;
    for (std::size_t at = 0; at < options.size(); at += optionWords(options, at)) {
        const std::string& word = options[at];
        if (!isOption(word)) return std::nullopt;
        if (endsOptions(word)) {
            if (at + 1 != options.size()) return std::nullopt;
            continue;
        }
        if (word[1] == '-') return std::nullopt;
        std::string cluster(1, word[0]);
        std::string name;
        for (std::size_t i = 1; i < word.size(); ++i) {
            const char letter = word[i];
            if ((letter == 'o' || letter == 'O') && i + 1 == word.size()) {
                if (at + 1 >= options.size() || !isOptionName(options[at + 1]) || options[at + 1] == "noexec")
                    return std::nullopt;
                name = options[at + 1];
                if (letter == 'o' && name == "verbose")
                    name.clear();
                else
                    cluster += letter;
            } else if (letter == 'v') {
                continue;
            } else if (std::string("abCefhuxBEHkPpT").find(letter) == std::string::npos) {
                return std::nullopt;
            } else {
                cluster += letter;
            }
        }
        if (cluster.size() > 1) passed.push_back(cluster);
        if (!name.empty()) passed.push_back(name);
    }
    return passed;
}

// The question for file read by shell, with options that passedOptions has let through.
SyntaxQuestion fileQuestion(const std::string& shell, const std::string& file,
                            const std::vector<std::string>& options = {})
{
    std::vector<std::string> argv{shell};
    argv.insert(argv.end(), options.begin(), options.end());
    // bash parses extglob's patterns only once the option is on, and -n runs no "shopt -s extglob" of the
    // script's: with it on from the start, no pattern that the run reads is taken for a syntax error. Only
    // for bash itself: a "bash" that leads to another shell refuses -O.
    if (baseName(realFile(shell)) == "bash") argv.insert(argv.end(), {"-O", "extglob"});
    argv.insert(argv.end(), {"-n", file});
    return {argv, file};
}

// The question for file read by shell after options; none when an option keeps it from one.
std::optional<SyntaxQuestion> questionAfter(const std::vector<std::string>& options, const std::string& shell,
                                            const std::string& file)
{
    const std::optional<std::vector<std::string>> passed = passedOptions(options);
    if (!passed) return std::nullopt;
    return fileQuestion(shell, file, *passed);
}

std::string withoutBlanksAround(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> blankSeparated(const std::string& text)
{
    std::vector<std::string> words;
    for (std::size_t at = text.find_first_not_of(" \t"); at != std::string::npos;
         at = text.find_first_not_of(" \t", at)) {
        const std::size_t end = text.find_first_of(" \t", at);
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// The question for script whose "#!" line names env with argument: env looks the program up on the PATH
// and runs it with the script. The kernel hands env the rest of the line as one word, so a program with
// options needs env's -S, which splits it.
std::optional<SyntaxQuestion> throughEnv(const std::string& argument, const std::string& script,
                                         const std::string& searchPath)
{
    std::vector<std::string> words;
    if (argument.compare(0, 2, "-S") == 0) {
        // -S reads quotes, backslashes, ${NAME} and comments of its own: such a line is left to the run.
        const std::string split = argument.substr(2);
        if (split.find_first_of("\\'\"$#") != std::string::npos) return std::nullopt;
        words = blankSeparated(split);
    } else if (argument.find_first_of(" \t") == std::string::npos) {
        // "#!/usr/bin/env bash -e" looks for a program named "bash -e": the run says that it is not found.
        words = {argument};
    }
    // An option or an assignment of env's own (env -S -i bash, env -S A=1 bash) is left to the run.
    if (words.empty() || words[0].empty() || words[0][0] == '-' || words[0].find('=') != std::string::npos)
        return std::nullopt;
    const std::string name = baseName(words[0]);
    if (!isProbedShell(name)) return std::nullopt;
    const std::string shell = programOnPath(words[0], searchPath);
    if (shell.empty()) return std::nullopt;
    return questionAfter({words.begin() + 1, words.end()}, shell, script);
}

// The words at the start of command, up to the end of its first simple command (";", "&", "|" or a line
// feed) or the first word that is not plain: one that holds a quote, an expansion, a redirection, a
// pattern or a "#", "=" or "~".
std::vector<std::string> leadingWords(const std::string& command)
{
    static const std::string notPlain = "'\"\\$`<>(){}*?[]~#=";
    std::vector<std::string> words;
    std::string word;
    for (const char c : command) {
        if (c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|') {
            if (!word.empty()) words.push_back(word);
            word.clear();
            if (c != ' ' && c != '\t') break;
        } else if (notPlain.find(c) != std::string::npos) {
            return words;
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

}  // namespace

SyntaxQuestion lineQuestion(const std::string& command) { return {{SystemShell, "-n", "-c", command}, ""}; }

std::optional<SyntaxQuestion> scriptQuestion(const std::string& script, const std::string& searchPath)
{
    if (script.empty() || script[0] == '-' || !runnableFile(script)) return std::nullopt;
    const int fd = ::open(script.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    // The kernel reads as much of a "#!" line.
    char head[256];
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    if (got <= 0) return std::nullopt;
    const std::string start(head, static_cast<std::size_t>(got));
    if (start.compare(0, 2, "#!") != 0) {
        // Without "#!" the kernel refuses the file and the shell reads it itself, unless it is a program.
        if (start.compare(0, 4, "\177ELF") == 0 || start.find('\0') != std::string::npos) return std::nullopt;
        return fileQuestion(SystemShell, script);
    }
    const std::size_t end = start.find('\n');
    if (end == std::string::npos) return std::nullopt;
    const std::string line = start.substr(2, end - 2);
    // A CR is part of the interpreter's name or of its argument, which the run refuses (127, or an option
    // that the shell does not know).
    if (line.find('\r') != std::string::npos || line.find('\0') != std::string::npos) return std::nullopt;
    // The kernel takes the interpreter and the rest of the line as one argument, blanks around it removed.
    const std::size_t from = line.find_first_not_of(" \t");
    if (from == std::string::npos) return fileQuestion(SystemShell, script);
    const std::size_t to = line.find_first_of(" \t", from);
    const std::string interpreter = line.substr(from, to - from);
    const std::string argument = to == std::string::npos ? "" : withoutBlanksAround(line.substr(to));
    if (!runnableFile(interpreter)) return std::nullopt;
    const std::string name = baseName(interpreter);
    if (name == "env") return throughEnv(argument, script, searchPath);
    if (!isProbedShell(name)) return std::nullopt;
    if (argument.empty()) return fileQuestion(interpreter, script);
    return questionAfter({argument}, interpreter, script);
}

std::optional<SyntaxQuestion> handedScriptQuestion(const std::string& shell, const std::vector<std::string>& options,
                                                   const std::string& file)
{
    const std::string name = baseName(shell);
    if (!isProbedShell(name) || !runnableFile(shell)) return std::nullopt;
    struct stat info;
    if (file.empty() || file[0] == '-' || ::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return questionAfter(options, shell, file);
}

std::vector<SyntaxQuestion> syntaxQuestions(const std::string& command, const std::string& searchPath)
{
    std::vector<SyntaxQuestion> questions{lineQuestion(command)};
    const std::vector<std::string> words = leadingWords(command);
    if (words.empty()) return questions;
    const std::string& program = words[0];
    const std::string name = baseName(program);
    std::optional<SyntaxQuestion> script;
    if (isProbedShell(name)) {
        // sh [options] FILE: the options up to the file, which is the first word that is none.
        std::size_t at = 1;
        while (at < words.size() && isOption(words[at])) {
            const bool last = endsOptions(words[at]);
            at += optionWords(words, at);
            if (last) break;
        }
        const std::string shell = programOnPath(program, searchPath);
        if (at < words.size() && !shell.empty())
            script = handedScriptQuestion(shell, {words.begin() + 1, words.begin() + static_cast<long>(at)}, words[at]);
    } else if (program.find('/') != std::string::npos) {
        script = scriptQuestion(program, searchPath);
    }
    if (script) questions.push_back(*script);
    return questions;
}

std::string programOnPath(const std::string& name, const std::string& searchPath)
{
    const auto runnable = [](const std::string& file) {
        struct stat info;
        return ::stat(file.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && ::access(file.c_str(), X_OK) == 0;
    };
    if (name.empty()) return "";
    if (name.find('/') != std::string::npos) return runnable(name) ? name : "";
    for (std::size_t from = 0;;) {
        const std::size_t colon = searchPath.find(':', from);
        const std::string folder = searchPath.substr(from, colon == std::string::npos ? colon : colon - from);
        const std::string file = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (runnable(file)) return file;
        if (colon == std::string::npos) return "";
        from = colon + 1;
    }
}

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

std::string syntaxCheckLine(const std::vector<SyntaxQuestion>& questions)
{
    std::string line;
    for (const SyntaxQuestion& question : questions) {
        if (!line.empty()) line += " && ";
        for (std::size_t i = 0; i < question.argv.size(); ++i) {
            const std::string& word = question.argv[i];
            const bool plain = !word.empty() && word.find_first_not_of(
                                                    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                    "0123456789_./:,+%@-") == std::string::npos;
            line += (i ? " " : "") + (plain ? word : shellQuoted(word));
        }
    }
    return line;
}

std::string shellSyntaxCheckLine(const std::string& command)
{
    // dash's own search path, where the daemon was started without one.
    const char* path = std::getenv("PATH");
    return syntaxCheckLine(
        syntaxQuestions(command, path ? path : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"));
}
