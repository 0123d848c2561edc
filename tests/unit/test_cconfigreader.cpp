// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "cconfigreader.h"
#include "notsettings.h"
#include "testdir.h"

namespace {

// One parse case: its name, which is also the test's name, the file's bytes, and the table parse
// must give.
struct ParseCase {
    const char* name;
    std::string bytes;
    VarMap expected;
};

// Lets gtest show a failing case by its name instead of by its bytes.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class ConfigParse : public testing::TestWithParam<ParseCase> {};

TEST_P(ConfigParse, GivesTheTableTheDaemonSees)
{
    // parse takes the file's whole contents as one string.
    EXPECT_EQ(CConfigReader::parse(GetParam().bytes), GetParam().expected);
}

// The UTF-8 byte order mark; the cases expect parse to keep it as part of the first key.
const std::string BOM = "\xEF\xBB\xBF";

// The cases pin the table exactly: spaces around = stay in the key and the value, the first
// definition of a key wins, a lone CR is no line end, and a line without = becomes a key with an
// empty value. Two empty lines give the empty key twice, and it is kept once; a final "=x" with no
// line feed is dropped.
INSTANTIATE_TEST_SUITE_P(
    Format, ConfigParse,
    testing::Values(
        ParseCase{"PlainEntry", "TurnOffTime=120\n", {{"TurnOffTime", "120"}}},
        ParseCase{"SpacesAroundEqualsBelongToKeyAndValue", "Sleep = 5\n", {{"Sleep ", " 5"}}},
        ParseCase{"LaterEqualsBelongToTheValue", "PRI_POW=a=b\n", {{"PRI_POW", "a=b"}}},
        ParseCase{"QuotesDroppedEscapedQuoteKept", "X=\"x\\\"y\"\n", {{"X", "x\"y"}}},
        ParseCase{"BackslashOutsideQuotesIsOrdinary", "PRI_POW=echo a\\b\n", {{"PRI_POW", "echo a\\b"}}},
        ParseCase{"DoubleBackslashInQuotesLeavesNoBackslash", "X=\"a\\\\b\"\n", {{"X", "ab"}}},
        ParseCase{"UnclosedQuoteSwallowsTheRest", "A=\"x\nSleep=5\nB=2\n", {{"A", "x\nSleep=5\nB=2\n"}}},
        ParseCase{"QuotedValueSpansLines", "A=\"one\ntwo\"\nB=3\n", {{"A", "one\ntwo"}, {"B", "3"}}},
        ParseCase{"FirstDefinitionWins", "Sleep=1\nSleep=9\n", {{"Sleep", "1"}}},
        ParseCase{"LastLineWithoutLineFeed", "ShutDownScript=/sbin/poweroff", {{"ShutDownScript", "/sbin/poweroff"}}},
        ParseCase{"CrLfLineEnds", "Sleep=5\r\nLogfile=/tmp/l\r\n", {{"Sleep", "5"}, {"Logfile", "/tmp/l"}}},
        ParseCase{"CrOnlyLineEndsMakeOneEntry", "Sleep=5\rLogfile=/tmp/l\r", {{"Sleep", "5Logfile=/tmp/l"}}},
        ParseCase{"EscapeBeforeClosingQuoteKeepsQuotingOpen", "A=\"x\\\"\nB=1\n", {{"A", "x\"\nB=1\n"}}},
        ParseCase{"KeysAreCaseSensitive", "sleep=1\n", {{"sleep", "1"}}},
        ParseCase{"ByteOrderMarkJoinsTheFirstKey", BOM + "Sleep=5\n", {{BOM + "Sleep", "5"}}},
        ParseCase{"LineWithoutEqualsIsAKeyWithEmptyValue", "# a comment\n", {{"# a comment", ""}}},
        ParseCase{"EmptyLinesGiveTheEmptyKeyOnce", "\n\nA=1\n", {{"", ""}, {"A", "1"}}},
        ParseCase{"EmptyKeyAtEndOfFileWithoutLineFeedIsDropped", "A=1\n=x", {{"A", "1"}}},
        ParseCase{"QuoteInKeyIsPartOfTheKey", "\"A\"=1\n", {{"\"A\"", "1"}}}, ParseCase{"EmptyFile", "", {}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(ConfigEntries, ReportTheLineOnWhichEachEntryBeganAndWhetherItCounted)
{
    std::vector<SettingsEntry> entries;
    CConfigReader::parse("A=\"1\n2\"\nSleep=1\nSleep=2\n", &entries);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].key, "A");
    EXPECT_EQ(entries[0].line, 1u);
    EXPECT_EQ(entries[1].line, 3u);
    EXPECT_TRUE(entries[1].inserted);
    EXPECT_EQ(entries[2].line, 4u);
    EXPECT_FALSE(entries[2].inserted);
}

class ConfigFile : public testing::Test {
protected:
    TestDir dir;
};

TEST_F(ConfigFile, ReadsAFileByteForByte)
{
    // CRLF, LF and a last line without a line feed all in one file; the CRs do not reach the
    // values.
    const std::string path = dir.write("config.korax", "Logfile=/var/log/k.log\r\nSleep=5\nTurnOffTime=60");
    CConfigReader reader;
    const VarMap expected{{"Logfile", "/var/log/k.log"}, {"Sleep", "5"}, {"TurnOffTime", "60"}};
    EXPECT_EQ(reader.readFile(path), expected);
}

TEST_F(ConfigFile, MissingFileGivesTheMessageOnStandardOutputAndAnEmptyTable)
{
    const std::string path = dir.path() + "/absent.korax";
    CConfigReader reader;
    // The message goes to standard output, not standard error.
    testing::internal::CaptureStdout();
    const VarMap table = reader.readFile(path);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(out, "Could not open " + path + " !Please do something! Just something!\n");
}

// What the path leads to is not a regular file, or is too large: read as missing, at once, and none of it
// taken. Before, a FIFO kept the daemon in its open until someone wrote to it, before its first poll.
class NotASettingsFile : public testing::TestWithParam<NotSettings> {
protected:
    TestDir dir;
};

TEST_P(NotASettingsFile, IsReadAsMissingWithoutWaiting)
{
    const std::string path = dir.path() + "/config.korax";
    std::string error;
    // make fails where the host cannot make such a path; the case is then skipped, not failed.
    if (!GetParam().make(path, error)) GTEST_SKIP() << "this host cannot make it: " << error;
    const SettingsFileBytes file = readSettingsBytes(path);
    // Only the case named file_over_1_mib is expected as TooLarge; every other case is NotRegular.
    EXPECT_EQ(file.outcome, std::string(GetParam().name) == "file_over_1_mib" ? SettingsFileBytes::Outcome::TooLarge
                                                                              : SettingsFileBytes::Outcome::NotRegular);
    EXPECT_EQ(file.why, GetParam().why);
    EXPECT_EQ(file.bytes, "");
    CConfigReader reader;
    testing::internal::CaptureStdout();
    // readFile gives the same message and the same empty table as it does for a missing file.
    const VarMap table = reader.readFile(path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Could not open " + path + " !Please do something! Just something!\n");
    EXPECT_TRUE(table.empty());
}

// One test per entry of notSettingsFiles(), each named by its name.
INSTANTIATE_TEST_SUITE_P(Paths, NotASettingsFile, testing::ValuesIn(notSettingsFiles()),
                         [](const testing::TestParamInfo<NotSettings>& info) { return std::string(info.param.name); });

TEST_F(ConfigFile, AFileOfTheBoundIsReadWhole)
{
    std::string bytes = "Sleep=5\nTurnOffTime=60\nLogfile=";
    // resize pads with 'x' to one byte below SettingsFileLimit, and the line feed then makes
    // exactly SettingsFileLimit bytes.
    bytes.resize(SettingsFileLimit - 1, 'x');
    bytes += "\n";
    const std::string path = dir.write("config.korax", bytes);
    const SettingsFileBytes file = readSettingsBytes(path);
    EXPECT_EQ(file.outcome, SettingsFileBytes::Outcome::Read) << file.why;
    EXPECT_EQ(file.bytes.size(), SettingsFileLimit);
    CConfigReader reader;
    const VarMap table = reader.readFile(path);
    EXPECT_EQ(lookupValue(table, "Sleep"), "5");
    // "Sleep=5\n" (8 bytes), "TurnOffTime=60\n" (15) and "Logfile=" (8) make 31 bytes, and the
    // value ends before the last byte: SettingsFileLimit - 1 - 31 = SettingsFileLimit - 32.
    EXPECT_EQ(lookupValue(table, "Logfile").size(), SettingsFileLimit - 32);
}

// Through a link, as the daemon's path always is: a regular file at its end is read.
TEST_F(ConfigFile, ALinkToAFileIsFollowed)
{
    const std::string target = dir.write("etc.korax", "Sleep=5\n");
    const std::string path = dir.path() + "/config.korax";
    // The link sits where the daemon's path would be and points to the real file in the same
    // folder.
    ASSERT_EQ(0, ::symlink(target.c_str(), path.c_str()));
    CConfigReader reader;
    EXPECT_EQ(reader.readFile(path), (VarMap{{"Sleep", "5"}}));
}

TEST_F(ConfigFile, AMissingFileSaysWhy)
{
    const SettingsFileBytes file = readSettingsBytes(dir.path() + "/absent.korax");
    EXPECT_EQ(file.outcome, SettingsFileBytes::Outcome::NotOpened);
    // why holds the system's text for the error, here the one for a file that does not exist.
    EXPECT_EQ(file.why, "No such file or directory");
}

TEST(LookupValue, MissingKeyReadsAsEmpty)
{
    const VarMap table{{"Sleep", "5"}};
    EXPECT_EQ(lookupValue(table, "Sleep"), "5");
    // An absent key and an empty value look the same to callers.
    EXPECT_EQ(lookupValue(table, "TurnOffTime"), "");
}

}  // namespace
