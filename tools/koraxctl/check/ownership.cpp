// SPDX-License-Identifier: MIT
#include "ownership.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <set>
#include <sstream>

namespace koraxctl {

namespace {

// One file system object that the lookup of a path passes.
struct Step {
    std::string path;           // free of symbolic links but for the last component, which may be one
    struct stat info;           // from lstat
    bool inSharedStickyFolder;  // it lies in a folder with the sticky bit that group or others can write
};

// What the lookup of a path passes, in order, as the kernel walks it: "/", every folder, every symbolic
// link and what its target leads through, and the object itself.
struct Way {
    std::vector<Step> steps;
    std::string target;  // the object that the path leads to, free of symbolic links
    bool complete;       // false when the lookup stopped short: a missing entry, a loop of links
};

std::deque<std::string> componentsOf(const std::string& path)
{
    std::deque<std::string> components;
    std::istringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/'))
        if (!part.empty() && part != ".") components.push_back(part);
    return components;
}

std::string parentOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string joined(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool sharedSticky(const struct stat& folder)
{
    return (folder.st_mode & S_ISVTX) && (folder.st_mode & (S_IWGRP | S_IWOTH));
}

Way walk(const std::string& path)
{
    Way way{{}, "", false};
    std::string absolute = path;
    if (absolute.empty()) return way;
    if (absolute[0] != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (!cwd) return way;
        absolute = std::string(cwd) + "/" + absolute;
        std::free(cwd);
    }
    std::string current = "/";
    struct stat folder;
    if (::lstat("/", &folder) != 0) return way;
    way.steps.push_back({"/", folder, false});
    std::deque<std::string> pending = componentsOf(absolute);
    int links = 0;
    while (!pending.empty()) {
        const std::string name = pending.front();
        pending.pop_front();
        if (name == "..") {
            current = parentOf(current);
            if (::lstat(current.c_str(), &folder) != 0) return way;
            continue;
        }
        const std::string next = joined(current, name);
        struct stat info;
        if (::lstat(next.c_str(), &info) != 0) return way;
        way.steps.push_back({next, info, sharedSticky(folder)});
        if (S_ISLNK(info.st_mode)) {
            // The kernel gives up after 40 links in one lookup.
            if (++links > 40) return way;
            std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
            const ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
            if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return way;
            target.resize(static_cast<std::size_t>(length));
            const std::deque<std::string> parts = componentsOf(target);
            pending.insert(pending.begin(), parts.begin(), parts.end());
            if (target[0] == '/') {
                current = "/";
                if (::lstat("/", &folder) != 0) return way;
            }
            continue;
        }
        if (!pending.empty() && !S_ISDIR(info.st_mode)) return way;
        current = next;
        folder = info;
    }
    way.target = current;
    way.complete = true;
    return way;
}

std::string userLabel(uid_t uid)
{
    const struct passwd* user = ::getpwuid(uid);
    return user ? "'" + std::string(user->pw_name) + "'" : std::to_string(uid);
}

std::string groupLabel(gid_t gid)
{
    const struct group* group = ::getgrgid(gid);
    return group ? "'" + std::string(group->gr_name) + "'" : std::to_string(gid);
}

std::string unquoted(const std::string& label)
{
    return label.size() > 1 && label.front() == '\'' ? label.substr(1, label.size() - 2) : label;
}

// The object's path, owner, group and mode: '/opt/ups' (owner root, group pi, mode 0775).
std::string described(const Step& step)
{
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(step.info.st_mode & 07777));
    return "'" + step.path + "' (owner " + unquoted(userLabel(step.info.st_uid)) + ", group " +
           unquoted(groupLabel(step.info.st_gid)) + ", mode " + mode + ")";
}

// Who besides root could change the object, and what that gives them; "" when nobody can.
std::string whoCouldChange(const Step& step)
{
    const mode_t mode = step.info.st_mode;
    const bool foreignOwner = step.info.st_uid != 0;
    if (S_ISLNK(mode)) {
        // Nobody can change a link itself, only put another in its place, which its folder decides;
        // in a folder with the sticky bit, the link's owner still may.
        if (!step.inSharedStickyFolder || !foreignOwner) return "";
        return "user " + userLabel(step.info.st_uid) +
               " owns it, in a folder that others can write: that user can run commands as root";
    }
    // The sticky bit leaves each entry of a folder to its owner: the entries are judged on their own.
    const bool sticky = S_ISDIR(mode) && (mode & S_ISVTX);
    const bool group = !sticky && (mode & S_IWGRP);
    const bool others = !sticky && (mode & S_IWOTH);
    std::vector<std::string> reasons;
    if (foreignOwner) reasons.push_back("user " + userLabel(step.info.st_uid) + " owns it");
    if (group && !others) reasons.push_back("group " + groupLabel(step.info.st_gid) + " can write it");
    if (others) reasons.push_back("every user can write it");
    if (reasons.empty()) return "";
    std::string who;
    for (std::size_t i = 0; i < reasons.size(); ++i)
        who += (i == 0 ? "" : i + 1 == reasons.size() ? " and " : ", ") + reasons[i];
    if (others) return who + ": any user can run commands as root";
    if (group && foreignOwner) return who + ": that user and any member can run commands as root";
    if (group) return who + ": any member can run commands as root";
    return who + ": that user can run commands as root";
}

// How the findings about one way name what they are about.
struct Role {
    std::string targetNoun;  // before the path of the object at the end: "the settings file ", or ""
    std::string targetRole;  // after its description: ", which ShutDownScript runs"
    std::string wayRole;     // after the description of a folder or link on the way: ", on the way to ..."
};

// Adds an error on line for every object of way that someone besides root could change and that no
// earlier finding of this list has named.
void judge(const Way& way, std::size_t line, const Role& role, std::set<std::string>& named,
           std::vector<Finding>& findings)
{
    for (const Step& step : way.steps) {
        const std::string who = whoCouldChange(step);
        if (who.empty() || !named.insert(step.path).second) continue;
        const bool atTarget = way.complete && step.path == way.target;
        std::string noun = atTarget                     ? role.targetNoun
                           : S_ISLNK(step.info.st_mode) ? "the symbolic link "
                                                        : "the folder ";
        findings.push_back(
            {line, Severity::Error, noun + described(step) + (atTarget ? role.targetRole : role.wayRole) + ": " + who});
    }
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat first, second;
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::vector<std::string> foldersOf(const std::string& searchPath)
{
    std::vector<std::string> folders;
    std::istringstream parts(searchPath);
    std::string folder;
    while (std::getline(parts, folder, ':')) folders.push_back(folder.empty() ? "." : folder);
    return folders;
}

bool runnable(const std::string& file)
{
    struct stat info;
    return ::stat(file.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && ::access(file.c_str(), X_OK) == 0;
}

}  // namespace

ScriptArgument scriptArgumentOf(const std::vector<std::string>& words)
{
    const ScriptArgument none{std::string::npos, false};
    if (words.size() < 2) return none;
    if (words[0] == "." || words[0] == "source") return {1, false};
    // python3.11 is python, perl5.36 perl.
    std::string name = baseName(words[0]);
    while (!name.empty() && (std::isdigit(static_cast<unsigned char>(name.back())) || name.back() == '.'))
        name.pop_back();
    static const std::set<std::string> shells = {"sh", "dash", "bash", "ash", "ksh", "mksh", "zsh"};
    static const std::set<std::string> interpreters = {"perl", "python", "ruby", "lua", "php", "node", "tclsh"};
    const bool shell = shells.count(name) != 0;
    if (!shell && interpreters.count(name) == 0) return none;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--") return i + 1 < words.size() ? ScriptArgument{i + 1, false} : none;
        const bool option = word.size() > 1 && (word[0] == '-' || (shell && word[0] == '+'));
        if (!option) return {i, false};
        // A shell's -c takes a command line, which the shell splits in turn; a command given on the
        // command line of another interpreter (python3 -m, perl -e) runs no script file.
        if (shell && word[0] == '-' && word[1] != '-' && word.find('c') != std::string::npos)
            return i + 1 < words.size() ? ScriptArgument{i + 1, true} : none;
        if (!shell && (word == "-c" || word == "-e" || word == "-E" || word == "-m" || word == "-r" || word == "-p"))
            return none;
        if (shell && (word == "-o" || word == "+o")) ++i;
    }
    return none;
}

bool isShellName(const std::string& program)
{
    static const std::set<std::string> shells = {"sh", "dash", "bash", "ash", "ksh", "mksh", "zsh"};
    return shells.count(baseName(program)) != 0;
}

std::string locateProgram(const std::string& program, const std::string& searchPath)
{
    if (program.empty()) return "";
    if (program.find('/') != std::string::npos) return runnable(program) ? program : "";
    for (const std::string& folder : foldersOf(searchPath))
        if (runnable(folder + "/" + program)) return folder + "/" + program;
    return "";
}

std::vector<Finding> checkSettingsOwnership(const std::string& path, const std::string& daemonPath)
{
    std::vector<Finding> findings;
    std::set<std::string> named;
    judge(walk(path), 0, {"the settings file ", "", ", on the way to the settings file"}, named, findings);
    if (!daemonPath.empty() && daemonPath != path && sameFile(path, daemonPath))
        judge(walk(daemonPath), 0,
              {"the settings file ", "",
               ", on the way from '" + daemonPath + "', which the daemon reads, to the settings file"},
              named, findings);
    return findings;
}

std::vector<Finding> checkFileOwnership(std::size_t line, const std::string& file, const std::string& role,
                                        std::set<std::string>& named)
{
    std::vector<Finding> findings;
    const Way way = walk(file);
    Role roles{"", role, ", on the way to '" + file + "'" + role};
    if (way.complete && way.target != file) roles.targetRole += " as '" + file + "'";
    judge(way, line, roles, named, findings);
    return findings;
}

std::vector<Finding> checkCommandOwnership(const std::string& key, std::size_t line,
                                           const std::vector<std::string>& words, const std::string& searchPath,
                                           std::set<std::string>& named)
{
    std::vector<Finding> findings;
    if (words.empty()) return findings;
    const std::string& program = words.front();
    const auto roleOf = [&](const std::string& given, const std::string& how) {
        return Role{"", ", which " + key + " runs" + how,
                    ", on the way to '" + given + "', which " + key + " runs" + how};
    };
    if (program != ".") {
        const std::string file = locateProgram(program, searchPath);
        if (file.empty()) return findings;
        const Way way = walk(file);
        Role role = roleOf(file, "");
        if (way.complete && way.target != file) role.targetRole += " as '" + file + "'";
        judge(way, line, role, named, findings);
        // Another program of that name in a folder that the PATH searches first would run instead.
        if (program.find('/') == std::string::npos) {
            for (const std::string& folder : foldersOf(searchPath)) {
                if (folder + "/" + program == file) break;
                const std::string ahead = ", which the daemon's PATH searches before '" + file + "', for " + key;
                judge(walk(folder), line, {"the folder ", ahead, ", on the way to '" + folder + "'" + ahead}, named,
                      findings);
                judge(walk(folder + "/" + program), line,
                      {"", ", which the daemon's PATH would find before '" + file + "', for " + key,
                       ", on the way to '" + folder + "/" + program + "'"},
                      named, findings);
            }
        }
    }
    const ScriptArgument argument = scriptArgumentOf(words);
    const std::string script =
        argument.index != std::string::npos && !argument.commandString ? words[argument.index] : "";
    if (script.find('/') != std::string::npos) {
        const Way way = walk(script);
        Role role = roleOf(script, program == "." ? " with '.'" : " through '" + program + "'");
        if (way.complete && way.target != script) role.targetRole += " as '" + script + "'";
        judge(way, line, role, named, findings);
    }
    return findings;
}

}  // namespace koraxctl
