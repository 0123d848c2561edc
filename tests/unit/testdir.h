// SPDX-License-Identifier: MIT
#pragma once

#include <fstream>
#include <iterator>
#include <string>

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

private:
    TempFolder Folder;
};
