// SPDX-License-Identifier: MIT
// The splitter held to dash, the daemon's /bin/sh, on random lines of the shell's special bytes: wherever dash
// reads a line, the splitter reads it too; and where both read it, every program that dash runs (and the
// folder it runs in) is one the splitter names, and every file that dash writes is one the splitter names
// as written. dash runs the lines in a folder of the test's own, with only stub programs on its PATH.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <dirent.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "shellcommand.h"
#include "shellverdict.h"
#include "toolrun.h"

namespace {

const char* const Dash = "/bin/dash";

// The pieces of the random lines: words that are the stubs, folders, assignments, quotes, and the shell's
// operators, reserved words and special bytes. Nothing here names a path outside the test's folder, nor a
// builtin that could leave it (exec, eval, ., trap), nor a loop that could run for ever.
const std::vector<std::string> Pieces = {
    "a", "b", "c", "'a'", "\"b\"", "\\c", "a\\ b", "x=1", "cd d", "cd", "d", ";", "&", "&&", "||", "|", "(", ")",
    "{", "}", ">", ">>", ">|", "<", "<>", "&>", "<<<", "2>", ">&", "$(", "`", "#", "\n", "'", "\"", "\\", "$x",
    "!", "if", "then", "else", "fi", "for", "in", "do", "done", "f", "g", "=", "$((1))", "\\\n"};

// A random line of up to max pieces, some of them glued together.
std::string randomLine(std::mt19937& random, std::size_t max)
{
    std::string line;
    const std::size_t count = 1 + random() % max;
    for (std::size_t i = 0; i < count; ++i) {
        line += Pieces[random() % Pieces.size()];
        if (random() % 4 != 0) line += ' ';
    }
    return line;
}

bool splitterReads(const koraxctl::ShellLine& line) { return line.error.empty() && !line.unclosedQuote; }

// What the splitter says a line runs and writes: "program|folder" and "folder/file", where the folder is
// the test's root for no cd before and "?" when a cd left it unknown.
struct Named {
    std::set<std::string> programs, writes;
    bool unjudged = false;  // the check names the line as not followed: it gives no exit 0
};

std::string folderOf(const std::string& folder, bool noFolder, const std::string& root)
{
    if (noFolder) return root;
    return folder.empty() ? "?" : folder;
}

void collect(const koraxctl::ShellLine& line, const std::string& root, Named& named, int depth = 0)
{
    if (!line.unjudged.empty() || !line.error.empty() || depth > 4) named.unjudged = true;
    for (const koraxctl::SimpleCommand& command : line.commands) {
        if (!command.words.front().unknown.empty()) named.unjudged = true;
        named.programs.insert(command.words.front().value + "|" + folderOf(command.folder, command.noFolder, root));
    }
    for (const koraxctl::Redirection& write : line.writes) {
        if (!write.target.unknown.empty()) {
            named.unjudged = true;
            continue;
        }
        const std::string& file = write.target.value;
        named.writes.insert(file[0] == '/' ? file
                                           : folderOf(write.folder, write.noFolder, root) + "/" + file);
    }
    for (const koraxctl::Substitution& substitution : line.substitutions) {
        koraxctl::ShellLine inner = koraxctl::splitShellLine(substitution.text);
        for (koraxctl::SimpleCommand& command : inner.commands)
            if (command.noFolder) command.folder = substitution.folder, command.noFolder = substitution.noFolder;
        for (koraxctl::Redirection& write : inner.writes)
            if (write.noFolder) write.folder = substitution.folder, write.noFolder = substitution.noFolder;
        collect(inner, root, named, depth + 1);
    }
}

// The files below folder, as paths, but for the stubs' folder and their log.
void filesBelow(const std::string& folder, std::set<std::string>& files)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == "bin" || name == "log") continue;
        const std::string path = folder + "/" + name;
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode))
            filesBelow(path, files);
        else
            files.insert(path);
    }
    ::closedir(dir);
}

void removeFilesBelow(const std::string& folder)
{
    std::set<std::string> files;
    filesBelow(folder, files);
    for (const std::string& file : files) ::unlink(file.c_str());
}

// Runs line with dash in root, in a process group of its own, and waits for every process of it.
void runInDash(const std::string& line, const std::string& root)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        if (::chdir(root.c_str()) != 0) ::_exit(126);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
        const std::string path = "PATH=" + root + "/bin", home = "HOME=" + root;
        char* env[] = {const_cast<char*>(path.c_str()), const_cast<char*>(home.c_str()), nullptr};
        ::execle(Dash, "sh", "-c", line.c_str(), static_cast<char*>(nullptr), env);
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    const timespec pause{0, 1000000};
    int status;
    for (int waited = 0; ::waitpid(pid, &status, WNOHANG) == 0; ++waited) {
        if (waited > 3000) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        ::nanosleep(&pause, nullptr);
    }
    // What dash left in the background ends too.
    for (int waited = 0; ::kill(-pid, 0) == 0 && waited < 3000; ++waited) ::nanosleep(&pause, nullptr);
    ::kill(-pid, SIGKILL);
}

// The same 2,000 random lines, in four slices of 500 that may run side by side: every slice draws the whole
// stream from the same seed and tries its own part of it.
constexpr int Lines = 2000, Slices = 4;

class ShellSplitAgainstDash : public testing::TestWithParam<int> {};

TEST_P(ShellSplitAgainstDash, ReadsRunsAndWritesWhatDashDoes)
{
    if (::access(Dash, X_OK) != 0) GTEST_SKIP() << Dash << " is not here";
    TempFolder folder;
    const std::string root = folder.path();
    ASSERT_EQ(0, ::mkdir(folder.file("bin").c_str(), 0755));
    for (const char* stub : {"a", "b", "c", "f", "g"})
        writeFile(folder.file(std::string("bin/") + stub),
                  "#!/bin/dash\necho \"${0##*/}|$(pwd -P)\" >> " + folder.file("log") + "\n", 0755);
    // cd d may come many times in a line: each finds a d below.
    std::string nested = root;
    for (int i = 0; i < 12; ++i) ASSERT_EQ(0, ::mkdir((nested += "/d").c_str(), 0755));

    std::mt19937 random(25);
    const int first = GetParam() * (Lines / Slices), end = first + Lines / Slices;
    int ran = 0, disagree = 0, refusedByTheSplitterOnly = 0, refusedByDashOnly = 0;
    std::ostringstream faults;
    for (int round = 0; round < end; ++round) {
        const std::string line = randomLine(random, 10);
        if (round < first) continue;
        const koraxctl::ShellVerdict dash = koraxctl::syntaxOfLine(Dash, line);
        ASSERT_TRUE(dash.asked) << dash.message;
        const bool split = splitterReads(koraxctl::splitShellLine(line));
        if (dash.accepted != split) {
            ++disagree;
            if (dash.accepted) {
                ++refusedByTheSplitterOnly;
                faults << "dash reads, the splitter does not: " << testing::PrintToString(line) << "\n";
            } else {
                ++refusedByDashOnly;
            }
        }
        if (!dash.accepted || !split) continue;
        // Where both read it: run it from the root, as a cd would have left it.
        const std::string run = "cd " + root + "\n" + line;
        Named named;
        collect(koraxctl::splitShellLine(run), root, named);
        if (named.unjudged) continue;
        ::unlink(folder.file("log").c_str());
        removeFilesBelow(root);
        runInDash(run, root);
        ++ran;
        std::istringstream log(fileExists(folder.file("log")) ? readFile(folder.file("log")) : "");
        std::string started;
        while (std::getline(log, started)) {
            const std::string program = started.substr(0, started.find('|'));
            if (!named.programs.count(started) && !named.programs.count(program + "|?"))
                faults << "dash ran " << started << ", not named: " << testing::PrintToString(line) << "\n";
        }
        std::set<std::string> written;
        filesBelow(root, written);
        for (const std::string& file : written) {
            const std::string name = file.substr(file.rfind('/') + 1);
            bool known = named.writes.count(file) != 0;
            for (const std::string& w : named.writes)
                if (w.rfind("?/", 0) == 0 && w.substr(2) == name) known = true;
            if (!known) faults << "dash wrote " << file << ", not named: " << testing::PrintToString(line) << "\n";
        }
    }
    // The figure: how often the two differ on whether a line is read at all.
    std::printf("splitter and dash differ on %d of random lines %d to %d (dash alone refuses %d, the splitter "
                "alone %d); %d lines run\n",
                disagree, first + 1, end, refusedByDashOnly, refusedByTheSplitterOnly, ran);
    EXPECT_EQ("", faults.str());
}

INSTANTIATE_TEST_SUITE_P(Slices, ShellSplitAgainstDash, testing::Range(0, Slices));

}  // namespace
