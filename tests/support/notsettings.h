// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// What a settings path may lead to that the reader must refuse without waiting on it or holding it in
// memory: a FIFO (a link gone wrong), a device, a folder, links to such, and a file over the reader's bound.
// The reader's, check's and the daemon's tables all run these rows.
struct NotSettings {
    const char* name;
    const char* why;  ///< what the reader says of it
    /// Makes it at path (in a test's folder); false, with why in error, when this host cannot.
    bool (*make)(const std::string& path, std::string& error);
};

/// Every row: fifo, device, folder, link_to_a_fifo, link_to_dev_zero, file_over_1_mib.
const std::vector<NotSettings>& notSettingsFiles();

void PrintTo(const NotSettings& row, std::ostream* os);
