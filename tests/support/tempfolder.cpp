// SPDX-License-Identifier: MIT
#include "tempfolder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

TempFolder::TempFolder(const std::string& prefix, const std::string& base)
{
    const char* tmpdir = std::getenv("TMPDIR");
    // A non-empty base wins; an unset or empty TMPDIR falls back to /tmp.
    const std::string folder = !base.empty() ? base : tmpdir && *tmpdir ? tmpdir : "/tmp";
    std::string pattern = folder + "/" + prefix + "XXXXXX";
    // mkdtemp fills in the six X's in place and makes the folder, so pattern now holds the name it
    // chose.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    Path = pattern;
}

TempFolder::~TempFolder()
{
    if (Kept) return;
    std::error_code ignored;
    // Removal errors go into ignored, so a folder that cannot be removed never makes the
    // destructor throw.
    std::filesystem::remove_all(Path, ignored);
}
