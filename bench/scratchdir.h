// SPDX-License-Identifier: MIT
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

/// A folder of the run's own on tmpfs (/dev/shm when it can be written, else $TMPDIR or /tmp), removed
/// with the files that were named through it.
class ScratchDir {
public:
    ScratchDir()
    {
        const char* tmpdir = std::getenv("TMPDIR");
        for (std::string base : {std::string("/dev/shm"), std::string(tmpdir ? tmpdir : "/tmp"), std::string("/tmp")}) {
            std::string pattern = base + "/korax-bench.XXXXXX";
            if (::mkdtemp(pattern.data())) {
                Path = pattern;
                return;
            }
        }
        std::perror("korax bench: cannot make a scratch folder");
        std::exit(1);
    }
    ~ScratchDir()
    {
        for (const std::string& file : Files) ::unlink(file.c_str());
        ::rmdir(Path.c_str());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    /// The path of name inside the folder; the file is removed with the folder.
    std::string file(const std::string& name)
    {
        Files.push_back(Path + "/" + name);
        return Files.back();
    }

private:
    std::string Path;
    std::vector<std::string> Files;
};

}  // namespace bench
