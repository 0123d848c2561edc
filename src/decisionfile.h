// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

#include "haltdecision.h"

/// The daemon's decision about halting the host, kept in a small file in its runtime folder for koraxctl
/// status. Written whole, and only when the decision changes (never on a steady pass); like the NUT status
/// file, only in a folder that nobody but root could change (TrustedFolder), through the folder held open.
/// Where it cannot be written, the old file is removed, so that no old decision is shown as the present one.
class DecisionFile {
public:
    /// No path: publish() does nothing.
    DecisionFile();

    /// Where the file is kept; empty: nowhere.
    void setPath(std::string path);
    /// A path is set.
    bool enabled() const { return !Path.empty(); }

    /// Makes the file say decision, dated now, with the period: the time it is due (a halt, or the refill of
    /// a time held) is now and passesLeft periods of period seconds. Touches the file only on the first call
    /// and when the decision is not sameAs() the last one. A write that fails is reported once and tried
    /// again with the next decision, not on every pass.
    void publish(HaltDecision decision, unsigned period);

    /// publish() is wanted on the next pass: a path is set and no decision has been published yet, or the
    /// latest one holds the turn-off time on mains, whose refill comes on a pass that changes no condition.
    bool pending() const { return Pending || Last.timeHeld; }
    /// The decision that the file says, as the latest successful write left it (dated).
    const HaltDecision& published() const { return Published; }
    /// How many times the file was written.
    std::size_t updates() const { return Updates; }

private:
    std::string Path;
    std::string Folder;  ///< the folder of Path, as given
    std::string Name;    ///< the file's name in it
    HaltDecision Last;   ///< the latest decision handed to publish()
    HaltDecision Published;
    bool Tried;    ///< publish() has been called since setPath()
    bool Pending;  ///< a path is set and publish() has not been called since
    bool Failing;  ///< the latest write failed, and that was reported
    std::size_t Updates;
};
