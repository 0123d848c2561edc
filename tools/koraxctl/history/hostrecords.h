// SPDX-License-Identifier: MIT
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace koraxctl {

/// The boots that the host recorded, complete from since on.
struct BootRecords {
    bool known = false;              ///< false when the host keeps no record of its boots
    std::time_t since = 0;           ///< the records cover boots from this instant on
    std::vector<std::time_t> boots;  ///< the instants at which the host booted, in any order
    std::string source;              ///< where they came from, for people ("the systemd journal", "/var/log/wtmp")
    std::string unread;              ///< a record that is there but that this user may not read, for people
};

/// What the host itself knows of its boots and of the daemon: the seam between the log's reading and the
/// machine. The history takes it only for the host's own log.
class HostRecords {
public:
    virtual ~HostRecords() = default;
    /// The host's boots. Without them a restart of the daemon cannot be told from a boot.
    virtual BootRecords bootRecords() = 0;
    /// Whether the daemon runs now.
    virtual bool daemonRunning() = 0;
    /// The time now, to give an ongoing outage its time so far; -1 when not known.
    virtual std::time_t now() { return std::time(nullptr); }
};

/// The real host: the boots of the persistent systemd journal where /var/log/journal exists and this user
/// may read it, else the boot records of wtmp; the daemon found by name under /proc.
class SystemHostRecords : public HostRecords {
public:
    BootRecords bootRecords() override;
    bool daemonRunning() override;
};

/// What a systemd journal folder (the files in it and in its machines' subfolders) holds of the boots.
struct JournalBoots {
    /// A system file of the journal there (system.journal, its archives) that this process may not read:
    /// the boots are then not read at all, since the files it may read (a user's own) miss boots.
    bool refused = false;
    std::vector<std::time_t> boots;  ///< the time of the first entry of each boot, in any order
};
/// The boots in the journal folder, read with sd-journal; none, not refused, where there is no journal.
JournalBoots journalBoots(const std::string& folder);

/// Boots from the bytes of a wtmp file: its BOOT_TIME records, complete from its first record on.
BootRecords bootsFromWtmp(const std::string& bytes);

}  // namespace koraxctl
