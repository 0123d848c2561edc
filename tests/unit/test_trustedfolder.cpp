// SPDX-License-Identifier: MIT
// The judgement of the folders that the daemon writes in: who besides root could change them, and the walk
// that holds the folder open without following a link another user could swap.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "testdir.h"
#include "trustedfolder.h"

namespace {

struct UnsafetyCase {
    uid_t owner;
    mode_t mode;
    bool stickyCounts;
    const char* why;
};

class FolderUnsafety : public testing::TestWithParam<UnsafetyCase> {};

TEST_P(FolderUnsafety, NamesWhoElseCouldChangeIt)
{
    const UnsafetyCase& c = GetParam();
    EXPECT_EQ(folderUnsafety(c.owner, 27, S_IFDIR | c.mode, 1000, c.stickyCounts), c.why);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FolderUnsafety,
    testing::Values(UnsafetyCase{0, 0755, false, ""}, UnsafetyCase{1000, 0700, false, ""},  // the daemon's own user
                    UnsafetyCase{65534, 0755, true, "belongs to user 65534"},
                    UnsafetyCase{0, 0775, false, "may be written by group 27"},
                    UnsafetyCase{0, 0757, false, "may be written by others"},
                    // Sticky: safe above the folder written in (its entries are judged on their own), not as it.
                    UnsafetyCase{0, 01777, true, ""}, UnsafetyCase{0, 01777, false, "may be written by others"},
                    UnsafetyCase{0, 01775, true, ""}, UnsafetyCase{65534, 01777, true, "belongs to user 65534"}));

// Layouts made in the test's own folder, with the user nobody (65534) as the other user: root only.
struct WayCase {
    const char* name;
    std::function<void(const std::string& base)> make;
    const char* folder;  ///< the folder judged, under the test's folder
    int error;           ///< what the walk ends with
    const char* why;     ///< whyUnsafe(), the test's folder written as "@"
};

void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }

void makeFolder(const std::string& path, mode_t mode, uid_t owner = 0)
{
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(::chown(path.c_str(), owner, 0), 0);
}

void makeLink(const std::string& target, const std::string& path, uid_t owner = 0)
{
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
    ASSERT_EQ(::lchown(path.c_str(), owner, 0), 0);
}

constexpr uid_t Nobody = 65534;

class WayToFolder : public testing::TestWithParam<WayCase> {};

TEST_P(WayToFolder, IsSafeOnlyWhereRootAloneCouldChangeIt)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give folders to another user";
    const WayCase& c = GetParam();
    TestDir dir;
    const std::string base = dir.path();
    c.make(base);
    const TrustedFolder folder(base + "/" + c.folder, 0);
    EXPECT_EQ(folder.error(), c.error) << std::strerror(folder.error());
    EXPECT_EQ(folder.fd() >= 0, c.error == 0);
    std::string why = folder.whyUnsafe();
    for (std::size_t at; (at = why.find(base)) != std::string::npos;) why.replace(at, base.size(), "@");
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(folder.safe(), c.error == 0 && std::string(c.why).empty());
    if (folder.safe()) {
        // The folder held is the one that the way leads to.
        struct stat held, named;
        ASSERT_EQ(::fstat(folder.fd(), &held), 0);
        ASSERT_EQ(::stat((base + "/" + c.folder).c_str(), &named), 0);
        EXPECT_EQ(held.st_ino, named.st_ino);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, WayToFolder,
    testing::Values(
        WayCase{"RootOnly", [](const std::string& b) { makeFolder(b + "/run", 0755); }, "run", 0, ""},
        WayCase{"WritableByOthers", [](const std::string& b) { makeFolder(b + "/run", 0777); }, "run", 0,
                "'@/run' may be written by others"},
        WayCase{"WritableByGroup", [](const std::string& b) { makeFolder(b + "/run", 0775); }, "run", 0,
                "'@/run' may be written by group 0"},
        WayCase{"AnotherUsersFolderAbove",
                [](const std::string& b) {
                    makeFolder(b + "/home", 0755, Nobody);
                    makeFolder(b + "/home/run", 0755);
                },
                "home/run", 0, "'@/home' belongs to user 65534"},
        WayCase{"RootsFolderInAStickyOne",
                [](const std::string& b) {
                    makeFolder(b + "/tmp", 01777);
                    makeFolder(b + "/tmp/run", 0755);
                },
                "tmp/run", 0, ""},
        WayCase{"AnotherUsersFolderInAStickyOne",
                [](const std::string& b) {
                    makeFolder(b + "/tmp", 01777);
                    makeFolder(b + "/tmp/run", 0755, Nobody);
                },
                "tmp/run", 0, "'@/tmp/run' belongs to user 65534 in the sticky folder '@/tmp'"},
        WayCase{"TheStickyFolderItself", [](const std::string& b) { makeFolder(b + "/tmp", 01777); }, "tmp", 0,
                "'@/tmp' may be written by others"},
        WayCase{"RootsLinkInARootOnlyFolder",
                [](const std::string& b) {
                    makeFolder(b + "/run", 0755);
                    makeLink(b + "/run", b + "/var-run");
                },
                "var-run", 0, ""},
        WayCase{"RelativeLinkAndDotDot",
                [](const std::string& b) {
                    makeFolder(b + "/run", 0755);
                    makeFolder(b + "/var", 0755);
                    makeLink("../run", b + "/var/run");
                },
                "var/run/../run", 0, ""},
        // The attack: the owner of a folder on the way swaps a folder for a link to a root-only one.
        WayCase{"LinkInAnotherUsersFolder",
                [](const std::string& b) {
                    makeFolder(b + "/etc", 0755);
                    makeFolder(b + "/home", 0755, Nobody);
                    makeLink(b + "/etc", b + "/home/run", Nobody);
                },
                "home/run", ELOOP,
                "'@/home/run' is a link on a way that others may change: '@/home' belongs to user 65534"},
        WayCase{"OthersLinkInAStickyFolder",
                [](const std::string& b) {
                    makeFolder(b + "/etc", 0755);
                    makeFolder(b + "/tmp", 01777);
                    makeLink(b + "/etc", b + "/tmp/run", Nobody);
                },
                "tmp/run", ELOOP,
                "'@/tmp/run' is a link on a way that others may change: '@/tmp/run' belongs to user 65534 in the "
                "sticky folder '@/tmp'"},
        WayCase{"Missing", [](const std::string&) {}, "gone", ENOENT, ""},
        WayCase{"AFileOnTheWay",
                [](const std::string& b) { ASSERT_EQ(::close(::creat((b + "/file").c_str(), 0644)), 0); }, "file/run",
                ENOTDIR, ""}),
    [](const testing::TestParamInfo<WayCase>& info) { return std::string(info.param.name); });

// The same walk as koraxctl check takes it, to an object of any kind: what it passes, each path once, under
// the test's folder ("*" after one in a shared sticky folder), and where it ends.
struct SurveyCase {
    const char* name;
    std::function<void(const std::string& base)> make;
    const char* path;    ///< the path walked, under the test's folder
    int error;           ///< what the walk ends with
    const char* steps;   ///< the steps below the test's folder, "@" for it, separated by blanks
    const char* target;  ///< target(), "" when the walk ended before it
    const char* why;     ///< whyUnsafe(), the test's folder written as "@"
};

void PrintTo(const SurveyCase& c, std::ostream* os) { *os << c.name; }

class Survey : public testing::TestWithParam<SurveyCase> {};

TEST_P(Survey, PassesWhatTheKernelPassesAndGoesOnWhereTheDaemonStops)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give files to another user";
    const SurveyCase& c = GetParam();
    TestDir dir;
    const std::string base = dir.path();
    c.make(base);
    const TrustedFolder way = TrustedFolder::survey(base + "/" + c.path, 0);
    EXPECT_EQ(way.error(), c.error) << std::strerror(way.error());
    std::string steps;
    for (const WayStep& step : way.steps())
        if (step.path.compare(0, base.size() + 1, base + "/") == 0)
            steps += (steps.empty() ? "@" : " @") + step.path.substr(base.size()) + (step.inStickyFolder ? "*" : "");
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(way.target(), *c.target ? base + "/" + c.target : "");
    std::string why = way.whyUnsafe();
    for (std::size_t at; (at = why.find(base)) != std::string::npos;) why.replace(at, base.size(), "@");
    EXPECT_EQ(why, c.why);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Survey,
    testing::Values(
        SurveyCase{"AFileAtTheEnd",
                   [](const std::string& b) {
                       makeFolder(b + "/run", 0755);
                       ASSERT_EQ(::close(::creat((b + "/run/file").c_str(), 0644)), 0);
                   },
                   "run/file", 0, "@/run @/run/file", "run/file", ""},
        // The daemon ends its walk at the link (ELOOP); the survey tells the way on past it.
        SurveyCase{"LinkInAnotherUsersFolder",
                   [](const std::string& b) {
                       makeFolder(b + "/etc", 0755);
                       makeFolder(b + "/home", 0755, Nobody);
                       makeLink(b + "/etc", b + "/home/run", Nobody);
                   },
                   "home/run", 0, "@/home @/home/run @/etc", "etc",
                   "'@/home/run' is a link on a way that others may change: '@/home' belongs to user 65534"},
        SurveyCase{"DotDotAfterALink",
                   [](const std::string& b) {
                       makeFolder(b + "/run", 0755);
                       makeFolder(b + "/var", 0755);
                       makeLink("../run", b + "/var/run");
                       ASSERT_EQ(::close(::creat((b + "/x").c_str(), 0644)), 0);
                   },
                   "var/run/../x", 0, "@/var @/var/run @/run @/x", "x", ""},
        SurveyCase{"AnotherUsersFileInAStickyFolder",
                   [](const std::string& b) {
                       makeFolder(b + "/tmp", 01777);
                       ASSERT_EQ(::close(::creat((b + "/tmp/s").c_str(), 0755)), 0);
                       ASSERT_EQ(::chown((b + "/tmp/s").c_str(), Nobody, 0), 0);
                   },
                   "tmp/s", 0, "@/tmp @/tmp/s*", "tmp/s",
                   "'@/tmp/s' belongs to user 65534 in the sticky folder '@/tmp'"},
        SurveyCase{"Missing", [](const std::string& b) { makeFolder(b + "/run", 0755); }, "run/gone", ENOENT, "@/run",
                   "", ""},
        SurveyCase{"AFileOnTheWay",
                   [](const std::string& b) { ASSERT_EQ(::close(::creat((b + "/file").c_str(), 0644)), 0); },
                   "file/run", ENOTDIR, "@/file", "", ""}),
    [](const testing::TestParamInfo<SurveyCase>& info) { return std::string(info.param.name); });

}  // namespace
