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

/// The real host: the persistent systemd journal's list of boots where /var/log/journal exists, else the
/// boot records of wtmp; the daemon found by name under /proc.
class SystemHostRecords : public HostRecords {
public:
    BootRecords bootRecords() override;
    bool daemonRunning() override;
};

/// Boots from the output of "journalctl --list-boots -o json": the first_entry of each boot, in
/// microseconds since the epoch. Kept apart to be tested on text.
std::vector<std::time_t> bootsFromJournalJson(const std::string& json);

/// Boots from the bytes of a wtmp file: its BOOT_TIME records, complete from its first record on.
BootRecords bootsFromWtmp(const std::string& bytes);

}  // namespace koraxctl
