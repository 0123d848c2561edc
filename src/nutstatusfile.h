// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

#include "csignal.h"

/// The text of NUT's ups.status for a record: "OL", "OL LB", "OB", "OB LB", with "FSD " in front while the
/// shutdown sequence runs; nullptr when the record shows neither power source, that is, when the status is
/// not known.
const char* nutStatus(const CSignal& state, bool shuttingDown);

/// The board's status in NUT's words, kept in a file that NUT's dummy-ups driver serves to the network.
/// The file is written whole, and only when what it says changes; while the status is not known it is
/// removed, so that NUT reports the driver as not connected instead of a guess. It is written only in a
/// folder that nobody but root could change (TrustedFolder), through the folder held open; where the new
/// status cannot be written there, the old file is removed too, since NUT would otherwise serve it as fresh.
class NutStatusFile {
public:
    /// No path: publish() does nothing.
    NutStatusFile();

    /// Where the file is kept; empty: nowhere, and nothing is ever written.
    void setPath(std::string path);
    /// A path is set.
    bool enabled() const { return !Path.empty(); }
    const std::string& path() const { return Path; }

    /// Makes the file say state (with FSD while shuttingDown). Touches the file only on the first call, when
    /// the status differs from what it says, or while an earlier write has failed.
    void publish(const CSignal& state, bool shuttingDown);
    /// Removes the file while the board does not answer: NUT then reports the driver as not connected (and
    /// upsmon the UPS as COMMBAD) rather than serving the last status as live. Says so once, on standard
    /// error; the next publish() writes the file again.
    void withdraw();

    /// The file has not been brought up to date yet, or its latest update failed.
    bool pending() const { return Pending; }
    /// The file was removed by withdraw() and not written since.
    bool withdrawn() const { return Withdrawn; }
    /// The ups.status that the file says (nullptr: no file), as the latest successful update left it.
    const char* published() const { return Published; }
    /// How many times the file was brought up to date (written, or removed while the status is not known).
    std::size_t updates() const { return Updates; }

    /// The longest name that the file may have: its temporary file's name is longer by 7 bytes.
    static constexpr std::size_t MaxNameLength = 255 - 7;

private:
    // Pending = a path is set and the file is not up to date (kept in one flag for the steady pass).
    void settle() { Pending = !Path.empty() && (!Written || Failing || Withdrawn); }
    // Brings the file to say status (nullptr: no file), unless it says so already.
    void show(const char* status);
    // Writes status whole in the folder held as folderFd (or removes the file for nullptr); 0, or the OS
    // error.
    int update(int folderFd, const char* status);
    // Reports the failure to bring the file up to date, and what became of the old file.
    void reportFailure(const char* status, int error, const std::string& unsafe, int removal) const;

    std::string Path;
    std::string Folder;     ///< the folder of Path, as given
    std::string Name;       ///< the file's name in it
    const char* Published;  ///< what the file says: one of nutStatus()'s texts, or nullptr
    bool Written;           ///< the file has been brought up to date at least once
    bool Failing;           ///< the latest update failed, and that was reported
    bool Withdrawn;         ///< removed by withdraw(), and that was reported
    bool Pending;           ///< what pending() says
    std::size_t Updates;
};
