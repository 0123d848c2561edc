// SPDX-License-Identifier: MIT
// The journal's boots as the real host reads them, on journal folders made here: what sd-journal may not
// open it passes over as if it were not there, so "no right to read" is told from "nothing there" apart.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "historyfixture.h"
#include "historyreport.h"
#include "hostrecords.h"
#include "tempfolder.h"

namespace {

struct JournalFile {
    const char* path;  ///< under the journal folder
    mode_t mode;       ///< 0000 for one that no user but root may read, whoever runs the test
};

struct JournalCase {
    const char* name;
    std::vector<JournalFile> files;
    bool refused;
};

void PrintTo(const JournalCase& c, std::ostream* os) { *os << c.name; }

/// journalBoots(folder) as a user that is not root (nobody, when the test runs as root), in a child:
/// 0 when it read nothing, 1 when it was refused, 2 when it read boots.
int readAsUser(const std::string& folder)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // Root's supplementary groups (root's own among them) go too: nobody reads through no group.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        const koraxctl::JournalBoots journal = koraxctl::journalBoots(folder);
        ::_exit(journal.refused ? 1 : journal.boots.empty() ? 0 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class JournalFolder : public ::testing::TestWithParam<JournalCase> {};

TEST_P(JournalFolder, RefusedOnlyWhereASystemFileMayNotBeRead)
{
    const JournalCase& c = GetParam();
    TempFolder folder("korax-journal-");
    ::chmod(folder.path().c_str(), 0755);
    const std::string machine = folder.file("0123456789abcdef0123456789abcdef");
    ::mkdir(machine.c_str(), 0755);
    for (const JournalFile& file : c.files) {
        const std::string path = folder.file(file.path);
        // Not a journal inside: sd-journal passes over a file it cannot make sense of.
        std::ofstream(path) << "not a journal\n";
        ::chmod(path.c_str(), file.mode);
    }
    EXPECT_EQ(readAsUser(folder.path()), c.refused ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    HistoryBootRecords, JournalFolder,
    ::testing::Values(
        JournalCase{"nothing_there", {}, false},
        JournalCase{"system_file_readable", {{"0123456789abcdef0123456789abcdef/system.journal", 0644}}, false},
        JournalCase{"system_file_not_readable", {{"0123456789abcdef0123456789abcdef/system.journal", 0000}}, true},
        JournalCase{"archived_system_file_not_readable",
                    {{"0123456789abcdef0123456789abcdef/system.journal", 0644},
                     {"0123456789abcdef0123456789abcdef/system@00061f2a-0000000000000001-0000000000000001.journal", 0000}},
                    true},
        JournalCase{"own_file_readable_system_file_not",
                    {{"0123456789abcdef0123456789abcdef/user-65534.journal", 0644},
                     {"0123456789abcdef0123456789abcdef/system.journal", 0000}},
                    true},
        JournalCase{"another_user_file_not_readable",
                    {{"0123456789abcdef0123456789abcdef/system.journal", 0644},
                     {"0123456789abcdef0123456789abcdef/user-1000.journal", 0000}},
                    false},
        JournalCase{"system_file_at_the_top", {{"system.journal", 0000}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HistoryBootRecords, AFolderThatIsNotThereHoldsNothingAndRefusesNothing)
{
    const koraxctl::JournalBoots journal = koraxctl::journalBoots("/nonexistent/korax-journal");
    EXPECT_FALSE(journal.refused);
    EXPECT_TRUE(journal.boots.empty());
}

TEST(HistoryBootRecords, AJournalFolderThatMayNotBeOpenedIsRefused)
{
    TempFolder folder("korax-journal-");
    ::chmod(folder.path().c_str(), 0700);
    EXPECT_EQ(readAsUser(folder.path()), ::geteuid() == 0 ? 1 : 0);
}

/// Debian's systemd-journal-remote writes journal files from the journal's export format: the only way to
/// a real journal file here without the host's journald.
const char* const JournalWriter = "/lib/systemd/systemd-journal-remote";

/// Writes the entries (export format: "FIELD=value" lines, a blank line after each entry) into the journal
/// file path; false when that could not be done.
bool writeJournal(const std::string& path, const std::string& entries)
{
    const std::string command = std::string("'") + JournalWriter + "' --output='" + path + "' - >/dev/null 2>&1";
    FILE* pipe = ::popen(command.c_str(), "w");
    if (!pipe) return false;
    std::fwrite(entries.data(), 1, entries.size(), pipe);
    return ::pclose(pipe) == 0;
}

/// One entry of boot (32 hex digits) at the microsecond realtime, monotonic microseconds into the boot.
std::string entry(const std::string& boot, unsigned long long realtime, unsigned long long monotonic)
{
    return "__REALTIME_TIMESTAMP=" + std::to_string(realtime) + "\n__MONOTONIC_TIMESTAMP=" +
           std::to_string(monotonic) + "\n_BOOT_ID=" + boot + "\nMESSAGE=entry\n\n";
}

class RealJournal : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::access(JournalWriter, X_OK) != 0) GTEST_SKIP() << JournalWriter << " is missing (systemd-journal-remote)";
        ::chmod(Folder.path().c_str(), 0755);
        ::mkdir(Folder.file("0123456789abcdef0123456789abcdef").c_str(), 0755);
    }
    std::string file(const std::string& name) const { return Folder.file("0123456789abcdef0123456789abcdef/" + name); }
    TempFolder Folder{"korax-journal-"};
};

TEST_F(RealJournal, TheFirstEntryOfEachBootInEveryFileOfTheFolder)
{
    const std::string first = "4b0d4b0d4b0d4b0d4b0d4b0d4b0d4b0d", second = "9c1e9c1e9c1e9c1e9c1e9c1e9c1e9c1e";
    const std::string third = "77aa77aa77aa77aa77aa77aa77aa77aa";
    // An archived file holds the first boot and the start of the second; the active one the rest.
    ASSERT_TRUE(writeJournal(file("system@0000000000000000000000000000000a-0000000000000001-0005f0a3c2b1a000.journal"),
                             entry(first, 1772355600123456, 1000000) + entry(first, 1772355700000000, 101000000) +
                                 entry(second, 1772362800999999, 900000)));
    ASSERT_TRUE(writeJournal(file("system.journal"),
                             entry(second, 1772362900000000, 100900000) + entry(third, 1772370000000000, 800000)));
    koraxctl::JournalBoots journal = koraxctl::journalBoots(Folder.path());
    EXPECT_FALSE(journal.refused);
    std::sort(journal.boots.begin(), journal.boots.end());
    EXPECT_EQ(journal.boots, (std::vector<std::time_t>{1772355600, 1772362800, 1772370000}));
}

TEST_F(RealJournal, ASystemFileThatTheUserMayNotReadIsRefusedNotEmpty)
{
    ASSERT_TRUE(writeJournal(file("system.journal"), entry("4b0d4b0d4b0d4b0d4b0d4b0d4b0d4b0d", 1772355600000000, 1000000)));
    // As the journal keeps it: root's, and the group's (systemd-journal) to read.
    ::chmod(file("system.journal").c_str(), 0640);
    EXPECT_EQ(readAsUser(Folder.path()), ::geteuid() == 0 ? 1 : 2);
    ::chmod(file("system.journal").c_str(), 0644);
    EXPECT_EQ(readAsUser(Folder.path()), 2);
}

// --- what the text of koraxctl history says of the records it read ---

struct BootsLineCase {
    const char* name;
    bool known;
    const char* unread;
    const char* line;
};

void PrintTo(const BootsLineCase& c, std::ostream* os) { *os << c.name; }

class BootsLine : public ::testing::TestWithParam<BootsLineCase> {};

TEST_P(BootsLine, SaysWhatWasReadAndWhatThisUserMayNotRead)
{
    const BootsLineCase& c = GetParam();
    TimeZone berlin;
    TempFolder folder("korax-history-");
    const std::string log = folder.file("koraxmonitor.log"), settings = folder.file("config.korax");
    std::ofstream(settings) << "Logfile=" << log << "\nSleep=5\nTurnOffTime=300\n";
    std::ofstream(log) << "10:00:00 2026-03-01 PRI_POW SEC_POW \n";
    FakeHost host = c.known ? FakeHost::withBoots({"2026-03-01 08:00:00"}) : FakeHost();
    if (c.known) host.records.source = "/var/log/wtmp";
    host.records.unread = c.unread;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    koraxctl::runHistory({"--settings", settings}, host, out, err);
    std::rewind(out);
    char first[512] = {};
    ASSERT_NE(std::fgets(first, sizeof first, out), nullptr);
    std::fclose(out);
    std::fclose(err);
    EXPECT_EQ(std::string(first), c.line);
}

const char* const NoRight = "no right to read the systemd journal in /var/log/journal";

INSTANTIATE_TEST_SUITE_P(
    HistoryBootRecords, BootsLine,
    ::testing::Values(
        BootsLineCase{"records_read", true, "", "read 1 file, 1 lines (0 bad); boots: /var/log/wtmp\n"},
        BootsLineCase{"nothing_there", false, "", "read 1 file, 1 lines (0 bad); boots: the host keeps no record of its boots\n"},
        BootsLineCase{"journal_refused_wtmp_read", true, NoRight,
                      "read 1 file, 1 lines (0 bad); boots: /var/log/wtmp (no right to read the systemd journal in "
                      "/var/log/journal)\n"},
        BootsLineCase{"journal_refused_nothing_else", false, NoRight,
                      "read 1 file, 1 lines (0 bad); boots: none that this user may read (no right to read the "
                      "systemd journal in /var/log/journal)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
