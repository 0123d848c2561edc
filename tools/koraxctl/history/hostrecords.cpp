// SPDX-License-Identifier: MIT
// The journal is the better record where it is kept: it lists every boot with the time of its first entry,
// and a Pi without a clock gets that time corrected once the clock is set. Where the journal is volatile
// (Debian's default without /var/log/journal) it forgets every boot but the present one, so wtmp, which
// systemd-update-utmp or sysvinit append to at every boot, is read instead.
#include "hostrecords.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cconfigreader.h"

namespace koraxctl {

std::vector<std::time_t> bootsFromJournalJson(const std::string& json)
{
    std::vector<std::time_t> boots;
    const std::string key = "\"first_entry\"";
    for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at + key.size())) {
        std::size_t p = at + key.size();
        while (p < json.size() && (json[p] == ' ' || json[p] == ':')) ++p;
        char* end = nullptr;
        const unsigned long long micro = std::strtoull(json.c_str() + p, &end, 10);
        if (end != json.c_str() + p) boots.push_back(static_cast<std::time_t>(micro / 1000000));
    }
    return boots;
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
    struct stat info;
    if (::stat("/var/log/journal", &info) == 0 && S_ISDIR(info.st_mode)) {
        if (FILE* pipe = ::popen("journalctl --list-boots -o json --no-pager 2>/dev/null", "r")) {
            std::string json;
            char chunk[4096];
            for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) json.append(chunk, n);
            BootRecords records;
            records.boots = bootsFromJournalJson(json);
            if (::pclose(pipe) == 0 && !records.boots.empty()) {
                records.known = true;
                records.source = "the systemd journal";
                // The journal forgets its oldest files: it knows the boots from its first one on.
                records.since = records.boots.front();
                for (std::time_t boot : records.boots)
                    if (boot < records.since) records.since = boot;
                return records;
            }
        }
    }
    const int fd = ::open("/var/log/wtmp", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return BootRecords();
    std::string bytes;
    const bool read = readAll(fd, bytes);
    ::close(fd);
    return read ? bootsFromWtmp(bytes) : BootRecords();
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
