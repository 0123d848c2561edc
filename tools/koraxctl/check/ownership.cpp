// SPDX-License-Identifier: MIT
#include "ownership.h"

#include <acl/libacl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>

#include "shellprobe.h"
#include "trustedfolder.h"

namespace koraxctl {

namespace {

std::string unquoted(const std::string& label)
{
    return label.size() > 1 && label.front() == '\'' ? label.substr(1, label.size() - 2) : label;
}

// The entries of a POSIX ACL that matter here.
struct Acl {
    bool present = false;
    std::vector<std::pair<uid_t, unsigned>> users;   // named users and their permissions
    unsigned owningGroup = 0;                        // the permissions of the owning group
    std::vector<std::pair<gid_t, unsigned>> groups;  // named groups and theirs
    unsigned mask = 07;                              // what named entries and the owning group get at most
};

// An entry's permissions as the bits of a mode: 04 read, 02 write, 01 execute.
unsigned permissionsOf(acl_entry_t entry)
{
    acl_permset_t permissions;
    if (::acl_get_permset(entry, &permissions) != 0) return 0;
    unsigned bits = 0;
    if (::acl_get_perm(permissions, ACL_READ) == 1) bits |= 04;
    if (::acl_get_perm(permissions, ACL_WRITE) == 1) bits |= 02;
    if (::acl_get_perm(permissions, ACL_EXECUTE) == 1) bits |= 01;
    return bits;
}

// The ACL of path (not a link: a link has none of its own), as the system's ACL library reads it; not present
// where the ACL says no more than the mode does, or the file system keeps none.
Acl aclOf(const std::string& path)
{
    Acl acl;
    const acl_t entries = ::acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (!entries) return acl;
    if (::acl_equiv_mode(entries, nullptr) == 1) {
        acl.present = true;
        acl_entry_t entry;
        for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(entries, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
            acl_tag_t tag;
            if (::acl_get_tag_type(entry, &tag) != 0) continue;
            const unsigned permissions = permissionsOf(entry);
            if (tag == ACL_USER || tag == ACL_GROUP) {
                void* qualifier = ::acl_get_qualifier(entry);
                if (!qualifier) continue;
                if (tag == ACL_USER)
                    acl.users.emplace_back(*static_cast<uid_t*>(qualifier), permissions);
                else
                    acl.groups.emplace_back(*static_cast<gid_t*>(qualifier), permissions);
                ::acl_free(qualifier);
            }
            if (tag == ACL_GROUP_OBJ) acl.owningGroup = permissions;
            if (tag == ACL_MASK) acl.mask = permissions;
        }
    }
    ::acl_free(entries);
    return acl;
}

// Who besides root could change the object, and what that gives them; "" when nobody can.
std::string whoCouldChange(const WayStep& step, const Accounts& accounts)
{
    const mode_t mode = step.info.st_mode;
    const bool foreignOwner = step.info.st_uid != 0;
    // What a user who is already an administrator could do anyway.
    const auto already = [&](uid_t uid) {
        const std::string admin = accounts.adminGroupOf(uid);
        return admin.empty()
                   ? ""
                   : ", though " + accounts.userLabel(uid) + " is in group '" + admin + "' and can already become root";
    };
    if (S_ISLNK(mode)) {
        // Nobody can change a link itself, only put another in its place, which its folder decides;
        // in a folder with the sticky bit, the link's owner still may.
        if (!step.inStickyFolder || !foreignOwner) return "";
        return "user " + accounts.userLabel(step.info.st_uid) +
               " owns it, in a folder that others can write: that user can run commands as root" +
               already(step.info.st_uid);
    }
    // The sticky bit leaves each entry of a folder to its owner: the entries are judged on their own.
    const bool sticky = S_ISDIR(mode) && (mode & S_ISVTX);
    const bool others = !sticky && (mode & S_IWOTH);
    // With an ACL, the group bits of the mode are its mask: the groups and users who may write are in it.
    std::vector<uid_t> users;
    std::vector<gid_t> groups;
    if (foreignOwner) users.push_back(step.info.st_uid);
    const Acl acl = S_ISLNK(mode) ? Acl() : aclOf(step.path);
    if (!sticky && acl.present) {
        for (const auto& [uid, permissions] : acl.users)
            if (uid != 0 && (permissions & acl.mask & 02) && std::find(users.begin(), users.end(), uid) == users.end())
                users.push_back(uid);
        if (acl.owningGroup & acl.mask & 02) groups.push_back(step.info.st_gid);
        for (const auto& [gid, permissions] : acl.groups)
            if (permissions & acl.mask & 02) groups.push_back(gid);
    } else if (!sticky && (mode & S_IWGRP)) {
        groups.push_back(step.info.st_gid);
    }
    std::vector<std::string> reasons;
    for (const uid_t uid : users)
        reasons.push_back("user " + accounts.userLabel(uid) +
                          (uid == step.info.st_uid && foreignOwner ? " owns it" : " can write it (ACL)"));
    if (!others)
        for (const gid_t gid : groups)
            reasons.push_back("group " + accounts.groupLabel(gid) + " can write it" + (acl.present ? " (ACL)" : ""));
    if (others) reasons.push_back("every user can write it");
    if (reasons.empty()) return "";
    std::string who;
    for (std::size_t i = 0; i < reasons.size(); ++i)
        who += (i == 0 ? "" : i + 1 == reasons.size() ? " and " : ", ") + reasons[i];
    if (others) return who + ": any user can run commands as root";
    const std::string people = users.size() > 1 ? "those users" : "that user";
    if (!groups.empty() && !users.empty()) return who + ": " + people + " and any member can run commands as root";
    if (!groups.empty()) return who + ": any member can run commands as root";
    std::string result = who + ": " + people + " can run commands as root";
    for (const uid_t uid : users) result += already(uid);
    return result;
}

// How the findings about one way name what they are about.
struct Role {
    std::string targetNoun;  // before the path of the object at the end: "the settings file ", or ""
    std::string targetRole;  // after its description: ", which ShutDownScript runs"
    std::string wayRole;     // after the description of a folder or link on the way: ", on the way to ..."
};

// The object's path, owner, group and mode: '/opt/ups' (owner root, group pi, mode 0775).
std::string described(const WayStep& step, const Accounts& accounts)
{
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(step.info.st_mode & 07777));
    const bool acl = !S_ISLNK(step.info.st_mode) && aclOf(step.path).present;
    return "'" + step.path + "' (owner " + unquoted(accounts.userLabel(step.info.st_uid)) + ", group " +
           unquoted(accounts.groupLabel(step.info.st_gid)) + ", mode " + mode + (acl ? ", with an ACL" : "") + ")";
}

// Adds an error on line for every object of way that someone besides root could change and that no
// earlier finding of this list has named.
void judge(const TrustedFolder& way, std::size_t line, const Role& role, std::set<std::string>& named,
           std::vector<Finding>& findings, const Accounts& accounts)
{
    for (const WayStep& step : way.steps()) {
        const std::string who = whoCouldChange(step, accounts);
        if (who.empty() || !named.insert(step.path).second) continue;
        const bool atTarget = step.path == way.target();
        std::string noun = atTarget                     ? role.targetNoun
                           : S_ISLNK(step.info.st_mode) ? "the symbolic link "
                                                        : "the folder ";
        findings.push_back(
            {line, Severity::Error,
             noun + described(step, accounts) + (atTarget ? role.targetRole : role.wayRole) + ": " + who});
    }
}

// The fields of the lines of a passwd or group file.
std::vector<std::vector<std::string>> recordsOf(const std::string& file)
{
    std::vector<std::vector<std::string>> records;
    std::FILE* stream = std::fopen(file.c_str(), "re");
    if (!stream) return records;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, stream)) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        std::vector<std::string> fields;
        std::istringstream parts(line);
        std::string field;
        while (std::getline(parts, field, ':')) fields.push_back(field);
        if (line.back() == ':') fields.emplace_back();
        if (fields.size() >= 4) records.push_back(fields);
    }
    std::fclose(stream);
    return records;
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

}  // namespace

Accounts::Accounts(std::string root) : Root(std::move(root)) {}

std::string Accounts::userName(uid_t uid) const
{
    if (Root.empty()) {
        const struct passwd* user = ::getpwuid(uid);
        return user ? user->pw_name : "";
    }
    for (const auto& fields : recordsOf(Root + "/etc/passwd"))
        if (fields[2] == std::to_string(uid)) return fields[0];
    return "";
}

std::string Accounts::groupName(gid_t gid) const
{
    if (Root.empty()) {
        const struct group* group = ::getgrgid(gid);
        return group ? group->gr_name : "";
    }
    for (const auto& fields : recordsOf(Root + "/etc/group"))
        if (fields[2] == std::to_string(gid)) return fields[0];
    return "";
}

std::string Accounts::userLabel(uid_t uid) const
{
    const std::string name = userName(uid);
    return name.empty() ? std::to_string(uid) : "'" + name + "'";
}

std::string Accounts::groupLabel(gid_t gid) const
{
    const std::string name = groupName(gid);
    return name.empty() ? std::to_string(gid) : "'" + name + "'";
}

std::string Accounts::adminGroupOf(uid_t uid) const
{
    const std::string name = userName(uid);
    if (name.empty()) return "";
    std::string primary;
    if (Root.empty()) {
        if (const struct passwd* user = ::getpwuid(uid)) primary = std::to_string(user->pw_gid);
    } else {
        for (const auto& fields : recordsOf(Root + "/etc/passwd"))
            if (fields[0] == name) primary = fields[3];
    }
    for (const char* admin : {"sudo", "admin", "wheel"}) {
        std::string gid, members;
        if (Root.empty()) {
            const struct group* group = ::getgrnam(admin);
            if (!group) continue;
            gid = std::to_string(group->gr_gid);
            for (char** member = group->gr_mem; *member; ++member) members += std::string(*member) + ",";
        } else {
            for (const auto& fields : recordsOf(Root + "/etc/group"))
                if (fields[0] == admin) {
                    gid = fields[2];
                    members = fields[3] + ",";
                }
        }
        if (gid.empty()) continue;
        if (gid == primary || ("," + members).find("," + name + ",") != std::string::npos) return admin;
    }
    return "";
}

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
        // -o and bash's -O take a name, also at the end of a cluster (-eo pipefail).
        if (shell && word[1] != '-' && (word.back() == 'o' || word.back() == 'O')) ++i;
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
    return programOnPath(program, searchPath);
}

std::vector<Finding> checkSettingsOwnership(const std::string& path, const std::string& daemonPath,
                                            const Accounts& accounts)
{
    std::vector<Finding> findings;
    std::set<std::string> named;
    judge(TrustedFolder::survey(path, 0), 0, {"the settings file ", "", ", on the way to the settings file"}, named,
          findings, accounts);
    if (!daemonPath.empty() && daemonPath != path && sameFile(path, daemonPath))
        judge(TrustedFolder::survey(daemonPath, 0), 0,
              {"the settings file ", "",
               ", on the way from '" + daemonPath + "', which the daemon reads, to the settings file"},
              named, findings, accounts);
    return findings;
}

std::vector<Finding> checkFileOwnership(std::size_t line, const std::string& file, const std::string& role,
                                        std::set<std::string>& named, const Accounts& accounts)
{
    std::vector<Finding> findings;
    const TrustedFolder way = TrustedFolder::survey(file, 0);
    Role roles{"", role, ", on the way to '" + file + "'" + role};
    if (way.error() == 0 && way.target() != file) roles.targetRole += " as '" + file + "'";
    judge(way, line, roles, named, findings, accounts);
    return findings;
}

std::vector<Finding> checkCommandOwnership(const std::string& key, std::size_t line,
                                           const std::vector<std::string>& words, const std::string& searchPath,
                                           std::set<std::string>& named, const Accounts& accounts)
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
        const TrustedFolder way = TrustedFolder::survey(file, 0);
        Role role = roleOf(file, "");
        if (way.error() == 0 && way.target() != file) role.targetRole += " as '" + file + "'";
        judge(way, line, role, named, findings, accounts);
        // Another program of that name in a folder that the PATH searches first would run instead.
        if (program.find('/') == std::string::npos) {
            for (const std::string& folder : foldersOf(searchPath)) {
                if (folder + "/" + program == file) break;
                const std::string ahead = ", which the daemon's PATH searches before '" + file + "', for " + key;
                judge(TrustedFolder::survey(folder, 0), line,
                      {"the folder ", ahead, ", on the way to '" + folder + "'" + ahead}, named, findings, accounts);
                judge(TrustedFolder::survey(folder + "/" + program, 0), line,
                      {"", ", which the daemon's PATH would find before '" + file + "', for " + key,
                       ", on the way to '" + folder + "/" + program + "'"},
                      named, findings, accounts);
            }
        }
    }
    const ScriptArgument argument = scriptArgumentOf(words);
    const std::string script =
        argument.index != std::string::npos && !argument.commandString ? words[argument.index] : "";
    if (script.find('/') != std::string::npos) {
        const TrustedFolder way = TrustedFolder::survey(script, 0);
        Role role = roleOf(script, program == "." ? " with '.'" : " through '" + program + "'");
        if (way.error() == 0 && way.target() != script) role.targetRole += " as '" + script + "'";
        judge(way, line, role, named, findings, accounts);
    }
    return findings;
}

}  // namespace koraxctl
