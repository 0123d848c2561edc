// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "outagehistory.h"
#include "settingscheck.h"

namespace koraxctl {

/// The JSON document of the history, written as the outages are read: "outages" first, one line each, then
/// "files", the totals, the battery and the findings. The outages of years of a flickering supply are never
/// held.
class HistoryJson {
public:
    explicit HistoryJson(std::FILE* out);
    ~HistoryJson();
    HistoryJson(const HistoryJson&) = delete;
    HistoryJson& operator=(const HistoryJson&) = delete;

    /// The next outage, in the order they began.
    void outage(const Outage& outage);
    /// The rest of the document, after the last outage. battery, when not empty, is the JSON value of the
    /// document's "battery" (what the battery learned from the same outages).
    void finish(const OutageHistory& history, const std::vector<Finding>& findings,
                const std::string& battery = std::string());

private:
    struct Times;
    std::FILE* File;
    std::unique_ptr<Times> Clock;
    std::string Out;
    std::size_t Outages = 0;
};

/// Writes the JSON document of the outages that history kept, as HistoryJson does.
void writeHistoryJson(std::FILE* out, const OutageHistory& history, const std::vector<Finding>& findings,
                      const std::string& battery = std::string());

}  // namespace koraxctl
