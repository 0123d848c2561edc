// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tempfolder.h"

// A temporary folder for one test, removed with everything in it at the end.
class TestDir {
public:
    TestDir() : Folder("korax-unit-") {}

    const std::string& path() const { return Folder.path(); }

    /// Writes bytes to a file in the folder and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const
    {
        const std::string file = Folder.file(name);
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    /// The whole content of a file in the folder, "" when it is missing.
    std::string read(const std::string& name) const
    {
        std::ifstream in(Folder.file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    /// The names in the folder, sorted.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    TempFolder Folder;
};
