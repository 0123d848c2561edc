// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

#include "outagehistory.h"

namespace koraxctl {

/// The log and its rotated files as the package's logrotate snippet names them (rotate 8, compress,
/// delaycompress), oldest first: Logfile.8.gz ... Logfile.2.gz, Logfile.1, Logfile. Only those that exist,
/// and always Logfile itself.
std::vector<std::string> rotatedLogFiles(const std::string& Logfile);

/// Feeds the lines of path ("-" for standard input) to history, gzip-compressed (inflated with zlib) or
/// plain, told by its first bytes, not by its name. A file that cannot be opened or read, a corrupt or cut
/// compressed stream is told to history; what came before it is kept.
void readLogFile(const std::string& path, OutageHistory& history);

}  // namespace koraxctl
