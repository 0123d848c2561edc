// SPDX-License-Identifier: MIT
// The journal is the better record where it is kept: it lists every boot with the time of its first entry,
// and a Pi without a clock gets that time corrected once the clock is set. Where the journal is volatile
// (Debian's default without /var/log/journal) it forgets every boot but the present one, so wtmp, which
// systemd-update-utmp or sysvinit append to at every boot, is read instead.
#include "hostrecords.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <systemd/sd-journal.h>
#include <unistd.h>
#include <utmpx.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "cconfigreader.h"

namespace koraxctl {

namespace {

/// Whether folder, or one of its subfolders (one per machine), holds a system file of the journal that
/// this process may not read. sd-journal passes over the files it may not open, as if they were not there.
bool systemFileRefused(const std::string& folder, bool descend = true)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return errno == EACCES;
    bool refused = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat info;
        if (::stat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            if (descend && systemFileRefused(path, false)) refused = true;
        } else if (name.rfind("system", 0) == 0 && name.find(".journal") != std::string::npos &&
                   ::access(path.c_str(), R_OK) != 0 && (errno == EACCES || errno == EPERM)) {
            refused = true;
        }
        if (refused) break;
    }
    ::closedir(dir);
    return refused;
}

}  // namespace

JournalBoots journalBoots(const std::string& folder)
{
    JournalBoots result;
    if (systemFileRefused(folder)) {
        result.refused = true;
        return result;
    }
    sd_journal* journal = nullptr;
    if (sd_journal_open_directory(&journal, folder.c_str(), 0) < 0) return result;
    // Every boot is a value of _BOOT_ID; its first entry is the first one that matches it.
    std::vector<std::string> ids;
    if (sd_journal_query_unique(journal, "_BOOT_ID") >= 0) {
        const void* data = nullptr;
        std::size_t length = 0;
        const std::string field = "_BOOT_ID=";
        SD_JOURNAL_FOREACH_UNIQUE(journal, data, length)
        {
            const std::string match(static_cast<const char*>(data), length);
            if (match.rfind(field, 0) == 0) ids.push_back(match);
        }
    }
    for (const std::string& id : ids) {
        sd_journal_flush_matches(journal);
        std::uint64_t micro = 0;
        if (sd_journal_add_match(journal, id.data(), id.size()) >= 0 && sd_journal_seek_head(journal) >= 0 &&
            sd_journal_next(journal) > 0 && sd_journal_get_realtime_usec(journal, &micro) >= 0)
            result.boots.push_back(static_cast<std::time_t>(micro / 1000000));
    }
    sd_journal_close(journal);
    return result;
}

BootRecords bootsFromWtmp(const std::string& bytes)
{
    BootRecords records;
    records.source = "/var/log/wtmp";
    for (std::size_t at = 0; at + sizeof(utmpx) <= bytes.size(); at += sizeof(utmpx)) {
        utmpx record;
        std::memcpy(&record, bytes.data() + at, sizeof record);
        const std::time_t time = static_cast<std::time_t>(record.ut_tv.tv_sec);
        // The file begins where logrotate last emptied it: nothing is known of the boots before.
        if (!records.known) records.since = time, records.known = true;
        if (record.ut_type == BOOT_TIME) records.boots.push_back(time);
    }
    return records;
}

BootRecords SystemHostRecords::bootRecords()
{
    const std::string persistent = "/var/log/journal";
    std::string unread;
    struct stat info;
    if (::stat(persistent.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        const JournalBoots journal = journalBoots(persistent);
        if (journal.refused) {
            unread = "no right to read the systemd journal in " + persistent +
                     " (root and the groups adm and systemd-journal may)";
        } else if (!journal.boots.empty()) {
            BootRecords records;
            records.boots = journal.boots;
            records.known = true;
            records.source = "the systemd journal";
            // The journal forgets its oldest files: it knows the boots from its first one on.
            records.since = records.boots.front();
            for (std::time_t boot : records.boots)
                if (boot < records.since) records.since = boot;
            return records;
        }
    }
    BootRecords records;
    const int fd = ::open("/var/log/wtmp", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        std::string bytes;
        if (readAll(fd, bytes)) records = bootsFromWtmp(bytes);
        ::close(fd);
    }
    records.unread = unread;
    return records;
}
bool SystemHostRecords::daemonRunning()
{
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const std::string path = std::string("/proc/") + entry->d_name + "/comm";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char name[32] = {};
        const ssize_t n = ::read(fd, name, sizeof name - 1);
        ::close(fd);
        if (n > 0 && std::strcmp(name, "koraxmonitor\n") == 0) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

}  // namespace koraxctl
