// SPDX-License-Identifier: MIT
// The status file that NUT's dummy-ups driver serves: its words for each status, how it is written, and
// what the daemon's passes make it say.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>

#include "daemon.h"
#include "nutstatusfile.h"
#include "policy.h"
#include "stderrcapture.h"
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

// A folder (or a link) named like the temporary file, planted in a shared folder, made every write fail
// with "Is a directory" while NUT went on serving the old status: the temporary name cannot be foreseen.
TEST_F(NutFile, NamesPlantedBesideItNeitherBlockNorLeadAstray)
{
    ASSERT_EQ(::mkdir((path() + ".new").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("/etc/passwd", (path() + ".tmp").c_str()), 0);
    testing::internal::CaptureStderr();
    nut.publish(signalOf(0x03), false);
    nut.publish(signalOf(0x02), false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(dir.read("nut.dev").find("ups.status: OB\n"), std::string::npos);
    EXPECT_EQ(nut.updates(), 2u);
}

// A write that fails (here past the file size limit, as on a full file system) leaves no old status behind:
// NUT then says "Driver not connected" instead of serving OL through an outage.
TEST_F(NutFile, WriteThatFailsRemovesTheOldStatus)
{
    nut.publish(signalOf(0x03), false);
    ASSERT_TRUE(exists());
    // Standard error goes to a pipe meanwhile: the limit would stop a capture in a file too.
    StderrCapture capture;
    ASSERT_TRUE(capture.capturing());
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = saved;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    nut.publish(signalOf(0x02), false);
    nut.publish(signalOf(0x02), false);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    const bool removed = !exists();
    const char* const during = nut.published();
    nut.publish(signalOf(0x02), false);
    const std::string err = capture.said();
    EXPECT_EQ(err, "koraxmonitor: cannot write NUT status file " + path() +
                       ": File too large; trying again at the next pass\n"
                       "koraxmonitor: removed NUT status file " +
                       path() +
                       " instead, so that NUT reports the UPS as not connected rather than an old status\n"
                       "koraxmonitor: NUT status file " +
                       path() + " is up to date again\n");
    EXPECT_TRUE(removed);
    EXPECT_EQ(during, nullptr);
    EXPECT_STREQ(nut.published(), "OB");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"nut.dev"}) << "a temporary file was left behind";
}

// Folders where another user could change what the file names: nothing is written, the old file is
// removed where the folder can be held, and a file of that name elsewhere is never touched.
struct RefusedCase {
    const char* name;
    bool needsRoot;  ///< to give a folder to the user nobody
    std::function<void(const std::string& base)> make;
    const char* file;    ///< the NutStatusFile, under the test's folder
    const char* victim;  ///< a root-only file that must stay as it is, or ""
    const char* err;     ///< standard error, the test's folder written as "@"
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class NutFileRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(NutFileRefused, WritesNothingAndSaysWhy)
{
    const RefusedCase& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root, to give a folder to another user";
    TestDir dir;
    const std::string base = dir.path();
    c.make(base);
    NutStatusFile nut;
    nut.setPath(base + "/" + c.file);
    testing::internal::CaptureStderr();
    nut.publish(signalOf(0x03), false);
    nut.publish(signalOf(0x00), false);  // the status not known: still nothing removed elsewhere
    nut.publish(signalOf(0x02), false);
    std::string err = testing::internal::GetCapturedStderr();
    for (std::size_t at; (at = err.find(base)) != std::string::npos;) err.replace(at, base.size(), "@");
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(nut.updates(), 0u);
    if (*c.victim) {
        EXPECT_EQ(dir.read(c.victim), "root's own\n");
    } else {
        struct stat info;
        EXPECT_NE(::stat((base + "/" + c.file).c_str(), &info), 0) << "a file is left for NUT to serve";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, NutFileRefused,
    testing::Values(
        RefusedCase{"FolderWritableByOthers", false,
                    [](const std::string& b) {
                        ASSERT_EQ(::mkdir((b + "/run").c_str(), 0755), 0);
                        std::ofstream(b + "/run/nut.dev") << "ups.status: OL\n";
                        ASSERT_EQ(::chmod((b + "/run").c_str(), 0777), 0);
                    },
                    "run/nut.dev", "",
                    "koraxmonitor: will not write NUT status file @/run/nut.dev: '@/run' may be written by others; "
                    "keep it in a folder that only root can change, such as /run/koraxmonitor\n"
                    "koraxmonitor: removed NUT status file @/run/nut.dev instead, so that NUT reports the UPS as not "
                    "connected rather than an old status\n"},
        // The owner of a folder on the way swapped a folder for a link to a root-only one: root used to
        // replace, then delete, the root-only file of that name there.
        RefusedCase{"LinkSwappedInByTheOwnerOfAFolderOnTheWay", true,
                    [](const std::string& b) {
                        ASSERT_EQ(::mkdir((b + "/etc").c_str(), 0755), 0);
                        std::ofstream(b + "/etc/nut.dev") << "root's own\n";
                        ASSERT_EQ(::mkdir((b + "/home").c_str(), 0755), 0);
                        ASSERT_EQ(::symlink((b + "/etc").c_str(), (b + "/home/run").c_str()), 0);
                        ASSERT_EQ(::lchown((b + "/home/run").c_str(), 65534, 65534), 0);
                        ASSERT_EQ(::chown((b + "/home").c_str(), 65534, 65534), 0);
                    },
                    "home/run/nut.dev", "etc/nut.dev",
                    "koraxmonitor: will not write NUT status file @/home/run/nut.dev: '@/home/run' is a link on a "
                    "way that others may change: '@/home' belongs to user 65534; keep it in a folder that only "
                    "root can change, such as /run/koraxmonitor\n"
                    "koraxmonitor: cannot remove NUT status file @/home/run/nut.dev either: Too many levels of "
                    "symbolic links; NUT may go on serving an old status\n"}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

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
    int silentNotices = 0;      ///< how often standard error says the file went with the board's answers
    const char* log = nullptr;  ///< the log's lines past their stamps, each ended by '|'; nullptr: not looked at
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
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen, c.expected);
    int notices = 0;
    for (std::size_t at = said.find("while the UPS board does not answer"); at != std::string::npos;
         at = said.find("while the UPS board does not answer", at + 1))
        ++notices;
    EXPECT_EQ(notices, c.silentNotices) << said;
    if (c.log) {
        std::istringstream in(dir.read("ups.log"));
        std::string lines;
        for (std::string line; std::getline(in, line);) lines += line.substr(20) + "|";
        EXPECT_EQ(lines, c.log);
    }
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
        // From the pass that starts BOARD_LOST until the board answers, NUT hears "not connected": a status
        // kept from before is no live status, and a power failure meanwhile would reach no other host.
        PassesCase{"BoardStopsAnsweringMidOutage",
                   "Sleep=5\nTurnOffTime=60\n",
                   {0x03, 0x02, -EIO, -EIO, 0x02},
                   "[OL]* [OB]* -* - [OB]*",
                   1,
                   "PRI_POW SEC_POW |SEC_POW |"},
        PassesCase{"BoardSilentOnMains",
                   "Sleep=5\nTurnOffTime=60\n",
                   {0x03, -EIO, -EIO, -EIO, 0x03},
                   "[OL]* -* - - [OL]*",
                   1,
                   "PRI_POW SEC_POW |"},
        PassesCase{"BoardSilentTwice",
                   "Sleep=5\nTurnOffTime=60\n",
                   {0x03, -EIO, 0x03, -EIO, 0x03},
                   "[OL]* -* [OL]* -* [OL]*",
                   2,
                   "PRI_POW SEC_POW |"},
        // The countdown goes on on the last good status; when the sequence is due the other hosts must still
        // hear of it, so FSD is written although the board is silent.
        PassesCase{"BoardSilentWhenTheSequenceIsDue",
                   "Sleep=5\nTurnOffTime=10\n",
                   {0x03, 0x02, -EIO, -EIO, -EIO},
                   "[OL]* [OB]* -* [FSD OB]* [FSD OB]",
                   1,
                   "PRI_POW SEC_POW |SEC_POW | KORAX shutdown has started|"},
        PassesCase{"NoGoodReadYet", "Sleep=5\nTurnOffTime=60\n", {-EIO, -EIO, 0x03}, "-* - [OL]*"},
        PassesCase{"BoardReportsNeither", "Sleep=5\nTurnOffTime=60\n", {0x03, 0x00, 0x04, 0x03}, "[OL]* -* - [OL]*"},
        // On mains the sequence never runs, whatever the settings: no FSD either.
        PassesCase{"NoTurnOffTimeOnMains", "Sleep=5\n", {0x03, 0x03, 0x02}, "[OL]* [OL] [FSD OB]*"}),
    [](const testing::TestParamInfo<PassesCase>& info) { return info.param.name; });

}  // namespace
