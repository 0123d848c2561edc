// SPDX-License-Identifier: MIT
// The syntax probe before a shutdown script, asked of the real shells (sh is dash, and bash; -n runs
// nothing): its answer for a command line and for the script it starts, beside what running them gives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "shellprobe.h"
#include "testdir.h"

namespace {

// The PATH of a service whose unit sets none, as the daemon's.
const char* const ServicePath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The run's status for a row that is not run: its command could do more than echo.
constexpr int NotRun = -1;

struct SyntaxCase {
    const char* name;
    const char* script;   ///< the text of the file "down" in the folder, "@" for the folder; nullptr: no file
    const char* command;  ///< the command line; "@" stands for the folder
    bool parses;          ///< what the probe says
    int runs = NotRun;    ///< the command's exit status when the shell runs it
    const char* path = ServicePath;  ///< the PATH of the probe and of the run, "@" for the folder
};

void PrintTo(const SyntaxCase& c, std::ostream* out) { *out << c.name; }

int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// The folder of a row: empty/ holds nothing, bin/ a "bash" that is dash, as a PATH may find one.
class ShellSyntax : public testing::TestWithParam<SyntaxCase> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, ::mkdir((dir.path() + "/empty").c_str(), 0755));
        ASSERT_EQ(0, ::mkdir((dir.path() + "/bin").c_str(), 0755));
        ASSERT_EQ(0, ::symlink("/bin/dash", (dir.path() + "/bin/bash").c_str()));
        const char* path = std::getenv("PATH");
        KeptPath = path ? path : "";
    }
    void TearDown() override { ::setenv("PATH", KeptPath.c_str(), 1); }

    std::string expand(std::string text) const
    {
        for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.path().size()))
            text.replace(at, 1, dir.path());
        return text;
    }

    TestDir dir;
    std::string KeptPath;
};

TEST_P(ShellSyntax, AsksTheShellAboutTheLineAndItsScript)
{
    const SyntaxCase& c = GetParam();
    if (c.script) {
        dir.write("down", expand(c.script));
        ::chmod((dir.path() + "/down").c_str(), 0755);
    }
    const std::string command = expand(c.command);
    // As the daemon's shell asks it: with the PATH of its own process.
    ::setenv("PATH", expand(c.path).c_str(), 1);
    const std::string line = shellSyntaxCheckLine(command);
    EXPECT_EQ(exitCode(std::system((line + " 2>/dev/null").c_str())) == 0, c.parses) << line;
    EXPECT_EQ(dir.read("ran"), "") << "the probe ran the script: " << line;
    if (c.runs != NotRun) {
        EXPECT_EQ(exitCode(std::system((command + " >/dev/null 2>&1").c_str())), c.runs) << command;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ShellSyntax,
    testing::Values(
        SyntaxCase{"PlainScript", "#!/bin/sh\necho ran >> @/ran\n", "@/down --now", true, 0},
        SyntaxCase{"ScriptWithASyntaxError", "#!/bin/sh\nif [ -x /bin/true ] then echo x; fi\n", "@/down", false, 2},
        SyntaxCase{"NoHashBangIsTheShellsToo", "if then\n", "@/down", false, 2},
        SyntaxCase{"ItsOwnExitTwoParses", "#!/bin/sh\nexit 2\n", "@/down", true, 2},
        SyntaxCase{"QuoteInThePath", "#!/bin/sh\necho down\n", "'@/down'", true, 0},
        SyntaxCase{"LineWithASyntaxError", nullptr, "if [ -x /bin/true ] then init 0; fi", false},
        SyntaxCase{"LineWithQuotes", nullptr, "echo 'it''s' \"down\" && true", true},
        SyntaxCase{"HashBangOptionGoesAlong", "#!/bin/sh -eu\necho ran >> @/ran\n", "@/down", true, 0},
        // bash's own syntax, which sh refuses, is bash's to judge.
        SyntaxCase{"BashScriptIsAskedOfBash", "#!/bin/bash\nwords=(1 2)\n", "@/down", true, 0},
        SyntaxCase{"ExtglobTurnedOnAsTheScriptRuns",
                   "#!/bin/bash\nshopt -s extglob\ncase down in +(up|down)) echo ran >> @/ran;; esac\n", "@/down", true,
                   0},
        // The interpreter named through env, looked up on the PATH as env looks it up.
        SyntaxCase{"EnvBashParses", "#!/usr/bin/env bash\nwords=(1 2)\necho ran >> @/ran\n", "@/down", true, 0},
        SyntaxCase{"EnvBashSyntaxError", "#!/usr/bin/env bash\nif then echo ran >> @/ran; fi\n", "@/down", false, 2},
        SyntaxCase{"EnvSplitBashWithOptions", "#!/usr/bin/env -S bash -eu\necho ran >> @/ran\n", "@/down", true, 0},
        SyntaxCase{"EnvSplitBashSyntaxError", "#!/usr/bin/env -S bash -e\nif then\n", "@/down", false, 2},
        SyntaxCase{"EnvShIsFoundOnThePath", "#!/usr/bin/env sh\nif then\n", "@/down", false, 2},
        SyntaxCase{"EnvLooksTheShellUpOnThePath", "#!/usr/bin/env bash\nwords=(1 2)\n", "@/down", false, 2, "@/bin"},
        // env gets "bash -e" as one word and finds no such program: only the run can tell.
        SyntaxCase{"EnvOptionsWithoutSplitAreLeftToTheRun", "#!/usr/bin/env bash -e\nif then\n", "@/down", true, 127},
        // A file handed to a shell, after options that go along with it; -c and -s read no file.
        SyntaxCase{"BashFileParses", "words=(1 2)\necho ran >> @/ran\n", "bash @/down", true, 0},
        SyntaxCase{"BashFileSyntaxError", "if then\n", "bash @/down", false, 2},
        SyntaxCase{"ShWithOptionsFileSyntaxError", "if then\n", "sh -eu @/down", false, 2},
        SyntaxCase{"ShFileIgnoresTheHashBang", "#!/bin/bash\nwords=(1 2)\n", "sh -e @/down", false, 2},
        SyntaxCase{"DashFileSyntaxError", "if then\n", "dash -x @/down", false, 2},
        SyntaxCase{"BashByPathWithOptions", "if then\n", "/bin/bash -e -o pipefail -- @/down", false, 2},
        SyntaxCase{"OptionThatDashRefusesGoesAlong", "echo ran >> @/ran\n", "sh -o pipefail @/down", false, 2},
        SyntaxCase{"ShDashCReadsNoFile", "if then\n", "sh -c 'echo ran >> @/ran' @/down", true, 0},
        SyntaxCase{"BashDashSReadsStandardInput", "if then\n", "bash -s @/down < /dev/null", true, 0},
        // What the shell cannot parse as its own is left to the run (126, 127) and to the script's language.
        SyntaxCase{"OtherLanguageIsNotTheShells", "#!/usr/bin/env python3\nif x then\n", "@/down", true},
        SyntaxCase{"EnvOtherLanguageIsNotTheShells", "#!/usr/bin/env perl\nif then\n", "@/down", true, 255},
        SyntaxCase{"FileHandedToAnotherLanguage", "if then\n", "perl @/down", true, 255},
        SyntaxCase{"HashBangEndingInCrIsLeftToTheRun", "#!/bin/sh\r\nif then\n", "@/down", true, 127},
        SyntaxCase{"MissingFileIsLeftToTheRun", nullptr, "@/down", true, 127},
        SyntaxCase{"MissingFileHandedToBash", nullptr, "bash @/down", true, 127},
        SyntaxCase{"InterpreterMissing", "#!/no/such/sh\nif then\n", "@/down", true, 127},
        SyntaxCase{"EnvShellMissingFromThePath", "#!/usr/bin/env bash\nif then\n", "@/down", true, 127, "@/empty"},
        SyntaxCase{"HandedShellMissingFromThePath", "if then\n", "bash @/down", true, 127, "@/empty"}),
    [](const testing::TestParamInfo<SyntaxCase>& info) { return std::string(info.param.name); });

TEST(ShellQuoted, ReadsBackUnchanged)
{
    for (const std::string text : {"plain", "it's", "''", "a b;c$(d)`e`\\", ""}) {
        const std::string line = "test \"$(printf %s " + shellQuoted(text) + ")\" = " + shellQuoted(text);
        EXPECT_EQ(exitCode(std::system(line.c_str())), 0) << text;
    }
}

}  // namespace
