// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>

#include "clogger.h"
#include "policy.h"
#include "testdir.h"

namespace {

class LoggerTest : public testing::Test {
protected:
    std::string file(const std::string& name) const { return dir.path() + "/" + name; }
    TestDir dir;
    CLogger logger;
};

const char* const Stamp = R"(\d\d:\d\d:\d\d \d{4}-\d\d-\d\d )";

struct StateLineCase {
    int status;
    const char* names;
};

class LoggerStateLine : public LoggerTest, public testing::WithParamInterface<StateLineCase> {};

TEST_P(LoggerStateLine, IsTheTimeStampThenTheConditionsPresent)
{
    logger.signalToLog(signalOf(GetParam().status), file("ups.log"));
    const std::string line = dir.read("ups.log");
    EXPECT_TRUE(std::regex_match(line, std::regex(std::string(Stamp) + GetParam().names + "\n"))) << line;
}

INSTANTIATE_TEST_SUITE_P(Statuses, LoggerStateLine,
                         testing::Values(StateLineCase{0x02, "SEC_POW "}, StateLineCase{0x00, ""},
                                         StateLineCase{0x03, "PRI_POW SEC_POW "},
                                         StateLineCase{0x07, "PRI_POW SEC_POW BAT_LOW "}));

TEST_F(LoggerTest, StateLineUsesTheFlagsNotAStaleMessage)
{
    CSignal signal = signalOf(0x02);
    signal.setMessage("stale");
    EXPECT_EQ(logger.getSignalInfo(signal), "SEC_POW ");
}

TEST_F(LoggerTest, DatedEntryHasTwoSpacesBeforeTheMessage)
{
    logger.makeDatedEntry("KORAX shutdown has started", file("ups.log"));
    const std::string line = dir.read("ups.log");
    EXPECT_TRUE(std::regex_match(line, std::regex(std::string(Stamp) + " KORAX shutdown has started\n"))) << line;
}

TEST_F(LoggerTest, TimeStampIsTheLocalTimeNow)
{
    const std::time_t before = std::time(nullptr);
    const std::string stamp = logger.getActTime();
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(stamp.size(), 20u);
    char expectBefore[30], expectAfter[30];
    std::strftime(expectBefore, sizeof expectBefore, "%T %F ", std::localtime(&before));
    std::strftime(expectAfter, sizeof expectAfter, "%T %F ", std::localtime(&after));
    EXPECT_TRUE(stamp == expectBefore || stamp == expectAfter) << stamp;
}

TEST_F(LoggerTest, AppendsAndCreatesTheFileAgainWhenItWasRemoved)
{
    logger.writeLog("one", file("ups.log"));
    logger.writeLog("two", file("ups.log"));
    EXPECT_EQ(dir.read("ups.log"), "one\ntwo\n");
    std::remove(file("ups.log").c_str());
    logger.writeLog("three", file("ups.log"));
    EXPECT_EQ(dir.read("ups.log"), "three\n");
}

TEST_F(LoggerTest, EmptyFileNameMeansNoLogAndNoReport)
{
    testing::internal::CaptureStderr();
    logger.writeLog("lost", "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A line that cannot be written still reaches the journal, with the file and the reason.
TEST_F(LoggerTest, UnwritableFileIsReportedWithTheLostLine)
{
    const std::string missing = file("no-such-dir/ups.log");
    testing::internal::CaptureStderr();
    logger.writeLog("12:00:00 2026-01-01 SEC_POW ", missing);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "koraxmonitor: cannot write log file " + missing +
                  ": No such file or directory; lost line: 12:00:00 2026-01-01 SEC_POW \n");
}

TEST_F(LoggerTest, FullDeviceIsReported)
{
    struct stat st;
    if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
    testing::internal::CaptureStderr();
    logger.writeLog("line", "/dev/full");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "koraxmonitor: cannot write log file /dev/full: No space left on device; lost line: line\n");
}

TEST_F(LoggerTest, FileNamesAreKeptButNotUsedForWriting)
{
    logger.setLogFile(file("kept.log"));
    logger.setConfigFile(file("config.korax"));
    EXPECT_EQ(logger.getLogFile(), file("kept.log"));
    logger.signalToLog(signalOf(0x01), file("used.log"));
    EXPECT_EQ(dir.read("kept.log"), "");
    EXPECT_NE(dir.read("used.log"), "");
}

}  // namespace

namespace {

// A log in a folder that another user may write: that user could point it at /etc/passwd, or at a new file
// in a root-only folder, and root would append to it or make it. There no link is followed; a link in a
// folder that only root can change still is.
struct LogLinkCase {
    const char* name;
    mode_t folderMode;   ///< of the log's folder "logs"
    const char* target;  ///< what logs/ups.log links to, under the test's folder; "": no link, a plain file
    bool targetExists;
    bool written;  ///< the line reached the target (or the plain file)
};

void PrintTo(const LogLinkCase& c, std::ostream* os) { *os << c.name; }

class LogLinks : public testing::TestWithParam<LogLinkCase> {};

TEST_P(LogLinks, AreFollowedOnlyWhereNobodyElseCouldHaveMadeThem)
{
    const LogLinkCase& c = GetParam();
    TestDir dir;
    const std::string logs = dir.path() + "/logs";
    ASSERT_EQ(::mkdir(logs.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir.path() + "/etc").c_str(), 0755), 0);
    const std::string log = logs + "/ups.log";
    const std::string target = *c.target ? dir.path() + "/" + c.target : log;
    if (c.targetExists) dir.write(*c.target ? c.target : "logs/ups.log", "root's own\n");
    if (*c.target) {
        ASSERT_EQ(::symlink(target.c_str(), log.c_str()), 0);
    }
    ASSERT_EQ(::chmod(logs.c_str(), c.folderMode), 0);
    CLogger logger;
    testing::internal::CaptureStderr();
    logger.writeLog("12:00:00 2026-01-01 SEC_POW ", log);
    const std::string err = testing::internal::GetCapturedStderr();
    std::ifstream in(target);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string before = c.targetExists ? "root's own\n" : "";
    if (c.written) {
        EXPECT_EQ(err, "");
        EXPECT_EQ(text, before + "12:00:00 2026-01-01 SEC_POW \n");
    } else {
        EXPECT_EQ(err, "koraxmonitor: cannot write log file " + log +
                           ": Too many levels of symbolic links (no link is followed where another user could have "
                           "made it); lost line: 12:00:00 2026-01-01 SEC_POW \n");
        EXPECT_EQ(text, before);
        struct stat info;
        if (!c.targetExists) {
            EXPECT_NE(::stat(target.c_str(), &info), 0) << "root made a file through the link";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, LogLinks,
                         testing::Values(LogLinkCase{"ToAFileInAFolderOthersMayWrite", 0777, "etc/passwd", true, false},
                                         LogLinkCase{"ToANewFileInARootOnlyFolder", 0777, "etc/new.log", false, false},
                                         LogLinkCase{"InAStickyFolderOthersMayWrite", 01777, "etc/passwd", true, false},
                                         LogLinkCase{"RootsOwnInARootOnlyFolder", 0755, "etc/ups.log", true, true},
                                         LogLinkCase{"PlainFileInAFolderOthersMayWrite", 0777, "", true, true},
                                         LogLinkCase{"NewFileInAFolderOthersMayWrite", 0777, "", false, true}),
                         [](const testing::TestParamInfo<LogLinkCase>& info) { return std::string(info.param.name); });

}  // namespace
