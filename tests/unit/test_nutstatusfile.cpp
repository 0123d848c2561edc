// SPDX-License-Identifier: MIT
// The status file that NUT's dummy-ups driver serves: its words for each status, how it is written, and
// what the daemon's passes make it say.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <sstream>

#include "daemon.h"
#include "nutstatusfile.h"
#include "policy.h"
#include "testdir.h"

namespace {

struct WordsCase {
    int status;
    bool shuttingDown;
    const char* words;  ///< nullptr: not known
};

class NutWords : public testing::TestWithParam<WordsCase> {};

TEST_P(NutWords, NameTheStatusOrNothing)
{
    const char* words = nutStatus(signalOf(GetParam().status), GetParam().shuttingDown);
    if (!GetParam().words)
        EXPECT_EQ(words, nullptr) << words;
    else
        EXPECT_STREQ(words, GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(Statuses, NutWords,
                         testing::Values(WordsCase{0x03, false, "OL"}, WordsCase{0x01, false, "OL"},
                                         WordsCase{0x07, false, "OL LB"}, WordsCase{0x05, false, "OL LB"},
                                         WordsCase{0x02, false, "OB"}, WordsCase{0x06, false, "OB LB"},
                                         WordsCase{0x02, true, "FSD OB"}, WordsCase{0x06, true, "FSD OB LB"},
                                         // Neither power source: the board tells nothing that NUT could be told.
                                         WordsCase{0x00, false, nullptr}, WordsCase{0x04, false, nullptr},
                                         WordsCase{0x04, true, nullptr}));

class NutFile : public testing::Test {
protected:
    NutFile() { nut.setPath(path()); }
    std::string path() const { return dir.path() + "/nut.dev"; }
    bool exists() const
    {
        struct stat info;
        return ::stat(path().c_str(), &info) == 0;
    }
    ino_t inode() const
    {
        struct stat info;
        return ::stat(path().c_str(), &info) == 0 ? info.st_ino : 0;
    }

    TestDir dir;
    NutStatusFile nut;
};

TEST_F(NutFile, IsWhatDummyUpsReadsReadableByAll)
{
    const mode_t mask = ::umask(077);  // the file is for NUT's own user, whatever the daemon's umask
    nut.publish(signalOf(0x02), false);
    ::umask(mask);
    EXPECT_EQ(dir.read("nut.dev"),
              "device.type: ups\n"
              "device.mfr: KORAX\n"
              "device.model: UPS board at I2C 0x18\n"
              "ups.mfr: KORAX\n"
              "ups.model: UPS board at I2C 0x18\n"
              "ups.status: OB\n");
    struct stat info;
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(dir.read("nut.dev.new"), "") << "the temporary file is renamed over the file";
}

TEST_F(NutFile, IsWrittenOnlyWhenWhatItSaysChanges)
{
    nut.publish(signalOf(0x03), false);
    const ino_t first = inode();
    nut.publish(signalOf(0x03), false);
    nut.publish(signalOf(0x01), false);  // another byte, the same words
    EXPECT_EQ(nut.updates(), 1u);
    EXPECT_EQ(inode(), first);
    nut.publish(signalOf(0x02), false);
    EXPECT_EQ(nut.updates(), 2u);
    EXPECT_NE(dir.read("nut.dev").find("ups.status: OB\n"), std::string::npos);
}

TEST_F(NutFile, IsRemovedWhileTheStatusIsNotKnownAndComesBack)
{
    nut.publish(signalOf(0x00), false);  // before the first good read
    EXPECT_FALSE(exists());
    EXPECT_EQ(nut.updates(), 1u);
    nut.publish(signalOf(0x03), false);
    EXPECT_TRUE(exists());
    nut.publish(signalOf(0x00), false);
    EXPECT_FALSE(exists());
    EXPECT_EQ(nut.published(), nullptr);
}

TEST_F(NutFile, ReplacesWhateverStandsAtTheTemporaryName)
{
    ASSERT_EQ(::symlink("/etc/passwd", (path() + ".new").c_str()), 0);
    nut.publish(signalOf(0x03), false);
    EXPECT_NE(dir.read("nut.dev").find("ups.status: OL\n"), std::string::npos);
    struct stat info;
    EXPECT_NE(::lstat((path() + ".new").c_str(), &info), 0) << "no link is left, none was followed";
}

// The folder goes away (the unit's runtime folder, say) and comes back: one line each way, and the file
// is made right again at the first pass that can, though the status has not changed since.
TEST_F(NutFile, FailedWriteIsReportedOnceAndTriedAgain)
{
    nut.setPath(dir.path() + "/gone/nut.dev");
    testing::internal::CaptureStderr();
    nut.publish(signalOf(0x02), false);
    nut.publish(signalOf(0x02), false);
    nut.publish(signalOf(0x06), false);
    ASSERT_EQ(::mkdir((dir.path() + "/gone").c_str(), 0755), 0);
    nut.publish(signalOf(0x06), false);
    nut.publish(signalOf(0x06), false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "koraxmonitor: cannot write NUT status file " + dir.path() +
                       "/gone/nut.dev: No such file or directory; trying again at the next pass\n"
                       "koraxmonitor: NUT status file " +
                       dir.path() + "/gone/nut.dev is up to date again\n");
    EXPECT_NE(dir.read("gone/nut.dev").find("ups.status: OB LB\n"), std::string::npos);
    EXPECT_EQ(nut.updates(), 1u);
}

TEST_F(NutFile, WithoutAPathNothingIsWritten)
{
    NutStatusFile none;
    none.publish(signalOf(0x03), false);
    EXPECT_FALSE(none.enabled());
    EXPECT_EQ(none.updates(), 0u);
}

// What the daemon's passes make the file say. Each word is the ups.status after a pass, "-" for no file,
// and a "*" behind it when that pass wrote (or removed) the file.
struct PassesCase {
    const char* name;
    const char* settings;
    std::vector<int> answers;  ///< per pass: a status byte, or -EIO for a read that fails
    const char* expected;
};

class NutPasses : public PolicyTest, public testing::TestWithParam<PassesCase> {
protected:
    TestDir dir;
};

TEST_P(NutPasses, SayWhatTheMonitorsRecordSays)
{
    const PassesCase& c = GetParam();
    const std::string nutFile = dir.path() + "/nut.dev";
    const std::string settings = dir.write("config.korax", std::string(c.settings) + "Logfile=" + dir.path() +
                                                               "/ups.log\nNutStatusFile=" + nutFile + "\n");
    board().queueReads(c.answers);
    Daemon daemon;
    daemon.start(settings);
    std::string seen;
    std::size_t updates = 0;
    testing::internal::CaptureStderr();
    for (std::size_t pass = 0; pass < c.answers.size(); ++pass) {
        daemon.pass();
        const char* words = daemon.getNutStatusFile().published();
        const std::string text = dir.read("nut.dev");
        const std::size_t at = text.find("ups.status: ");
        const std::string inFile = at == std::string::npos ? "-" : text.substr(at + 12, text.size() - at - 13);
        EXPECT_EQ(inFile, words ? words : "-") << "pass " << pass + 1;
        if (!seen.empty()) seen += ' ';
        seen += inFile == "-" ? "-" : "[" + inFile + "]";
        if (daemon.getNutStatusFile().updates() != updates) seen += '*';
        updates = daemon.getNutStatusFile().updates();
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, NutPasses,
    testing::Values(
        PassesCase{"MainsOutageAndBack",
                   "Sleep=5\nTurnOffTime=60\n",
                   {0x03, 0x02, 0x02, 0x03, 0x03},
                   "[OL]* [OB]* [OB] [OL]* [OL]"},
        PassesCase{"BatteryLow", "Sleep=5\nTurnOffTime=60\n", {0x03, 0x02, 0x06, 0x06}, "[OL]* [OB]* [OB LB]* [OB LB]"},
        // The fourth pass starts with 0 s left and runs the sequence: FSD from it on, while it repeats.
        PassesCase{"OutageToItsEnd",
                   "Sleep=5\nTurnOffTime=10\n",
                   {0x03, 0x02, 0x02, 0x02, 0x02, 0x06, 0x03},
                   "[OL]* [OB]* [OB] [FSD OB]* [FSD OB] [FSD OB LB]* [OL]*"},
        PassesCase{"BoardStopsAnsweringMidOutage",
                   "Sleep=5\nTurnOffTime=60\n",
                   {0x03, 0x02, -EIO, -EIO, 0x02},
                   "[OL]* [OB]* [OB] [OB] [OB]"},
        PassesCase{"NoGoodReadYet", "Sleep=5\nTurnOffTime=60\n", {-EIO, -EIO, 0x03}, "-* - [OL]*"},
        PassesCase{"BoardReportsNeither", "Sleep=5\nTurnOffTime=60\n", {0x03, 0x00, 0x04, 0x03}, "[OL]* -* - [OL]*"},
        // On mains the sequence never runs, whatever the settings: no FSD either.
        PassesCase{"NoTurnOffTimeOnMains", "Sleep=5\n", {0x03, 0x03, 0x02}, "[OL]* [OL] [FSD OB]*"}),
    [](const testing::TestParamInfo<PassesCase>& info) { return info.param.name; });

}  // namespace
