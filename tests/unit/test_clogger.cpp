// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>

#include "clogger.h"
#include "policy.h"
#include "stderrcapture.h"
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

// Lines written while the file may grow by only so much (a full disk, as RLIMIT_FSIZE makes it): a line cut
// short stays a fragment on a line of its own, the next line starts afresh, and the cut is reported once.
struct CutCase {
    const char* name;
    std::vector<long> room;  ///< per line: the bytes the file may still grow by, or -1 for no limit
    const char* file;        ///< the log afterwards, with the lines "one", "two", ... in turn
    const char* said;        ///< what standard error said, the lines ended by '|'
};

class LoggerCut : public LoggerTest, public testing::WithParamInterface<CutCase> {};

TEST_P(LoggerCut, LeavesTheFragmentOnALineOfItsOwn)
{
    const CutCase& c = GetParam();
    const std::string log = file("ups.log");
    const char* const Words[] = {"one", "two", "three", "four", "five"};
    // Standard error goes to a pipe meanwhile: the limit would stop a capture in a file too.
    StderrCapture capture;
    ASSERT_TRUE(capture.capturing());
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    for (std::size_t k = 0; k < c.room.size(); ++k) {
        struct stat info;
        const long size = ::stat(log.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : 0;
        struct rlimit limit = saved;
        if (c.room[k] >= 0) limit.rlim_cur = static_cast<rlim_t>(size + c.room[k]);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        logger.writeLog(std::string("line ") + Words[k], log);
        ::setrlimit(RLIMIT_FSIZE, &saved);
    }
    std::signal(SIGXFSZ, previous);
    std::string said = capture.said();
    for (char& ch : said)
        if (ch == '\n') ch = '|';
    const std::string prefix = "koraxmonitor: cannot write log file " + log + ": File too large";
    for (std::size_t at; (at = said.find(prefix)) != std::string::npos;) said.replace(at, prefix.size(), "EFBIG");
    EXPECT_EQ(dir.read("ups.log"), c.file);
    EXPECT_EQ(said, c.said);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, LoggerCut,
    testing::Values(
        CutCase{"NothingCut", {-1, 0, -1}, "line one\nline three\n", "EFBIG; lost line: line two|"},
        CutCase{"CutMidLine",
                {-1, 4, -1, -1},
                "line one\nline\nline three\nline four\n",
                "EFBIG (cut after 4 of its 9 bytes; the next line starts on a line of its own); lost line: line two|"},
        // All but the line feed: the fragment looks whole, but the next line must not join it.
        CutCase{"CutBeforeTheLineFeed",
                {-1, 8, -1},
                "line one\nline two\nline three\n",
                "EFBIG (cut after 8 of its 9 bytes; the next line starts on a line of its own); lost line: line two|"},
        // The disk stays full: the next line is lost whole and the fragment waits for the one after.
        CutCase{"FullForTwoLines",
                {-1, 4, 0, -1},
                "line one\nline\nline four\n",
                "EFBIG (cut after 4 of its 9 bytes; the next line starts on a line of its own); lost line: line two|"
                "EFBIG; lost line: line three|"},
        // Room for the line feed that ends the fragment and a part of the next line: a new fragment.
        CutCase{"CutTwice",
                {-1, 4, 3, -1},
                "line one\nline\nli\nline four\n",
                "EFBIG (cut after 4 of its 9 bytes; the next line starts on a line of its own); lost line: line two|"
                "EFBIG (cut after 2 of its 11 bytes; the next line starts on a line of its own); lost line: line "
                "three|"},
        // Room for the line feed alone: the fragment is ended and nothing of the line is there.
        CutCase{"RoomForTheLineFeedOnly",
                {-1, 4, 1, -1},
                "line one\nline\nline four\n",
                "EFBIG (cut after 4 of its 9 bytes; the next line starts on a line of its own); lost line: line two|"
                "EFBIG; lost line: line three|"}),
    [](const testing::TestParamInfo<CutCase>& info) { return info.param.name; });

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
