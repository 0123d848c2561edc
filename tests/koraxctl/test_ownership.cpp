// SPDX-License-Identifier: MIT
// koraxctl check on who besides root could change the settings file, a program that it names, or a folder
// on the way to either: a small file tree in a temporary folder, with owners and modes set per case.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "settingscheck.h"
#include "toolrun.h"

namespace {

// Who a file of a case belongs to.
enum class Who { Unchanged, Root, Stranger };

// A change to the tree of the case, made as root.
struct Change {
    const char* path;  // in the case's folder, "" for the folder itself
    unsigned mode;     // 0 leaves the mode (a link has none of its own)
    Who owner;
    Who group;
};

struct Expected {
    std::size_t line;     // 0: the settings file as a whole
    const char* message;  // @DIR@ stands for the case's folder, @ID@ for the stranger's uid and gid
};

struct OwnershipCase {
    const char* name;
    std::vector<Change> changes;
    std::vector<Expected> findings;  // all of them errors
    int exitCode;
};

void PrintTo(const OwnershipCase& c, std::ostream* os) { *os << c.name; }

// The safety keys at their packaged values, which every file here holds (what their absence gives is
// test_check.cpp's).
const std::string SafetyLines =
    "LowBatteryTurnOffTime=0\nMainsSteadyTime=60\nShutDownGraceTime=120\nRestartOnMains=60\n";

// The tree of every case, all root's and safe: the settings in etc/, the daemon's path a link to them in
// share/, and one program of each kind that the settings start.

const std::string Settings =
    "Logfile=@DIR@/korax.log\n"
    "Sleep=5\n"
    "TurnOffTime=60\n"
    "ShutDownScript=@DIR@/sbin/off.sh\n"      // line 4: a program by its path
    "PRI_POW=ups-note mains\n"                // line 5: found on the PATH, in bin/, after early/
    "SEC_POW=/bin/sh @DIR@/lib/battery.sh\n"  // line 6: a script through an interpreter
    "BAT_LOW=@DIR@/low\n" +                   // line 7: a link to opt/low.sh
    SafetyLines;

// The PATH of the cases: two folders of the case, then the system's for /bin/sh.
const char* const SearchPath = "@DIR@/early:@DIR@/bin:/usr/bin:/bin";

const std::vector<OwnershipCase> Cases = {
    {"all_root_and_safe", {}, {}, 0},
    {"settings_writable_by_group",
     {{"etc/config.korax", 0664, Who::Unchanged, Who::Stranger}},
     {{0,
       "the settings file '@DIR@/etc/config.korax' (owner root, group @ID@, mode 0664): group @ID@ can write it: "
       "any member can run commands as root"}},
     2},
    {"settings_writable_by_others",
     {{"etc/config.korax", 0646, Who::Unchanged, Who::Unchanged}},
     {{0,
       "the settings file '@DIR@/etc/config.korax' (owner root, group root, mode 0646): every user can write it: "
       "any user can run commands as root"}},
     2},
    {"settings_owned_by_another_user",
     {{"etc/config.korax", 0, Who::Stranger, Who::Unchanged}},
     {{0,
       "the settings file '@DIR@/etc/config.korax' (owner @ID@, group root, mode 0644): user @ID@ owns it: that "
       "user can run commands as root"}},
     2},
    {"folder_above_settings_writable_by_group",
     {{"etc", 0775, Who::Unchanged, Who::Stranger}},
     {{0,
       "the folder '@DIR@/etc' (owner root, group @ID@, mode 0775), on the way to the settings file: group @ID@ "
       "can write it: any member can run commands as root"}},
     2},
    {"folder_of_the_daemons_link_writable_by_others",
     {{"share", 0777, Who::Unchanged, Who::Unchanged}},
     {{0,
       "the folder '@DIR@/share' (owner root, group root, mode 0777), on the way from '@DIR@/share/config.korax', "
       "which the daemon reads, to the settings file: every user can write it: any user can run commands as root"}},
     2},
    {"script_writable_by_group",
     {{"sbin/off.sh", 0775, Who::Unchanged, Who::Stranger}},
     {{4,
       "'@DIR@/sbin/off.sh' (owner root, group @ID@, mode 0775), which ShutDownScript runs: group @ID@ can write "
       "it: any member can run commands as root"}},
     2},
    {"script_writable_by_others",
     {{"sbin/off.sh", 0757, Who::Unchanged, Who::Unchanged}},
     {{4,
       "'@DIR@/sbin/off.sh' (owner root, group root, mode 0757), which ShutDownScript runs: every user can write "
       "it: any user can run commands as root"}},
     2},
    {"script_owned_by_another_user_who_can_write_it_with_the_group",
     {{"sbin/off.sh", 0775, Who::Stranger, Who::Stranger}},
     {{4,
       "'@DIR@/sbin/off.sh' (owner @ID@, group @ID@, mode 0775), which ShutDownScript runs: user @ID@ owns it and "
       "group @ID@ can write it: that user and any member can run commands as root"}},
     2},
    {"folder_above_script_owned_by_another_user",
     {{"sbin", 0, Who::Stranger, Who::Unchanged}},
     {{4,
       "the folder '@DIR@/sbin' (owner @ID@, group root, mode 0755), on the way to '@DIR@/sbin/off.sh', which "
       "ShutDownScript runs: user @ID@ owns it: that user can run commands as root"}},
     2},
    {"program_found_on_the_path_writable_by_group",
     {{"bin/ups-note", 0775, Who::Unchanged, Who::Stranger}},
     {{5,
       "'@DIR@/bin/ups-note' (owner root, group @ID@, mode 0775), which PRI_POW runs: group @ID@ can write it: any "
       "member can run commands as root"}},
     2},
    {"folder_that_the_path_searches_first_writable_by_others",
     {{"early", 0777, Who::Unchanged, Who::Unchanged}},
     {{5,
       "the folder '@DIR@/early' (owner root, group root, mode 0777), which the daemon's PATH searches before "
       "'@DIR@/bin/ups-note', for PRI_POW: every user can write it: any user can run commands as root"}},
     2},
    {"script_of_an_interpreter_writable_by_others",
     {{"lib/battery.sh", 0646, Who::Unchanged, Who::Unchanged}},
     {{6,
       "'@DIR@/lib/battery.sh' (owner root, group root, mode 0646), which SEC_POW runs through '/bin/sh': every "
       "user can write it: any user can run commands as root"}},
     2},
    {"symlinked_script_owned_by_another_user",
     {{"opt/low.sh", 0, Who::Stranger, Who::Unchanged}},
     {{7,
       "'@DIR@/opt/low.sh' (owner @ID@, group root, mode 0755), which BAT_LOW runs as '@DIR@/low': user @ID@ owns "
       "it: that user can run commands as root"}},
     2},
    {"folder_of_a_symlinked_script_writable_by_group",
     {{"opt", 0775, Who::Unchanged, Who::Stranger}},
     {{7,
       "the folder '@DIR@/opt' (owner root, group @ID@, mode 0775), on the way to '@DIR@/low', which BAT_LOW runs: "
       "group @ID@ can write it: any member can run commands as root"}},
     2},
    // Like /tmp: others may add entries, but only root may rename or remove root's.
    // The log in it is the one finding: the sticky bit guards the entries there, not the names to come.
    {"sticky_folder_that_all_can_write_with_root_entries",
     {{"", 01777, Who::Unchanged, Who::Unchanged}},
     {{1,
       "the folder of the Logfile is not root's alone: '@DIR@' may be written by others: another user could point "
       "the log at any file through a link (the daemon follows no link there)"}},
     2},
    {"link_of_another_user_in_a_sticky_folder_that_all_can_write",
     {{"", 01777, Who::Unchanged, Who::Unchanged}, {"low", 0, Who::Stranger, Who::Unchanged}},
     {{1,
       "the folder of the Logfile is not root's alone: '@DIR@' may be written by others: another user could point "
       "the log at any file through a link (the daemon follows no link there)"},
      {7,
       "the symbolic link '@DIR@/low' (owner @ID@, group root, mode 0777), on the way to '@DIR@/low', which BAT_LOW "
       "runs: user @ID@ owns it, in a folder that others can write: that user can run commands as root"}},
     2},
    // Not runnable now, but its owner may make it so, and the PATH would find it first.
    {"file_of_another_user_where_the_path_searches_first",
     {{"early/ups-note", 0644, Who::Stranger, Who::Unchanged}},
     {{5,
       "'@DIR@/early/ups-note' (owner @ID@, group root, mode 0644), which the daemon's PATH would find before "
       "'@DIR@/bin/ups-note', for PRI_POW: user @ID@ owns it: that user can run commands as root"}},
     2},
};

bool belongsToRootAlone(const std::string& path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && info.st_uid == 0 &&
           (!(info.st_mode & (S_IWGRP | S_IWOTH)) || (info.st_mode & S_ISVTX));
}

// A folder for the cases whose folders above all belong to root, writable by nobody else or sticky, so
// that every finding is about the case's own tree, wherever TMPDIR points: TMPDIR if it is such a folder,
// else /tmp; "" when neither is.
std::string folderForCases()
{
    const char* tmpdir = std::getenv("TMPDIR");
    for (const std::string& candidate : {std::string(tmpdir ? tmpdir : ""), std::string("/tmp")}) {
        char real[PATH_MAX];
        if (candidate.empty() || !::realpath(candidate.c_str(), real)) continue;
        std::string folder = real;
        bool safe = belongsToRootAlone("/");
        for (; safe && folder.size() > 1; folder = folder.substr(0, std::max<std::size_t>(folder.rfind('/'), 1)))
            safe = belongsToRootAlone(folder);
        if (safe) return real;
    }
    return "";
}

// A number that is neither a user nor a group here: a stranger that owns files without an account.
unsigned strangerId()
{
    unsigned id = 4242;
    while (::getpwuid(id) || ::getgrgid(id)) ++id;
    return id;
}

class OwnershipTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) GTEST_SKIP() << "the cases need files of root and of another user: chown needs root";
        if (Base.empty())
            GTEST_SKIP() << "neither TMPDIR nor /tmp lies only in folders that root alone may change, "
                            "which every finding would name";
        ASSERT_EQ(0, ::chmod(Folder.path().c_str(), 0755));
        for (const char* folder : {"etc", "share", "sbin", "bin", "early", "lib", "opt"})
            ASSERT_EQ(0, ::mkdir(Folder.file(folder).c_str(), 0755)) << folder;
        writeFile(Folder.file("etc/config.korax"), expand(Settings), 0644);
        ASSERT_EQ(0, ::symlink(Folder.file("etc/config.korax").c_str(), Folder.file("share/config.korax").c_str()));
        for (const char* program : {"sbin/off.sh", "bin/ups-note", "opt/low.sh"})
            writeFile(Folder.file(program), "#!/bin/sh\n", 0755);
        writeFile(Folder.file("lib/battery.sh"), "logger on battery\n", 0644);
        ASSERT_EQ(0, ::symlink(Folder.file("opt/low.sh").c_str(), Folder.file("low").c_str()));
        // mkdir leaves the mode to the umask.
        for (const char* folder : {"etc", "share", "sbin", "bin", "early", "lib", "opt"})
            ASSERT_EQ(0, ::chmod(Folder.file(folder).c_str(), 0755));
    }

    std::string expand(const std::string& text) const
    {
        return replaceAll(replaceAll(text, "@DIR@", Folder.path()), "@ID@", std::to_string(Stranger));
    }

    // Makes the change; a path that is not there yet becomes a file.
    void apply(const Change& change) const
    {
        const std::string path = *change.path ? Folder.file(change.path) : Folder.path();
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0) writeFile(path, "#!/bin/sh\n", 0644);
        const auto id = [&](Who who) { return who == Who::Root ? 0u : who == Who::Stranger ? Stranger : UINT_MAX; };
        ASSERT_EQ(0, ::lchown(path.c_str(), id(change.owner), id(change.group))) << path;
        if (change.mode != 0) {
            ASSERT_EQ(0, ::chmod(path.c_str(), change.mode)) << path;
        }
    }

    koraxctl::CheckHost host() const { return {expand(SearchPath), true, Folder.file("share/config.korax"), Accounts}; }

    // The findings as "line: severity: message".
    static std::vector<std::string> described(const std::vector<koraxctl::Finding>& found)
    {
        std::vector<std::string> lines;
        for (const koraxctl::Finding& f : found)
            lines.push_back(std::to_string(f.line) + ": " + koraxctl::severityName(f.severity) + ": " + f.message);
        return lines;
    }

    const std::string Base = folderForCases();
    const unsigned Stranger = strangerId();
    TempFolder Folder{"korax-owners-", Base};
    std::string Accounts;  // a root with etc/passwd and etc/group for the check, "" for the system's
    // Which file the daemon reads, said for every settings file of the tree.
    const std::string DaemonNote =
        "0: note: the daemon reads this file, as '" + Folder.file("share/config.korax") + "'";
};

class Ownership : public OwnershipTree, public ::testing::WithParamInterface<OwnershipCase> {};

TEST_P(Ownership, NamesWhoCouldRunCommandsAsRoot)
{
    const OwnershipCase& c = GetParam();
    for (const Change& change : c.changes) ASSERT_NO_FATAL_FAILURE(apply(change));
    const std::string file = Folder.file("etc/config.korax");
    const std::vector<koraxctl::Finding> found = koraxctl::checkSettingsFile(file, readFile(file), host());
    std::vector<std::string> expected = {DaemonNote};
    for (const Expected& e : c.findings) expected.push_back(std::to_string(e.line) + ": error: " + expand(e.message));
    EXPECT_EQ(expected, described(found));
    EXPECT_EQ(c.exitCode, koraxctl::exitStatusOf(found));
}

INSTANTIATE_TEST_SUITE_P(Trees, Ownership, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<OwnershipCase>& info) {
                             return std::string(info.param.name);
                         });

// A draft in another user's folder: who may change it is a note, for it is not the daemon's file; the same
// file as the daemon's is an error.
TEST_F(OwnershipTree, DraftsPlaceIsANote)
{
    ASSERT_EQ(0, ::mkdir(Folder.file("home").c_str(), 0755));
    ASSERT_NO_FATAL_FAILURE(apply({"home", 0755, Who::Stranger, Who::Stranger}));
    const std::string draft = Folder.file("home/draft.korax");
    writeFile(draft, readFile(Folder.file("etc/config.korax")), 0644);
    const std::vector<koraxctl::Finding> found = koraxctl::checkSettingsFile(draft, readFile(draft), host());
    const std::vector<std::string> lines = described(found);
    EXPECT_EQ(0, koraxctl::exitStatusOf(found)) << testing::PrintToString(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "0: note: the daemon reads '" + Folder.file("share/config.korax") + "', not this file"),
              lines.end())
        << testing::PrintToString(lines);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind("0: note: the folder '" + Folder.file("home") + "'", 0) == 0 &&
               line.find("(a draft: this counts for the daemon's own file)") != std::string::npos;
    })) << testing::PrintToString(lines);
    // Made the daemon's file, the same place is an error.
    ASSERT_EQ(0, ::unlink(Folder.file("share/config.korax").c_str()));
    ASSERT_EQ(0, ::symlink(draft.c_str(), Folder.file("share/config.korax").c_str()));
    EXPECT_EQ(2, koraxctl::exitStatusOf(koraxctl::checkSettingsFile(draft, readFile(draft), host())));
}

// The tool itself prints such findings in the compilers' form, at the line that names the program, and
// exits with 2, even on the daemon's own PATH.
TEST_F(OwnershipTree, ToolPrintsTheFindingsAsErrors)
{
    const std::string file = Folder.file("etc/config.korax");
    writeFile(file, expand("Logfile=@DIR@/korax.log\nSleep=5\nTurnOffTime=60\nShutDownScript=@DIR@/sbin/off.sh\n" +
                           SafetyLines));
    ASSERT_NO_FATAL_FAILURE(apply({"etc/config.korax", 0664, Who::Unchanged, Who::Stranger}));
    ASSERT_NO_FATAL_FAILURE(apply({"sbin/off.sh", 0, Who::Stranger, Who::Unchanged}));
    const ToolResult result = runTool({KORAXCTL, "check", "--quiet", file}, "",
                                      {"KORAXCTL_DAEMON_SETTINGS=" + Folder.file("share/config.korax")});
    EXPECT_EQ(expand(file + ": note: the daemon reads this file, as '@DIR@/share/config.korax'\n" + file +
                     ": error: the settings file '" + file +
                     "' (owner root, group @ID@, mode 0664): group @ID@ can write it: any member can run commands as "
                     "root\n" +
                     file +
                     ":4: error: '@DIR@/sbin/off.sh' (owner @ID@, group root, mode 0755), which ShutDownScript runs: "
                     "user @ID@ owns it: that user can run commands as root\n"),
              result.err);
    EXPECT_EQ("", result.out);
    EXPECT_EQ(2, result.exitCode);
}

// Every program and script that a command line would run, as the shell splits it: through wrappers, after
// operators, in sh -c, after a cd, and for a script of root's its "#!" interpreter and the files it sources.
struct CommandCase {
    const char* name;
    std::string command;  // the value of PRI_POW, on line 5
    std::vector<Change> changes;
    std::vector<std::string> findings;  // "severity: message", all on line 5
    int exitCode;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

// What a script of another user, run as root, gives.
const std::string Theirs =
    "error: '@DIR@/sbin/theirs.sh' (owner @ID@, group root, mode 0755), which PRI_POW runs: user @ID@ owns it: "
    "that user can run commands as root";

CommandCase theirsBehind(const char* name, const std::string& command) { return {name, command, {}, {Theirs}, 2}; }

const std::vector<CommandCase> CommandCases = {
    theirsBehind("alone", "@DIR@/sbin/theirs.sh"),
    theirsBehind("timeout", "timeout 60 @DIR@/sbin/theirs.sh"),
    theirsBehind("timeout_with_options", "timeout -k 5 --signal=TERM 60 @DIR@/sbin/theirs.sh"),
    theirsBehind("nohup", "nohup @DIR@/sbin/theirs.sh"),
    theirsBehind("nice", "nice @DIR@/sbin/theirs.sh"),
    theirsBehind("nice_n", "nice -n 5 @DIR@/sbin/theirs.sh"),
    theirsBehind("env", "env @DIR@/sbin/theirs.sh"),
    theirsBehind("env_with_assignments", "env -i LANG=C @DIR@/sbin/theirs.sh"),
    theirsBehind("setsid", "setsid -f @DIR@/sbin/theirs.sh"),
    theirsBehind("sudo", "sudo -u root @DIR@/sbin/theirs.sh"),
    theirsBehind("exec", "exec @DIR@/sbin/theirs.sh"),
    theirsBehind("command", "command @DIR@/sbin/theirs.sh"),
    theirsBehind("assignment_and_wrappers", "LANG=C nice -n 5 nohup @DIR@/sbin/theirs.sh >/dev/null 2>&1"),
    theirsBehind("after_and", "/bin/true && @DIR@/sbin/theirs.sh"),
    theirsBehind("after_or", "/bin/false || @DIR@/sbin/theirs.sh"),
    theirsBehind("in_a_pipeline", "/bin/true | @DIR@/sbin/theirs.sh"),
    theirsBehind("sh_c_in_single_quotes", "sh -c '/bin/true; @DIR@/sbin/theirs.sh'"),
    theirsBehind("bash_c", "/bin/bash -c '@DIR@/sbin/theirs.sh x'"),
    theirsBehind("cd_then_relative", "cd @DIR@/sbin && ./theirs.sh"),
    theirsBehind("cd_then_relative_folder", "cd @DIR@ && sbin/theirs.sh"),
    {"after_a_semicolon",
     "/bin/true; @DIR@/sbin/theirs.sh",
     {},
     {"warning: PRI_POW: '/bin/true' runs in the foreground: the appended \" &\" sends only the last part, "
      "'@DIR@/sbin/theirs.sh', to the background, and the daemon's loop waits until '/bin/true' ends. Put the "
      "command in a script, or in braces, '{ /bin/true; @DIR@/sbin/theirs.sh; }', so that all of it goes to the "
      "background",
      Theirs},
     2},
    {"after_a_line_feed",
     "\"/bin/true\n@DIR@/sbin/theirs.sh\"",
     {},
     {"warning: the value of 'PRI_POW' runs over lines 5 to 6: a line feed inside double quotes is part of the value",
      "error: PRI_POW runs over several lines: only the last is sent to the background, the others hold the daemon "
      "up until they end",
      Theirs},
     2},
    {"interpreter_that_others_can_write",
     "@DIR@/sbin/interp.sh",
     {{"lib/interp", 0757, Who::Unchanged, Who::Unchanged}},
     {"error: '@DIR@/lib/interp' (owner root, group root, mode 0757), the interpreter ('#!') of "
      "'@DIR@/sbin/interp.sh', which PRI_POW runs: every user can write it: any user can run commands as root"},
     2},
    {"file_sourced_with_a_dot",
     "@DIR@/sbin/sources.sh",
     {{"lib/common.sh", 0, Who::Stranger, Who::Unchanged}},
     {"error: '@DIR@/lib/common.sh' (owner @ID@, group root, mode 0644), which '@DIR@/sbin/sources.sh' sources, for "
      "PRI_POW: user @ID@ owns it: that user can run commands as root"},
     2},
    {"file_sourced_with_source_in_a_script_given_to_sh",
     "/bin/sh @DIR@/sbin/sources.sh",
     {{"lib/more.sh", 0664, Who::Unchanged, Who::Stranger}},
     {"error: '@DIR@/lib/more.sh' (owner root, group @ID@, mode 0664), which '@DIR@/sbin/sources.sh' sources, for "
      "PRI_POW: group @ID@ can write it: any member can run commands as root"},
     2},
    {"dot_in_the_command_itself",
     ". @DIR@/lib/common.sh",
     {{"lib/common.sh", 0, Who::Stranger, Who::Unchanged}},
     {"error: '@DIR@/lib/common.sh' (owner @ID@, group root, mode 0644), which PRI_POW runs with '.': user @ID@ owns "
      "it: that user can run commands as root"},
     2},
    {"scripts_of_root_alone", "@DIR@/sbin/sources.sh & @DIR@/sbin/interp.sh", {}, {}, 0},
    {"script_of_another_user_is_not_read",
     "@DIR@/sbin/theirs.sh",
     {{"lib/interp", 0757, Who::Unchanged, Who::Unchanged}},
     {Theirs},
     2},
};

class CommandTree : public OwnershipTree, public ::testing::WithParamInterface<CommandCase> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OwnershipTree::SetUp());
        if (IsSkipped()) return;
        writeFile(Folder.file("sbin/theirs.sh"), "#!/bin/sh\n", 0755);
        ASSERT_EQ(0, ::chown(Folder.file("sbin/theirs.sh").c_str(), Stranger, 0));
        // theirs.sh would hand its interpreter's findings to the cases that make it writable.
        writeFile(Folder.file("bin/sudo"), "#!/bin/sh\n", 0755);
        writeFile(Folder.file("lib/interp"), "#!/bin/sh\n", 0755);
        writeFile(Folder.file("sbin/interp.sh"), expand("#!@DIR@/lib/interp -e\n"), 0755);
        writeFile(Folder.file("sbin/sources.sh"),
                  expand("#!/bin/sh\n. @DIR@/lib/common.sh\nif true; then source @DIR@/lib/more.sh; fi\n"), 0755);
        writeFile(Folder.file("lib/common.sh"), "x=1\n", 0644);
        writeFile(Folder.file("lib/more.sh"), "y=1\n", 0644);
    }
};

TEST_P(CommandTree, JudgesEveryProgramThatTheLineRuns)
{
    const CommandCase& c = GetParam();
    for (const Change& change : c.changes) ASSERT_NO_FATAL_FAILURE(apply(change));
    const std::string file = Folder.file("etc/config.korax");
    writeFile(file, expand("Logfile=@DIR@/korax.log\nSleep=5\nTurnOffTime=60\nShutDownScript=/bin/true\nPRI_POW=" +
                           c.command + "\n" + SafetyLines));
    const std::vector<koraxctl::Finding> found = koraxctl::checkSettingsFile(file, readFile(file), host());
    std::vector<std::string> expected = {DaemonNote};
    for (const std::string& finding : c.findings) expected.push_back("5: " + expand(finding));
    EXPECT_EQ(expected, described(found));
    EXPECT_EQ(c.exitCode, koraxctl::exitStatusOf(found));
}

INSTANTIATE_TEST_SUITE_P(Lines, CommandTree, ::testing::ValuesIn(CommandCases),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                             return std::string(info.param.name);
                         });

// A file with an ACL: the group bits of its mode are the ACL's mask, and the users and groups that may write
// it are those that the ACL names.
struct AclCase {
    const char* name;
    std::string acl;      // as setfacl writes it: u::rw,g::r,g:@ID@:rw,m::rw,o::r
    const char* finding;  // on line 4, "" for none
};

void PrintTo(const AclCase& c, std::ostream* os) { *os << c.name; }

// The bytes of system.posix_acl_access for acl: version 2, then a tag, permissions and id for each entry.
std::string aclBytes(const std::string& acl)
{
    std::string bytes = std::string("\x02\0\0\0", 4);
    const auto add = [&](unsigned value, int length) {
        for (int i = 0; i < length; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    std::istringstream entries(acl);
    std::string entry;
    while (std::getline(entries, entry, ',')) {
        const std::size_t first = entry.find(':'), second = entry.find(':', first + 1);
        const std::string kind = entry.substr(0, first), id = entry.substr(first + 1, second - first - 1);
        const std::string rights = entry.substr(second + 1);
        unsigned tag = kind == "m"   ? 0x10
                       : kind == "o" ? 0x20
                       : kind == "u" ? (id.empty() ? 0x01 : 0x02)
                                     : (id.empty() ? 0x04 : 0x08);
        unsigned permissions = (rights.find('r') != std::string::npos ? 4 : 0) |
                               (rights.find('w') != std::string::npos ? 2 : 0) |
                               (rights.find('x') != std::string::npos ? 1 : 0);
        add(tag, 2);
        add(permissions, 2);
        add(id.empty() ? 0xffffffffu : static_cast<unsigned>(std::stoul(id)), 4);
    }
    return bytes;
}

const std::vector<AclCase> AclCases = {
    {"named_group_that_can_write", "u::rwx,g::r-x,g:@ID@:rwx,m::rwx,o::r-x",
     "4: error: '@DIR@/sbin/off.sh' (owner root, group root, mode 0775, with an ACL), which ShutDownScript runs: group "
     "@ID@ can write it (ACL): any member can run commands as root"},
    {"named_user_that_can_write", "u::rwx,u:@ID@:rwx,g::r-x,m::rwx,o::r-x",
     "4: error: '@DIR@/sbin/off.sh' (owner root, group root, mode 0775, with an ACL), which ShutDownScript runs: user "
     "@ID@ can write it (ACL): that user can run commands as root"},
    {"mask_that_takes_writing_away", "u::rwx,g::r-x,g:@ID@:rwx,m::r-x,o::r-x", ""},
    // More entries than 64: the writer is still named, not the owning group.
    {"writer_in_an_acl_of_more_than_64_entries",
     [] {
         std::string acl = "u::rwx,g::r-x,g:@ID@:rwx";
         for (unsigned id = 60000; id < 60070; ++id) acl += ",g:" + std::to_string(id) + ":r-x";
         return acl + ",m::rwx,o::r-x";
     }(),
     "4: error: '@DIR@/sbin/off.sh' (owner root, group root, mode 0775, with an ACL), which ShutDownScript runs: group "
     "@ID@ can write it (ACL): any member can run commands as root"},
    {"named_group_that_can_only_read", "u::rwx,g::r-x,g:@ID@:r-x,m::r-x,o::r-x", ""},
};

class AclTree : public OwnershipTree, public ::testing::WithParamInterface<AclCase> {};

TEST_P(AclTree, NamesWhomTheAclLetsWrite)
{
    const AclCase& c = GetParam();
    const std::string script = Folder.file("sbin/off.sh");
    const std::string bytes = aclBytes(expand(c.acl));
    if (::setxattr(script.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) != 0)
        GTEST_SKIP() << "the file system of " << script << " keeps no ACL: " << std::strerror(errno);
    const std::string file = Folder.file("etc/config.korax");
    const std::vector<koraxctl::Finding> found = koraxctl::checkSettingsFile(file, readFile(file), host());
    std::vector<std::string> expected = {DaemonNote};
    if (*c.finding) expected.push_back(expand(c.finding));
    EXPECT_EQ(expected, described(found));
}

INSTANTIATE_TEST_SUITE_P(Acls, AclTree, ::testing::ValuesIn(AclCases),
                         [](const ::testing::TestParamInfo<AclCase>& info) { return std::string(info.param.name); });

// A user who is in group sudo, admin or wheel can become root anyway: the finding stays, and says so. The
// accounts are those of a root of the test's own, as useradd --root writes them.
struct AdminCase {
    const char* name;
    std::string groups;  // the lines of etc/group besides pi's own
    const char* said;    // what the finding adds
};

void PrintTo(const AdminCase& c, std::ostream* os) { *os << c.name; }

const std::vector<AdminCase> AdminCases = {
    {"member_of_sudo", "sudo:x:27:alice,pi\n", ", though 'pi' is in group 'sudo' and can already become root"},
    {"member_of_wheel", "wheel:x:10:pi\n", ", though 'pi' is in group 'wheel' and can already become root"},
    {"sudo_as_primary_group", "sudo:x:@ID@:\n", ", though 'pi' is in group 'sudo' and can already become root"},
    {"member_of_other_groups_only", "sudo:x:27:alice\nusers:x:100:pi\n", ""},
};

class AdminTree : public OwnershipTree, public ::testing::WithParamInterface<AdminCase> {};

TEST_P(AdminTree, SaysThatTheUserCanAlreadyBecomeRoot)
{
    const AdminCase& c = GetParam();
    Accounts = Folder.file("accounts");
    ASSERT_EQ(0, ::mkdir(Accounts.c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((Accounts + "/etc").c_str(), 0755));
    writeFile(Accounts + "/etc/passwd", expand("root:x:0:0:root:/root:/bin/sh\npi:x:@ID@:@ID@::/home/pi:/bin/sh\n"));
    const bool primary = c.groups.find("@ID@") != std::string::npos;
    writeFile(Accounts + "/etc/group", expand(std::string("root:x:0:\n") + (primary ? "" : "pi:x:@ID@:\n") + c.groups));
    ASSERT_NO_FATAL_FAILURE(apply({"sbin/off.sh", 0, Who::Stranger, Who::Unchanged}));
    const std::string file = Folder.file("etc/config.korax");
    const std::vector<koraxctl::Finding> found = koraxctl::checkSettingsFile(file, readFile(file), host());
    const std::vector<std::string> expected = {
        DaemonNote,
        expand("4: error: '@DIR@/sbin/off.sh' (owner pi, group root, mode 0755), which ShutDownScript runs: "
               "user 'pi' owns it: that user can run commands as root") +
            c.said};
    EXPECT_EQ(expected, described(found));
    EXPECT_EQ(2, koraxctl::exitStatusOf(found));
}

INSTANTIATE_TEST_SUITE_P(Groups, AdminTree, ::testing::ValuesIn(AdminCases),
                         [](const ::testing::TestParamInfo<AdminCase>& info) { return std::string(info.param.name); });

}  // namespace
