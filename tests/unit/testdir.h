#pragma once

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

// A temporary folder for one test, removed with everything in it at the end.
class TestDir {
public:
    TestDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/korax-unit-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        Path = pattern;
    }
    ~TestDir() { std::system(("rm -rf '" + Path + "'").c_str()); }
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    const std::string& path() const { return Path; }

    /// Writes bytes to a file in the folder and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const
    {
        const std::string file = Path + "/" + name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    /// The whole content of a file in the folder, "" when it is missing.
    std::string read(const std::string& name) const
    {
        std::ifstream in(Path + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string Path;
};
