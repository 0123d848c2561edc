// SPDX-License-Identifier: MIT
// koraxctl history on files: the Logfile and its rotated files as one stream, compressed files read with
// zlib, the faults of real files (corrupt or cut .gz, NUL bytes, a cut last line, a file that cannot be
// read), the JSON document, and the exit statuses. The host is a fake: this machine's boots are never read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "historyfixture.h"
#include "historyreport.h"
#include "toolrun.h"

namespace {

// Holds one call's exit status with all that the call wrote to standard output and standard error,
// so a test can check all three after the streams are gone.
struct HistoryRun {
    int status;
    std::string out;
    std::string err;
};

// Writes the bytes as a single gzip member. Calling it twice on one path replaces the file rather
// than adding a member, which is why the corrupt-file test reads the first result back before the
// second call.
void writeGzip(const std::string& path, const std::string& bytes)
{
    gzFile file = gzopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // gzwrite takes an unsigned length and returns the count it took as an int, so both sides are
    // cast. A short count fails here.
    ASSERT_EQ(gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size())), static_cast<int>(bytes.size()));
    // gzclose writes the member's trailer, so a failing close would leave a file that reads as cut
    // short.
    ASSERT_EQ(gzclose(file), Z_OK);
}

// The fixture gives each test a fresh temporary folder, a settings file that names a log inside
// it, and a fake host whose boot list decides how outages that cross a boot are judged. Members
// are built in declaration order, so Berlin exists before Folder and Host.
class HistoryFiles : public ::testing::Test {
protected:
    // The expected times carry +01:00 in March and +02:00 before the night the clocks go back, so
    // each expected string depends on this member.
    TimeZone Berlin;
    TempFolder Folder{"korax-history-"};
    // By default the host has one boot, at 08:00, before every line the tests write. Tests that
    // need a boot inside an outage reassign Host before calling run.
    FakeHost Host = FakeHost::withBoots({"2026-03-01 08:00:00"});

    // Only a path; the file exists only once a test writes it.
    std::string log() const { return Folder.file("koraxmonitor.log"); }
    std::string settings() const { return Folder.file("config.korax"); }

    // Both values are written as given, so a test can pass any text. Keys other than Logfile,
    // Sleep and TurnOffTime need a settings file written by hand.
    void writeSettings(const std::string& turnOffTime = "300", const std::string& sleep = "5")
    {
        writeFile(settings(), "Logfile=" + log() + "\nSleep=" + sleep + "\nTurnOffTime=" + turnOffTime + "\n");
    }

    // Each stream goes to its own anonymous temporary file and is drained after the call. Host is
    // passed as the member, so its counters such as asked can be read once run returns.
    HistoryRun run(std::vector<std::string> args)
    {
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        HistoryRun result;
        result.status = koraxctl::runHistory(args, Host, out, err);
        result.out = drained(out);
        result.err = drained(err);
        return result;
    }
};

// Tails of the daemon's status lines: mains shows both PRI_POW and SEC_POW, battery only SEC_POW,
// and battery low adds BAT_LOW. Each keeps its trailing space and line feed.
const std::string Mains = "PRI_POW SEC_POW \n";
const std::string Battery = "SEC_POW \n";
const std::string Low = "SEC_POW BAT_LOW \n";

// Puts the time before the date, for example at("10:06:00", " KORAX shutdown has started\n") gives
// "10:06:00 2026-03-01  KORAX shutdown has started", with two spaces.
std::string at(const char* time, const std::string& rest) { return std::string(time) + " 2026-03-01 " + rest; }

// The outage from 10:00:00 spans three files: battery in .2.gz, battery low at 10:03:00 in .1, and
// mains at 10:04:30 in the live log. That gives 270 s, with battery low after 180 s. With the 120
// s outage from .3.gz, the total is 390 s. The .9.gz file holds plain text and is absent from the
// files list.
TEST_F(HistoryFiles, ReadsTheRotatedFilesOldestFirstAsOneStream)
{
    writeSettings();
    writeGzip(log() + ".3.gz", at("09:00:00", Mains) + at("09:10:00", Battery) + at("09:12:00", Mains));
    writeGzip(log() + ".2.gz", at("10:00:00", Battery));
    writeFile(log() + ".1", at("10:03:00", Low));
    writeFile(log(), at("10:04:30", Mains));
    writeFile(log() + ".9.gz", "not read: logrotate keeps 8\n");
    const HistoryRun r = run({"--settings", settings(), "--json"});
    // Status 1 with nothing on standard error: the only warning is the finding that TurnOffTime
    // 300 exceeds the 180 s to battery low.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "");
    // mains_before counts the mains time the log shows before each outage. From 09:12:00 to
    // 10:00:00 is 2880 s; from the log's first line at 09:00:00 to 09:10:00 is 600 s.
    EXPECT_EQ(
        r.out,
        "{\n"
        "  \"outages\": [\n"
        "    {\"start\": \"2026-03-01T09:10:00+01:00\", \"end\": \"2026-03-01T09:12:00+01:00\", \"seconds\": 120, "
        "\"battery_low_after\": null, \"ended\": \"mains\"},\n"
        "    {\"start\": \"2026-03-01T10:00:00+01:00\", \"end\": \"2026-03-01T10:04:30+01:00\", \"seconds\": 270, "
        "\"battery_low_after\": 180, \"ended\": \"mains\"}\n"
        "  ],\n"
        "  \"files\": [\n"
        "    {\"path\": \"" +
            log() +
            ".3.gz\", \"lines\": 3, \"bad_lines\": 0},\n"
            "    {\"path\": \"" +
            log() +
            ".2.gz\", \"lines\": 1, \"bad_lines\": 0},\n"
            "    {\"path\": \"" +
            log() +
            ".1\", \"lines\": 1, \"bad_lines\": 0},\n"
            "    {\"path\": \"" +
            log() +
            "\", \"lines\": 1, \"bad_lines\": 0}\n"
            "  ],\n"
            "  \"transfers\": 2,\n"
            "  \"seconds_on_battery\": 390,\n"
            "  \"seconds_at_least\": false,\n"
            "  \"longest_outage_seconds\": 270,\n"
            "  \"shortest_battery_low_after\": 180,\n"
            "  \"shutdowns\": 0,\n"
            "  \"host_downs\": 0,\n"
            "  \"last_transfer\": \"2026-03-01T10:00:00+01:00\",\n"
            "  \"last_return\": \"2026-03-01T10:04:30+01:00\",\n"
            "  \"battery\": {\"full_charge_seconds\": 28800, \"measured\": [],\n"
            "    \"shortest\": null, \"median\": null, \"latest\": null,\n"
            "    \"longest_lower_bound\": null, \"without_battery_low\": 0,\n"
            "    \"left_out\": {\"charging\": 1, \"after_unknown_end\": 0, \"first\": 1, \"listed\": [{\"outage\": "
            "\"2026-03-01T10:00:00+01:00\", \"why\": \"charging\", \"mains_before\": 2880}, {\"outage\": "
            "\"2026-03-01T09:10:00+01:00\", \"why\": \"first\", \"mains_before\": 600}]},\n"
            "    \"ageing\": null,\n"
            "    \"suggestion\": null},\n"
            "  \"findings\": [\n"
            "    {\"level\": \"warning\", \"text\": \"TurnOffTime 300 s is longer than the 180 s from the start of "
            "the outage of 2026-03-01 10:00:00 +0100 to battery low, the shortest seen: the halt would begin on a "
            "low battery; set TurnOffTime below 180 s\"}\n"
            "  ]\n"
            "}\n");
    // The boot records are asked for once in the run, however many files are read.
    EXPECT_EQ(Host.asked, 1);
}

// Battery from 10:01:00, battery low at 10:20:00, and a boot at 11:00:00 before the mains line at
// 11:00:10. The outage ends with the host down: at least 19 min, the span up to its last line
// before the boot. Status 2 marks the error finding.
TEST_F(HistoryFiles, TextForAPersonWithTheTableTotalsAndFindings)
{
    writeSettings("60", "5");
    writeFile(log(), at("10:00:00", Mains) + at("10:01:00", Battery) + at("10:20:00", Low) + at("11:00:10", Mains));
    Host = FakeHost::withBoots({"2026-03-01 11:00:00"});
    const HistoryRun r = run({"--settings", settings()});
    EXPECT_EQ(r.status, 2) << r.err;
    // Each part is looked for anywhere in the output, so the order and any further lines are not
    // checked.
    for (const char* part :
         {"read 1 file, 4 lines (0 bad); boots: the test's boots\n", "outages (the latest 1 of 1):\n",
          "  2026-03-01 10:01:00 +0100  at least 19 min 0 s     19 min 0 s         host-down (boot)\n",
          "  transfers to battery     1\n", "  time on battery in all   at least 19 min 0 s\n",
          "  host-downs               1\n", "  last return              2026-03-01 11:00:10 +0100\n",
          "  error: the outage of 2026-03-01 10:01:00 +0100 lasted at least 19 min 0 s and ended with the host down"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\nin\n" << r.out;
}

// The outage that the shutdown ended, and the next boot's daemon on mains: "shutdown, restarted on mains".
TEST_F(HistoryFiles, AShutdownThatTheHostCameBackFromOnMains)
{
    // Battery at 10:01:00 and the shutdown entry at 10:06:00 make the 5 min outage. The second
    // boot at 10:29:50 falls before the daemon's restart line.
    writeSettings("300", "5");
    writeFile(log(), at("10:00:00", Mains) + at("10:01:00", Battery) + at("10:06:00", " KORAX shutdown has started\n") +
                         at("10:30:05", " KORAX restarted on mains after its shutdown\n") + at("10:30:05", Mains));
    // The boot at 10:29:50 comes before the 10:30:05 lines, so those lines belong to the next
    // boot.
    Host = FakeHost::withBoots({"2026-03-01 08:00:00", "2026-03-01 10:29:50"});
    const HistoryRun text = run({"--settings", settings()});
    EXPECT_EQ(text.err, "");
    EXPECT_NE(text.out.find("  2026-03-01 10:01:00 +0100  5 min 0 s               -                  shutdown, restarted on "
                            "mains\n"),
              std::string::npos)
        << text.out;
    const HistoryRun json = run({"--settings", settings(), "--json"});
    // The JSON tells the same end by a separate flag.
    EXPECT_NE(json.out.find("\"ended\": \"shutdown\", \"restarted_on_mains\": true}"), std::string::npos) << json.out;
}

// The last stage's time ran out and the host powered off; whoever booted it later, on mains, it was no
// restart on mains: "shutdown, powered off", and mains back with that boot.
TEST_F(HistoryFiles, AShutdownThatPoweredTheHostOff)
{
    // Same timeline as the restart case; only the daemon's line after the boot differs.
    writeSettings("300", "5");
    writeFile(log(), at("10:00:00", Mains) + at("10:01:00", Battery) + at("10:06:00", " KORAX shutdown has started\n") +
                         at("10:30:05", " KORAX booted after powering off at its shutdown\n") + at("10:30:05", Mains));
    Host = FakeHost::withBoots({"2026-03-01 08:00:00", "2026-03-01 10:29:50"});
    const HistoryRun text = run({"--settings", settings()});
    EXPECT_EQ(text.err, "");
    EXPECT_NE(text.out.find("  2026-03-01 10:01:00 +0100  5 min 0 s               -                  shutdown, powered off\n"),
              std::string::npos)
        << text.out;
    EXPECT_EQ(text.out.find("restarted on mains"), std::string::npos) << text.out;
    // The mains line that follows the boot is taken as the last return.
    EXPECT_NE(text.out.find("  last return              2026-03-01 10:30:05 +0100\n"), std::string::npos) << text.out;
    const HistoryRun json = run({"--settings", settings(), "--json"});
    // Both flags are checked, so a powered-off end must not also claim a restart on mains.
    EXPECT_NE(json.out.find("\"ended\": \"shutdown\", \"restarted_on_mains\": false, \"powered_off\": true}"),
              std::string::npos)
        << json.out;
}

// The shipped keys: a halt on the time held after flicker, and one on battery low, each told by its cause.
TEST_F(HistoryFiles, TheCauseOfEachHaltInTextAndJson)
{
    // Written by hand to add LowBatteryTurnOffTime and MainsSteadyTime, which writeSettings does
    // not write.
    writeFile(settings(), "Logfile=" + log() +
                              "\nSleep=5\nTurnOffTime=60\nLowBatteryTurnOffTime=0\nMainsSteadyTime=60\n");
    const std::string entry = " KORAX shutdown has started\n";
    const std::string restarted = " KORAX restarted on mains after its shutdown\n";
    // Battery at 10:00:05 and mains at 10:01:00 make a 55 s flicker. The shutdown entry and
    // battery at 10:01:20 come only 20 s into mains, under MainsSteadyTime 60. The second outage
    // reaches battery low and its shutdown entry together at 10:40:30, 30 s in.
    writeFile(log(), at("10:00:00", Mains) + at("10:00:05", Battery) + at("10:01:00", Mains) + at("10:01:20", entry) +
                         at("10:01:20", Battery) + at("10:30:05", restarted) + at("10:30:05", Mains) +
                         at("10:40:00", Battery) + at("10:40:30", entry) + at("10:40:30", Low) +
                         at("11:10:00", restarted) + at("11:10:00", Mains));
    // One boot before each restarted-on-mains line, so both halts end in a restart.
    Host = FakeHost::withBoots({"2026-03-01 08:00:00", "2026-03-01 10:29:50", "2026-03-01 11:09:50"});
    const HistoryRun text = run({"--settings", settings()});
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.status, 0) << "battery low 30 s in, and LowBatteryTurnOffTime halted at once:\n" << text.out;
    for (const char* part : {"  2026-03-01 10:01:20 +0100  0 s                     -                  shutdown (the "
                             "time held after flicker: 55 s on battery before it, mains not steady for "
                             "MainsSteadyTime 60 s), restarted on mains\n",
                             "  2026-03-01 10:40:00 +0100  30 s                    30 s               shutdown "
                             "(battery low, LowBatteryTurnOffTime 0 s), restarted on mains\n"})
        EXPECT_NE(text.out.find(part), std::string::npos) << part << "\nin\n" << text.out;
    // A LowBatteryTurnOffTime of 0 must not raise the finding about a TurnOffTime of 0 or less.
    EXPECT_EQ(text.out.find("TurnOffTime of 0 or less"), std::string::npos) << text.out;
    const HistoryRun json = run({"--settings", settings(), "--json"});
    // held_before is the 55 s of the flicker before the halt; the battery-low halt carries no such
    // field.
    EXPECT_NE(json.out.find("\"ended\": \"shutdown\", \"restarted_on_mains\": true, \"cause\": "
                            "\"held-after-flicker\", \"held_before\": 55}"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"ended\": \"shutdown\", \"restarted_on_mains\": true, \"cause\": \"battery-low\"}"),
              std::string::npos)
        << json.out;
}

// The log opens on mains ten hours before its first outage: a full charge, so that outage is measured; the
// one after it, 25 min on, is left out and named. Under --since the outage before still counts: the first
// outage listed is not the log's first.
TEST_F(HistoryFiles, TheBatteryNamesWhatItLeavesOutAndKnowsTheLogsFirstOutage)
{
    // Mains from 00:00:00 to 10:00:00, then battery low 4 min into the outage. Mains returns at
    // 10:04:10 and is lost again at 10:30:00, 1550 s, or 25 min 50 s, later.
    writeSettings("300", "5");
    writeFile(log(), at("00:00:00", Mains) + at("10:00:00", Battery) + at("10:04:00", Low) + at("10:04:10", Mains) +
                         at("10:30:00", Battery) + at("10:31:00", Mains));
    const HistoryRun all = run({"--settings", settings()});
    for (const char* part : {"  mains loss to battery low, 1 measured: shortest 4 min 0 s (2026-03-01)",
                             "  left out: 1 begun sooner after the outage before, 0 after one that did not end with "
                             "mains back, 0 the first of the log\n"
                             "    begun sooner after the outage before: 2026-03-01 10:30 (25 min 50 s on mains)\n"})
        EXPECT_NE(all.out.find(part), std::string::npos) << part << "\nin\n" << all.out;
    // Under --since only the 10:30 outage is listed, yet it is still left out as charging, because
    // the outage before it is known from the log.
    const HistoryRun since = run({"--settings", settings(), "--since", "2026-03-01 10:20"});
    EXPECT_NE(since.out.find("  left out: 1 begun sooner after the outage before, 0 after one that did not end with "
                             "mains back, 0 the first of the log\n"),
              std::string::npos)
        << since.out;
    const HistoryRun json = run({"--settings", settings(), "--json", "--since", "2026-03-01 10:20"});
    EXPECT_NE(json.out.find("\"listed\": [{\"outage\": \"2026-03-01T10:30:00+01:00\", \"why\": \"charging\", "
                            "\"mains_before\": 1550}]"),
              std::string::npos)
        << json.out;
    // A log that opens on battery shows no mains before its first outage: that one is left out, and named.
    writeFile(log(), at("10:00:00", Battery) + at("10:04:00", Low) + at("10:04:10", Mains));
    const HistoryRun first = run({"--settings", settings()});
    EXPECT_NE(first.out.find("    the first of the log: 2026-03-01 10:00 (no mains before it in the log)\n"),
              std::string::npos)
        << first.out;
}

// The first member's three lines stay readable. The damaged second member and the live log test
// that reading resumes with the next file.
TEST_F(HistoryFiles, ACorruptCompressedFileIsNamedAndTheRestIsRead)
{
    writeSettings();
    // Two gzip members, as a file may hold; the second is damaged at its first block.
    writeGzip(log() + ".2.gz", at("09:00:00", Mains) + at("09:01:00", Battery) + at("09:02:00", Mains));
    // Read back before the next writeGzip replaces the same path.
    const std::string first = readFile(log() + ".2.gz");
    writeGzip(log() + ".2.gz", at("09:10:00", Battery) + at("09:11:00", Mains));
    std::string second = readFile(log() + ".2.gz");
    // The header that gzopen writes is 10 bytes, so index 10 is the first byte of compressed data.
    // 0xff sets its block type bits to the reserved value.
    second[10] = static_cast<char>(0xff);  // a block of the reserved type
    writeFile(log() + ".2.gz", first + second);
    writeFile(log(), at("10:00:00", Battery) + at("10:01:00", Mains));
    const HistoryRun r = run({"--settings", settings(), "--json"});
    // A file read in part is a warning: the outages it held are missing.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(log() + ".2.gz:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("corrupt compressed data"), std::string::npos) << r.err;
    // Three good lines and one bad from the damaged member; the file's entry gains a read field.
    EXPECT_NE(r.out.find(".2.gz\", \"lines\": 3, \"bad_lines\": 1, \"read\": \"in part\"}"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(".2.gz was read only in part"), std::string::npos) << r.out;
    // The lines before the damage and the next file still count.
    EXPECT_NE(r.out.find("\"start\": \"2026-03-01T10:00:00+01:00\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"start\": \"2026-03-01T09:01:00+01:00\""), std::string::npos) << r.out;
    // The damaged member's outage at 09:10 is absent rather than made up.
    EXPECT_EQ(r.out.find("\"start\": \"2026-03-01T09:10:00+01:00\""), std::string::npos) << r.out;
}

TEST_F(HistoryFiles, ACompressedFileCutShortIsNamed)
{
    writeSettings();
    writeGzip(log() + ".2.gz", at("09:00:00", Battery) + at("09:01:00", Mains));
    std::string bytes = readFile(log() + ".2.gz");
    // Dropping the last 10 bytes removes the 8-byte gzip trailer and the end of the compressed
    // data.
    writeFile(log() + ".2.gz", bytes.substr(0, bytes.size() - 10));
    writeFile(log(), at("10:00:00", Mains));
    const HistoryRun r = run({"--settings", settings()});
    // Not "no findings": the end of the file is missing. Its last line was cut by the cut of the file, which
    // is no power cut of the host.
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(log() + ".2.gz:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cut short"), std::string::npos) << r.err;
    // Two files and three lines, two of them bad.
    EXPECT_NE(r.out.find("read 2 files, 3 lines (2 bad)"), std::string::npos) << r.out;
    // The lines lost with the end of the file leave the outage's end untold, not proved.
    EXPECT_NE(r.out.find("at least 0 s            -                  unknown\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("warning: " + log() + ".2.gz was read only in part"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("error:"), std::string::npos) << r.out;
}

TEST_F(HistoryFiles, NulBytesAndACutLastLineAreCountedAndNamed)
{
    writeSettings();
    // After a crash: NUL bytes where the last lines were, then the first line of the next boot.
    writeFile(log(), at("10:00:00", Mains) + at("10:01:00", Battery) + std::string(300, '\0') + at("10:20:00", Mains) +
                         std::string(4, '\0') + "\n" + "10:30:00 2026-03-01 SEC_P");
    const HistoryRun r = run({"--settings", settings(), "--json"});
    // The NUL bytes in the outage are a power cut: the host went down, whatever the line after them says.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.out.find("\"lines\": 5, \"bad_lines\": 3"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(log() + ":3: NUL bytes before the line; the line after them is read"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(log() + ":4: NUL bytes in the line"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(log() + ":5: truncated last line"), std::string::npos) << r.err;
    // next_line_after is 1140 s, from the battery line at 10:01:00 to the mains line at 10:20:00.
    // The outage itself counts 0 s, as nothing follows its first line before the NUL bytes.
    EXPECT_NE(r.out.find("\"seconds\": 0, \"battery_low_after\": null, \"ended\": \"host-down\", \"at_least\": true, "
                         "\"proof\": \"nul-bytes\", \"next_line_after\": 1140}"),
              std::string::npos)
        << r.out;
}

// A folder at .1 is skipped with a warning. Only the live log's mains line is read, so no outage
// exists.
TEST_F(HistoryFiles, AFileThatCannotBeReadIsNamedAndTheOthersRead)
{
    writeSettings();
    ::mkdir((log() + ".1").c_str(), 0755);  // a folder in the place of a file: opened, but no read succeeds
    writeFile(log(), at("10:00:00", Mains));
    const HistoryRun r = run({"--settings", settings()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(log() + ".1: cannot read: a folder, not a regular file: skipped"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("warning: " + log() + ".1 could not be read"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no outage in the log"), std::string::npos) << r.out;
}

struct StatusCase {
    const char* name;
    // Placeholders are replaced only where they make up the whole argument.
    std::vector<std::string> args;  // @LOG for the log, @SETTINGS for the settings, @DIR for the folder
    bool withLog;
    int status;
    const char* err;  // a part of what goes to standard error
};

// gtest prints a parameter with this on failure, giving the case's name instead of its bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

// Adds parameters to the fixture, so each case gets its own folder, settings and host.
class HistoryExit : public HistoryFiles, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(HistoryExit, StatusAsCheckGivesIt)
{
    const StatusCase& c = GetParam();
    writeSettings();
    // Without a log, the settings still name one that does not exist.
    if (c.withLog) writeFile(log(), at("10:00:00", Battery) + at("10:01:00", Mains));
    std::vector<std::string> args;
    // Each argument is copied so that it can be replaced in place.
    for (std::string arg : c.args) {
        if (arg == "@LOG") arg = log();
        if (arg == "@SETTINGS") arg = settings();
        if (arg == "@DIR") arg = Folder.path();
        args.push_back(arg);
    }
    const HistoryRun r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // find of an empty string returns 0, so a case with an empty err passes this check whatever
    // standard error holds.
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
}

// Statuses seen here: 0 clean, 3 when nothing could be read or written, 64 for a misused command
// line. The name generator turns each case's name into the test's name, so names keep to letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Statuses, HistoryExit,
    ::testing::Values(StatusCase{"clean", {"--settings", "@SETTINGS"}, true, 0, ""},
                      StatusCase{"no_log_at_all", {"--settings", "@SETTINGS"}, false, 3, "no log could be read"},
                      StatusCase{"settings_unreadable_and_no_log_named",
                                 {"--settings", "/nonexistent/config.korax"},
                                 true,
                                 3,
                                 "cannot read the settings /nonexistent/config.korax"},
                      StatusCase{"unknown_option", {"--colour"}, true, 64, "unknown option --colour"},
                      StatusCase{"svg_without_a_file", {"--svg"}, true, 64, "--svg needs a value"},
                      StatusCase{"since_not_a_date", {"--since", "yesterday"}, true, 64, "--since needs a local date"},
                      StatusCase{"since_no_such_day", {"--since", "2026-02-30"}, true, 64, "--since needs"},
                      StatusCase{"svg_into_a_missing_folder",
                                 {"--settings", "@SETTINGS", "--svg", "/nonexistent/a.svg"},
                                 true,
                                 3,
                                 "cannot write /nonexistent/a.svg"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- root reading a folder that another user can write ---

struct HostileCase {
    // Each case plants files, runs with the extra arguments, and checks status and parts of both
    // streams.
    const char* name;
    // Plants files in the folder that user nobody owns (its path given) and in the test's own (root's).
    std::function<void(const std::string& shared, const std::string& own)> plant;
    // A placeholder replaces only a prefix, so a path may follow it.
    std::vector<std::string> args;  // besides --settings; @SHARED and @OWN for the folders
    int status;
    const char* err;  // a part of standard error
    // Empty matches any output.
    const char* out;  // a part of standard output
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HistoryHostileFiles : public HistoryFiles, public ::testing::WithParamInterface<HostileCase> {};

// Each case runs with a log in a folder that root does not own.
TEST_P(HistoryHostileFiles, AreNamedAndNeitherHangNorGrow)
{
    const HostileCase& c = GetParam();
    // Giving a folder away needs chown, so the case is skipped, not failed, without root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a folder to nobody";
    const std::string shared = Folder.file("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    // Hands the folder to uid and gid 65534, so another user than root owns it.
    ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
    const std::string logfile = shared + "/ups.log";
    writeFile(settings(), "Logfile=" + logfile + "\nSleep=5\nTurnOffTime=300\n");
    writeFile(logfile, at("10:00:00", Battery) + at("10:01:00", Mains));
    // A root-only file whose content is checked at the end. Planted links point at it.
    writeFile(Folder.file("secret"), "root's own\n");
    ::chmod(Folder.file("secret").c_str(), 0600);
    c.plant(shared, Folder.path());
    std::vector<std::string> args = {"--settings", settings()};
    for (std::string arg : c.args) {
        // rfind with position 0 is a prefix test. substr(7) drops "@SHARED", so "@SHARED/h.svg"
        // becomes the shared folder plus "/h.svg"; substr(4) drops "@OWN".
        if (arg.rfind("@SHARED", 0) == 0) arg = shared + arg.substr(7);
        if (arg.rfind("@OWN", 0) == 0) arg = Folder.path() + arg.substr(4);
        args.push_back(arg);
    }
    const HistoryRun r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    // Whatever was planted, root's file is as it was.
    EXPECT_EQ(readFile(Folder.file("secret")), "root's own\n");
}

// Writes the given number of MiB of NUL bytes in 1 MiB chunks at compression level 1, so a small
// file inflates to far more than it holds.
void gzipOfZeros(const std::string& path, std::size_t mebibytes)
{
    gzFile file = gzopen(path.c_str(), "wb1");
    ASSERT_NE(file, nullptr);
    // Allocated once and written every pass.
    const std::string zeros(1 << 20, '\0');
    for (std::size_t i = 0; i < mebibytes; ++i) ASSERT_EQ(gzwrite(file, zeros.data(), 1 << 20), 1 << 20);
    ASSERT_EQ(gzclose(file), Z_OK);
}

// The planted file takes a rotated file's name, so it is read before the live log, which must
// still be read after it.
INSTANTIATE_TEST_SUITE_P(
    Planted, HistoryHostileFiles,
    ::testing::Values(
        HostileCase{"fifo_in_place_of_a_rotated_file",
                    [](const std::string& shared, const std::string&) {
                        // A FIFO with no writer would block an open for reading.
                        ASSERT_EQ(::mkfifo((shared + "/ups.log.1").c_str(), 0644), 0);
                    },
                    {},
                    1,
                    "ups.log.1: cannot read: a FIFO, not a regular file: skipped",
                    "ups.log.1 could not be read"},
        HostileCase{"link_to_a_device",
                    [](const std::string& shared, const std::string&) {
                        // The link makes a device look like a rotated file. Reading /dev/zero
                        // never reaches an end.
                        ASSERT_EQ(::symlink("/dev/zero", (shared + "/ups.log.2.gz").c_str()), 0);
                    },
                    {},
                    1,
                    "ups.log.2.gz: cannot read: a device, not a regular file: skipped",
                    "ups.log.2.gz could not be read"},
        HostileCase{"folder_in_place_of_a_rotated_file",
                    [](const std::string& shared, const std::string&) {
                        // The summary line is still printed after the folder is skipped.
                        ASSERT_EQ(::mkdir((shared + "/ups.log.1").c_str(), 0755), 0);
                    },
                    {},
                    1,
                    "ups.log.1: cannot read: a folder, not a regular file: skipped",
                    "read 2 files, 2 lines (1 bad)"},
        // 1 GiB of zeros in 1 MB: read to the bound, counted, and the live file after it still read.
        HostileCase{"gzip_of_zeros",
                    [](const std::string& shared, const std::string&) { gzipOfZeros(shared + "/ups.log.2.gz", 1024); },
                    {},
                    1,
                    "ups.log.2.gz: inflates to more than 16 MiB from",
                    "2026-03-01 10:00:00 +0100  1 min 0 s"},
        // A line of 8 MiB with no line feed, then the daemon's lines: cut, counted, and the next one read.
        HostileCase{"a_line_longer_than_the_daemon_writes",
                    [](const std::string& shared, const std::string&) {
                        // 8 << 20 is 8 MiB of 'x' with one line feed, then a mains line. With the
                        // live log's two lines that makes 4 lines, 1 bad. Status 0, as a long line
                        // alone raises no warning.
                        writeFile(shared + "/ups.log.1", std::string(8 << 20, 'x') + "\n" + at("09:00:00", Mains));
                    },
                    {},
                    0,
                    "ups.log.1:1: a line longer than 256 bytes",
                    "read 2 files, 4 lines (1 bad)"},
        HostileCase{"svg_through_a_folder_another_user_can_write",
                    [](const std::string& shared, const std::string& own) {
                        // A link in the folder that user 65534 owns points at root's file. Writing
                        // the SVG through it is refused with status 3.
                        ASSERT_EQ(::symlink((own + "/secret").c_str(), (shared + "/h.svg").c_str()), 0);
                    },
                    {"--svg", "@SHARED/h.svg"},
                    3,
                    "h.svg: refused: '",
                    ""},
        // In a folder of root's own, a link at the name is replaced, not written through.
        HostileCase{"svg_over_a_link_in_a_safe_folder",
                    [](const std::string&, const std::string& own) {
                        // In root's own folder the same link is replaced, and the closing check
                        // shows the secret's content unchanged.
                        ASSERT_EQ(::symlink((own + "/secret").c_str(), (own + "/h.svg").c_str()), 0);
                    },
                    {"--svg", "@OWN/h.svg"},
                    0,
                    "",
                    "no findings"}),
    [](const auto& info) { return std::string(info.param.name); });

// Files named on the command line in any order are sorted by rotation number. The outage from
// .2.gz to the live log stays 60 s, with battery low 30 s in.
TEST_F(HistoryFiles, FilesNamedAreReadOldestFirstByTheirRotationNumbers)
{
    writeSettings();
    writeGzip(log() + ".2.gz", at("10:00:00", Battery));
    writeFile(log() + ".1", at("10:00:30", Low));
    writeFile(log(), at("10:01:00", Mains));
    // Named newest first, as a shell's glob gives them: the 60 s outage stays 60 s.
    const HistoryRun r = run({"--settings", settings(), "--json", log(), log() + ".1", log() + ".2.gz"});
    EXPECT_EQ(r.status, 1) << r.err;
    // The trailing quote matches the end of the .1 file's path in the files list.
    EXPECT_LT(r.out.find(".2.gz"), r.out.find(".log.1\""));
    EXPECT_NE(r.out.find("\"seconds\": 60, \"battery_low_after\": 30, \"ended\": \"mains\"}"), std::string::npos)
        << r.out;
}

// Each pass writes a 30 s outage at an even minute from 10:00. i / 30 stays 0 for i below 30, so
// the hour is always 10, and i = 24 gives the last one at 10:48.
TEST_F(HistoryFiles, JsonListsEveryOutageThoughItKeepsNone)
{
    writeSettings();
    std::string lines;
    for (int i = 0; i < 25; ++i) {
        // "HH:MM:SS" and its NUL need 9 bytes of the 16.
        char minute[16];
        std::snprintf(minute, sizeof minute, "%02d:%02d:00", 10 + i / 30, i * 2 % 60);
        lines += at(minute, Battery);
        std::snprintf(minute, sizeof minute, "%02d:%02d:30", 10 + i / 30, i * 2 % 60);
        lines += at(minute, Mains);
    }
    writeFile(log(), lines);
    const HistoryRun r = run({"--settings", settings(), "--json"});
    std::size_t listed = 0;
    // Inside this loop at is a position in the output, hiding the helper at(); every outage object
    // begins with {"start".
    for (std::size_t at = r.out.find("{\"start\""); at != std::string::npos; at = r.out.find("{\"start\"", at + 1))
        ++listed;
    EXPECT_EQ(listed, 25u) << r.out;
    EXPECT_NE(r.out.find("\"transfers\": 25,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("{\"start\": \"2026-03-01T10:48:00+01:00\", \"end\": \"2026-03-01T10:48:30+01:00\""),
              std::string::npos)
        << r.out;
}

// With the host still up and its clock at 10:03:05, the outage from 10:01:00 counts 2 min 5 s so
// far.
TEST_F(HistoryFiles, AnOngoingOutageShowsItsTimeSoFar)
{
    writeSettings();
    writeFile(log(), at("10:00:00", Mains) + at("10:01:00", Battery));
    // Both must be set for the fake host to count as still up and read by its clock.
    Host.running = true;
    Host.clock = localTime("2026-03-01 10:03:05");
    const HistoryRun r = run({"--settings", settings()});
    EXPECT_NE(r.out.find("  2026-03-01 10:01:00 +0100  2 min 5 s so far        -                  ongoing\n"),
              std::string::npos)
        << r.out;
}

// Settings that cannot be read, with a log named outright: the host's boots are never asked for.
// Outages are not judged, and the run is a warning.
TEST_F(HistoryFiles, ALogFromElsewhereNeverAsksTheHost)
{
    writeFile(Folder.file("other.log"), at("10:00:00", Battery));
    const HistoryRun r = run({"--settings", "/nonexistent/config.korax", Folder.file("other.log")});
    // Nothing could be judged: never a clean 0.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("warning: no settings read (/nonexistent/config.korax: No such file or directory): nothing "
                         "was judged"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("no findings"), std::string::npos) << r.out;
    EXPECT_EQ(Host.asked, 0);
    // An end that cannot be judged shows as unknown.
    EXPECT_NE(r.out.find("unknown"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("the findings against them are left out"), std::string::npos) << r.err;
}

TEST_F(HistoryFiles, JsonTimesCarryTheirOffsetAroundTheEndOfSummerTime)
{
    // A TurnOffTime of 20000 s is longer than the 11460 s outage.
    writeSettings("20000");
    // The log runs across the night the clocks go back. The lines at 02:50:00 +02:00 and 02:10:00
    // +01:00 come in that order though their wall times fall back. From 23:59 to 02:50, both
    // +02:00, is 10260 s. To 02:10 +01:00 it is 11460 s.
    writeFile(log(), "10:00:00 2026-10-24 " + Battery + "10:01:00 2026-10-24 " + Mains + "23:59:00 2026-10-24 " +
                         Battery + "02:50:00 2026-10-25 " + Low + "02:10:00 2026-10-25 " + Mains +
                         "10:00:00 2026-10-26 " + Battery + "10:00:30 2026-10-26 " + Mains);
    const HistoryRun r = run({"--settings", settings(), "--json"});
    for (const char* part : {"{\"start\": \"2026-10-24T10:00:00+02:00\", \"end\": \"2026-10-24T10:01:00+02:00\", "
                             "\"seconds\": 60,",
                             "{\"start\": \"2026-10-24T23:59:00+02:00\", \"end\": \"2026-10-25T02:10:00+01:00\", "
                             "\"seconds\": 11460, \"battery_low_after\": 10260,",
                             "{\"start\": \"2026-10-26T10:00:00+01:00\", \"end\": \"2026-10-26T10:00:30+01:00\", "
                             "\"seconds\": 30,"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\nin\n" << r.out;
}

// --since 09:30 drops the 5 min outage at 09:00, so the totals count only the 60 s one.
TEST_F(HistoryFiles, SinceLimitsTheOutagesListed)
{
    writeSettings();
    writeFile(log(), at("09:00:00", Battery) + at("09:05:00", Mains) + at("10:00:00", Battery) + at("10:01:00", Mains));
    const HistoryRun r = run({"--settings", settings(), "--json", "--since", "2026-03-01 09:30"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"transfers\": 1,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"seconds_on_battery\": 60,"), std::string::npos) << r.out;
}

// Runs the built program, not the function. /bin/sh gives it the log as standard input, named "-",
// and the status is the process's exit code.
TEST(HistoryProgram, ReadsStandardInputAndExitsAsTheCommandDoes)
{
    TempFolder folder("korax-history-");
    writeFile(folder.file("in.log"), "10:00:00 2026-03-01 SEC_POW \n10:01:00 2026-03-01 PRI_POW SEC_POW \n");
    // Settings that cannot be read and a log named: no boot records of this host are consulted. The shell
    // gives the tool its standard input, so the emulator of a cross build goes in front of it here.
    const char* launcher = std::getenv("KORAX_TEST_LAUNCHER");
    const ToolResult r =
        runTool({"/bin/sh", "-c",
                 (launcher ? std::string(launcher) + " " : std::string()) + KORAXCTL + " history --json --settings " +
                     folder.file("none") + " - < " + folder.file("in.log")},
                folder.path(), {"TZ=UTC"});
    EXPECT_EQ(r.exitCode, 1) << r.err;  // no settings: nothing judged
    EXPECT_NE(r.out.find("{\"path\": \"(standard input)\", \"lines\": 2, \"bad_lines\": 0}"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\"seconds\": 60"), std::string::npos) << r.out;
    // An unknown option exits with the same 64 as the function returns.
    EXPECT_EQ(runTool({KORAXCTL, "history", "--bogus"}, folder.path()).exitCode, 64);
}

}  // namespace
