// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "historysettings.h"
#include "hostrecords.h"
#include "outagehistory.h"
#include "settingscheck.h"

namespace koraxctl {

/// The latest outages that the text lists.
constexpr std::size_t HistoryTextRows = 10;

/// The text for a person: the latest outages, the totals, the battery's lines and the findings with what to
/// change.
std::string historyText(const OutageHistory& history, const std::vector<Finding>& findings,
                        const HistorySettings& settings, const BootRecords* boots,
                        const std::string& battery = std::string());

}  // namespace koraxctl
