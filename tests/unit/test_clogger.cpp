// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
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
