// SPDX-License-Identifier: MIT
// The guard that keeps the daemon built against the simulated board from stopping the machine that runs
// the tests. Only the decision is tested here; nothing is ever run.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "hostguard.h"
#include "testdir.h"

namespace {

struct GuardCase {
    const char* name;
    const char* command;  // "@" stands for the test's folder
    const char* path;     // PATH, with "@" for the test's folder; nullptr for an unset PATH
    bool refused;
};

std::string expand(std::string text, const std::string& dir)
{
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size()))
        text.replace(at, 1, dir);
    return text;
}

class HostGuard : public ::testing::TestWithParam<GuardCase> {
protected:
    void SetUp() override
    {
        // stubs/ holds executable stand-ins; plain/ holds an init that is not executable.
        ASSERT_EQ(::mkdir((Dir.path() + "/stubs").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((Dir.path() + "/plain").c_str(), 0755), 0);
        for (const char* name : {"init", "shutdown", "halt", "systemctl"}) {
            const std::string stub = Dir.write(std::string("stubs/") + name, "#!/bin/sh\n");
            ASSERT_EQ(::chmod(stub.c_str(), 0755), 0);
        }
        Dir.write("plain/init", "#!/bin/sh\n");
    }
    TestDir Dir;
};

TEST_P(HostGuard, RefusesWhatCouldReachTheRealHost)
{
    const GuardCase& c = GetParam();
    const std::string command = expand(c.command, Dir.path());
    const std::string path = c.path ? expand(c.path, Dir.path()) : std::string();
    const std::string refusal = sim::hostGuardRefusal(command, c.path ? path.c_str() : nullptr);
    EXPECT_EQ(!refusal.empty(), c.refused) << "command \"" << command << "\", PATH \"" << path << "\": " << refusal;
}

const GuardCase Cases[] = {
    {"stub_first_on_path", "init 0", "@/stubs:/usr/sbin:/sbin", false},
    {"system_folders_only", "init 0", "/usr/sbin:/sbin:/usr/bin:/bin", true},
    {"leading_blanks_and_tab", " \tshutdown -h now", "/usr/sbin:/sbin", true},
    {"leading_blanks_with_stub", "  halt", "@/stubs", false},
    {"stub_not_executable", "init 0", "@/plain", true},
    {"not_executable_skipped_for_a_later_stub", "init 0", "@/plain:@/stubs", false},
    {"not_on_path_at_all", "poweroff", "@/stubs", true},
    {"empty_path", "systemctl poweroff", "", true},
    {"unset_path", "init 0", nullptr, true},
    {"empty_field_is_the_working_folder", "init 0", ":@/stubs", false},
    {"relative_folder_on_path", "init 0", "stubs", true},
    {"absolute_system_file", "/sbin/poweroff", "@/stubs", true},
    {"absolute_usr_local_file", "/usr/local/sbin/reboot", "@/stubs", true},
    {"absolute_stub", "@/stubs/halt -p", "/usr/sbin:/sbin", false},
    {"relative_file", "./init 0", "@/stubs", true},
    {"other_programs_run", "echo init 0", "/usr/bin:/bin", false},
    {"a_name_that_only_starts_alike", "initctl", "/usr/bin:/bin", false},
    {"empty_command", "", "/usr/bin:/bin", false},
};

INSTANTIATE_TEST_SUITE_P(Commands, HostGuard, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<GuardCase>& info) { return std::string(info.param.name); });

}  // namespace
