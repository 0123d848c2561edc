// SPDX-License-Identifier: MIT
#pragma once

#include <string>

/// The turn-off time left, kept on /run while it is not full, so that a daemon started again in the same
/// boot (an upgrade, systemd's restart after a death, an administrator's restart) goes on from it instead of
/// from a full TurnOffTime. Written whole, in a folder that root alone can change; read back only when it
/// was written in this boot, by the daemon's own user, and reads whole.
class CountdownState {
public:
    /// What a kept state says.
    struct Kept {
        bool valid = false;   ///< a state of this boot was found and read
        double left = 0;      ///< the turn-off time left, in seconds
        double countedAt = 0; ///< the boot clock when it was counted, in seconds
    };

    /// No path: write() and clear() do nothing, read() finds nothing.
    CountdownState() = default;

    void setPath(std::string path) { Path = std::move(path); }
    const std::string& path() const { return Path; }
    bool enabled() const { return !Path.empty(); }

    /// Keeps left as counted at countedAt (the boot clock). A write that fails is reported once, until one
    /// succeeds; the daemon goes on.
    void write(double left, double countedAt);
    /// Removes the state (the time is full again).
    void clear();
    /// The state kept in this boot, if any.
    Kept read() const;

    /// The text of a state; and its reading, false when text is not one written in bootId.
    static std::string text(double left, double countedAt, const std::string& bootId);
    static bool parse(const std::string& text, const std::string& bootId, Kept& kept);

private:
    std::string Path;
    bool Failing = false;
};

/// This boot's ID (/proc/sys/kernel/random/boot_id), or "" where the kernel does not give one.
std::string currentBootId();
