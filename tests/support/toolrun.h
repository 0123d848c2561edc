// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tempfolder.h"

// Running programs and reading what they print, and the files of a test's own folder, for every suite.

/// What a program did: its exit status (-1 when it died of a signal) and what it printed.
struct ToolResult {
    int exitCode;
    std::string out;
    std::string err;
};

/// Runs argv to its end in folder cwd (if not empty), with env (NAME=value) added to the environment.
ToolResult runTool(const std::vector<std::string>& argv, const std::string& cwd = "",
                   const std::vector<std::string>& env = {});

/// Starts argv in folder cwd with env added, its output going to outFile and errFile; returns its pid.
pid_t startProcess(const std::vector<std::string>& argv, const std::string& cwd, const std::vector<std::string>& env,
                   const std::string& outFile, const std::string& errFile);

/// What was written through file (a temporary file, as tmpfile() gives), read from its start; file is closed.
std::string drained(std::FILE* file);

void writeFile(const std::string& path, const std::string& bytes, unsigned mode = 0644);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
/// text with every from replaced by to.
std::string replaceAll(std::string text, const std::string& from, const std::string& to);
/// The lines of text, without their line feeds.
std::vector<std::string> linesOf(const std::string& text);
