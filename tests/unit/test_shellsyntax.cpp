// SPDX-License-Identifier: MIT
// The syntax check before a shutdown script, asked of the real shell (sh -n runs nothing): its answer for a
// command line and for the script it starts, beside what running them gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>

#include "shellprobe.h"
#include "testdir.h"

namespace {

struct SyntaxCase {
    const char* name;
    const char* script;   ///< the text of the file "down" in the folder; nullptr: no file
    const char* command;  ///< the command line; "@" stands for the folder
    bool parses;
};

void PrintTo(const SyntaxCase& c, std::ostream* out) { *out << c.name; }

class ShellSyntax : public testing::TestWithParam<SyntaxCase> {
protected:
    TestDir dir;
};

int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

TEST_P(ShellSyntax, AsksTheShellAboutTheLineAndItsScript)
{
    const SyntaxCase& c = GetParam();
    if (c.script) {
        dir.write("down", c.script);
        ::chmod((dir.path() + "/down").c_str(), 0755);
    }
    std::string command = c.command;
    for (std::size_t at = command.find('@'); at != std::string::npos; at = command.find('@', at + 1))
        command.replace(at, 1, dir.path());
    const std::string line = shellSyntaxCheckLine(command) + " 2>/dev/null";
    EXPECT_EQ(exitCode(std::system(line.c_str())) == 0, c.parses) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ShellSyntax,
    testing::Values(
        SyntaxCase{"PlainScript", "#!/bin/sh\necho down\n", "@/down --now", true},
        SyntaxCase{"ScriptWithASyntaxError", "#!/bin/sh\nif [ -x /bin/true ] then echo x; fi\n", "@/down", false},
        SyntaxCase{"NoHashBangIsTheShellsToo", "if then\n", "@/down", false},
        SyntaxCase{"ItsOwnExitTwoParses", "#!/bin/sh\nexit 2\n", "@/down", true},
        SyntaxCase{"QuoteInThePath", "#!/bin/sh\necho down\n", "'@/down'", true},
        SyntaxCase{"LineWithASyntaxError", nullptr, "if [ -x /bin/true ] then init 0; fi", false},
        SyntaxCase{"LineWithQuotes", nullptr, "echo 'it''s' \"down\" && true", true},
        // What the shell cannot parse as its own is left to the run (126, 127) and to the script's language.
        SyntaxCase{"OtherLanguageIsNotTheShells", "#!/usr/bin/env python3\nif x then\n", "@/down", true},
        SyntaxCase{"HashBangEndingInCrIsLeftToTheRun", "#!/bin/sh\r\nif then\n", "@/down", true},
        SyntaxCase{"MissingFileIsLeftToTheRun", nullptr, "@/down", true}),
    [](const testing::TestParamInfo<SyntaxCase>& info) { return std::string(info.param.name); });

TEST(ShellQuoted, ReadsBackUnchanged)
{
    for (const std::string text : {"plain", "it's", "''", "a b;c$(d)`e`\\", ""}) {
        const std::string line = "test \"$(printf %s " + shellQuoted(text) + ")\" = " + shellQuoted(text);
        EXPECT_EQ(exitCode(std::system(line.c_str())), 0) << text;
    }
}

}  // namespace
