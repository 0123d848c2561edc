// SPDX-License-Identifier: MIT
#pragma once

#include <string>

/// A fresh folder under $TMPDIR (or /tmp) for one test, removed with everything in it when the object goes.
class TempFolder {
public:
    /// prefix begins the folder's name, to tell the suites' folders apart; base, when given, is the folder
    /// to make it in instead of $TMPDIR.
    explicit TempFolder(const std::string& prefix = "korax-test-", const std::string& base = "");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return Path; }
    /// The path of name inside the folder.
    std::string file(const std::string& name) const { return Path + "/" + name; }

    /// Leaves the folder in place at the end, to look at after a run.
    void keep() { Kept = true; }

private:
    std::string Path;
    bool Kept = false;
};
