// SPDX-License-Identifier: MIT
// koraxctl check, run as a program: every trap of the settings format as a settings file and the findings
// it must give, no more and no fewer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "toolrun.h"

namespace {

struct Expected {
    std::size_t line;  // 0: a finding for the whole file
    const char* severity;
    const char* phrase;  // a part of the message that names the trap
};

struct CheckCase {
    const char* name;
    std::string file;  // @DIR@ stands for the test's folder
    std::vector<Expected> findings;
    int exitCode;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// A file that gives no finding; the rows change one thing in it.
const std::string Good =
    "Logfile=@DIR@/korax.log\n"
    "Sleep=5\n"
    "TurnOffTime=60\n"
    "ShutDownScript=/bin/true\n"
    "PRI_POW=/bin/true mains\n"
    "SEC_POW=/bin/true battery\n"
    "BAT_LOW=/bin/true low\n";

// Good with line number line (from 1) replaced by text ("" drops it).
std::string goodWith(std::size_t line, const std::string& text)
{
    std::vector<std::string> lines = linesOf(Good);
    lines[line - 1] = text;
    std::string file;
    for (const std::string& l : lines)
        if (!l.empty()) file += l + "\n";
    return file;
}

const std::vector<CheckCase> Cases = {
    {"clean", Good, {}, 0},
    {"clean_with_cr_lf", replaceAll(Good, "\n", "\r\n"), {}, 0},
    {"key_with_space_after",
     goodWith(2, "Sleep =5"),
     {{0, "error", "no Sleep"}, {2, "error", "'Sleep<SP>' is not 'Sleep': blanks around a key"}},
     2},
    {"key_with_tab_before",
     goodWith(3, "\tTurnOffTime=60"),
     {{0, "error", "no TurnOffTime"}, {3, "error", "'<TAB>TurnOffTime' is not 'TurnOffTime'"}},
     2},
    {"key_in_another_case", Good + "sleep=1\n", {{8, "error", "'sleep' is not 'Sleep': keys are case-sensitive"}}, 2},
    {"key_in_quotes",
     goodWith(2, "\"Sleep\"=5"),
     {{0, "error", "no Sleep"}, {2, "error", "'\"Sleep\"' is not 'Sleep': quotes around a key"}},
     2},
    {"unknown_key", Good + "Sleeptime=5\n", {{8, "warning", "unknown key 'Sleeptime'"}}, 1},
    {"line_without_equals", Good + "hello\n", {{8, "warning", "no \"=\" on this line"}}, 1},
    {"comment_line", "# settings\n" + Good, {{1, "warning", "there is no comment syntax"}}, 1},
    {"commented_out_setting", Good + "#Sleep=1\n", {{8, "warning", "unknown key '#Sleep'"}}, 1},
    {"quote_never_closed",
     goodWith(5, "PRI_POW=\"/bin/true mains"),
     {{5, "error",
       "is never closed: the rest of the file, lines 5 to 7, goes into this value; the lines of "
       "SEC_POW, BAT_LOW are lost"}},
     2},
    {"quoted_value_over_two_lines",
     goodWith(5, "PRI_POW=\"/bin/true a\n/bin/true b\""),
     {{5, "warning", "runs over lines 5 to 6"}, {5, "error", "PRI_POW runs over several lines"}},
     2},
    {"cr_only_line_ends",
     "Sleep=5\rTurnOffTime=60\r",
     {{1, "error", "the lines end in CR only"},
      {1, "warning", "only the number at its start counts"},
      {0, "error", "no TurnOffTime"},
      {0, "warning", "no Logfile"},
      {0, "warning", "no ShutDownScript"}},
     2},
    {"lone_cr_in_a_line",
     goodWith(4, "ShutDownScript=/bin/true\r --now"),
     {{4, "warning", "a carriage return without a line feed"}},
     1},
    {"byte_order_mark",
     "\xEF\xBB\xBF" + Good,
     {{0, "warning", "no Logfile"},
      {1, "error", "byte-order mark, which becomes part of the first key '<BOM>Logfile'"}},
     2},
    {"key_given_twice", Good + "Sleep=1\n", {{8, "warning", "'Sleep' is given again: the first, on line 2, wins"}}, 1},
    {"sleep_read_differently",
     goodWith(2, "Sleep=2.5"),
     {{2, "warning", "pauses 2 s between passes (atoi) but counts 2.5 s"}},
     1},
    {"sleep_below_one", goodWith(2, "Sleep=0.5"), {{2, "error", "without a pause (atoi reads 0) but counts 0.5 s"}}, 2},
    {"sleep_negative", goodWith(2, "Sleep=-5"), {{2, "error", "is negative"}}, 2},
    {"sleep_zero", goodWith(2, "Sleep=0"), {{2, "error", "is 0: the daemon polls without a pause"}}, 2},
    {"sleep_not_a_number", goodWith(2, "Sleep=five"), {{2, "error", "is not a number"}}, 2},
    {"sleep_nan", goodWith(2, "Sleep=nan"), {{2, "error", "becomes nan on battery"}}, 2},
    {"sleep_missing", goodWith(2, ""), {{0, "error", "no Sleep"}}, 2},
    {"sleep_with_unit", goodWith(2, "Sleep=5s"), {{2, "warning", "'s' is ignored"}}, 1},
    {"turnofftime_missing", goodWith(3, ""), {{0, "error", "no TurnOffTime: it reads as 0"}}, 2},
    {"turnofftime_zero", goodWith(3, "TurnOffTime=0"), {{3, "error", "at or below 0"}}, 2},
    {"turnofftime_negative", goodWith(3, "TurnOffTime=-60"), {{3, "error", "at or below 0"}}, 2},
    {"turnofftime_not_a_number", goodWith(3, "TurnOffTime=soon"), {{3, "error", "is not a number: it reads as 0"}}, 2},
    {"turnofftime_nan", goodWith(3, "TurnOffTime=nan"), {{3, "error", "never runs out"}}, 2},
    {"turnofftime_inf", goodWith(3, "TurnOffTime=inf"), {{3, "error", "never runs out"}}, 2},
    {"turnofftime_below_one_sleep", goodWith(3, "TurnOffTime=3"), {{3, "warning", "shorter than one Sleep (5)"}}, 1},
    {"logfile_folder_missing", goodWith(1, "Logfile=@DIR@/no/such/korax.log"), {{1, "error", "cannot be reached"}}, 2},
    {"logfile_folder_is_a_file", goodWith(1, "Logfile=@DIR@/plain/korax.log"), {{1, "error", "is not a folder"}}, 2},
    {"logfile_is_a_folder", goodWith(1, "Logfile=@DIR@/folder"), {{1, "error", "is a folder"}}, 2},
    {"logfile_relative", goodWith(1, "Logfile=korax.log"), {{1, "warning", "is relative"}}, 1},
    {"logfile_empty", goodWith(1, "Logfile="), {{1, "warning", "Logfile is empty: the daemon writes no log"}}, 1},
    {"shutdownscript_empty", goodWith(4, "ShutDownScript="), {{4, "warning", "\"init 0\" is run instead"}}, 1},
    {"shutdownscript_missing", goodWith(4, ""), {{0, "warning", "\"init 0\" is run instead"}}, 1},
    {"program_not_on_path",
     goodWith(5, "PRI_POW=koraxctl-no-such-program --now"),
     {{5, "error", "'koraxctl-no-such-program' is not found in the daemon's PATH"}},
     2},
    {"program_not_executable", goodWith(4, "ShutDownScript=@DIR@/plain"), {{4, "error", "is not executable"}}, 2},
    {"program_missing_by_path", goodWith(6, "SEC_POW=@DIR@/no-script"), {{6, "error", "is not found"}}, 2},
    {"builtin_and_assignment_are_runnable", goodWith(6, "SEC_POW=LANG=C echo battery"), {}, 0},
    {"event_ending_in_ampersand",
     goodWith(5, "PRI_POW=/bin/true mains &"),
     {{5, "error", "ends in \"&\": the shell gets '/bin/true mains & &', a syntax error"}},
     2},
    {"event_ending_in_semicolon", goodWith(6, "SEC_POW=/bin/true battery;"), {{6, "error", "ends in \";\""}}, 2},
    {"event_with_comment",
     goodWith(7, "BAT_LOW=/bin/true low # tell me"),
     {{7, "error", "holds a \"#\" that begins a comment"}},
     2},
    {"hash_inside_a_word_or_quotes", goodWith(7, "BAT_LOW=/bin/true low#1 '# 2'"), {}, 0},
    {"event_with_open_shell_quote",
     goodWith(7, "BAT_LOW=/bin/true 'low"),
     {{7, "error", "has a quote that is never closed"}},
     2},
    {"off_and_board_commands",
     Good + "PRI_POW_OFF=/bin/true lost\nSEC_POW_OFF=/bin/true gone\nBAT_LOW_OFF=/bin/true ok\n"
            "BOARD_LOST=/bin/true lost\nBOARD_BACK=/bin/true back\n",
     {},
     0},
    {"off_key_one_letter_short",
     Good + "PRI_POW_OF=/bin/true lost\n",
     {{8, "warning", "unknown key 'PRI_POW_OF': the daemon ignores it; did you mean 'PRI_POW_OFF'?"}},
     1},
    {"board_key_one_letter_changed",
     Good + "BOARD_LAST=/bin/true lost\n",
     {{8, "warning", "did you mean 'BOARD_LOST'?"}},
     1},
    {"off_key_in_another_case",
     Good + "bat_low_off=/bin/true ok\n",
     {{8, "error", "'bat_low_off' is not 'BAT_LOW_OFF': keys are case-sensitive"}},
     2},
    {"off_command_ending_in_ampersand",
     Good + "PRI_POW_OFF=/bin/true lost &\n",
     {{8, "error", "PRI_POW_OFF ends in \"&\""}},
     2},
    {"board_command_not_on_path",
     Good + "BOARD_LOST=koraxctl-no-such-program\n",
     {{8, "error", "'koraxctl-no-such-program' is not found in the daemon's PATH"}},
     2},
    {"nut_status_file", Good + "NutStatusFile=@DIR@/nut.dev\n", {}, 0},
    {"nut_status_file_empty", Good + "NutStatusFile=\n", {}, 0},
    // systemd makes the unit's runtime folder only while the daemon runs.
    {"nut_status_file_in_the_runtime_folder", Good + "NutStatusFile=/run/koraxmonitor/nut.dev\n", {}, 0},
    {"nut_status_file_folder_missing",
     Good + "NutStatusFile=@DIR@/no/such/nut.dev\n",
     {{8, "error", "the folder '@DIR@/no/such' of the NutStatusFile cannot be reached"}},
     2},
    {"nut_status_file_relative", Good + "NutStatusFile=nut.dev\n", {{8, "error", "is relative"}}, 2},
    {"nut_status_file_is_a_folder", Good + "NutStatusFile=@DIR@/folder\n", {{8, "error", "is a folder"}}, 2},
    {"nut_status_file_behind_a_closed_folder",
     Good + "NutStatusFile=@DIR@/closed/nut.dev\n",
     {{8, "error", "the folder '@DIR@/closed' (mode 0700) keeps NUT's driver, which runs as user nut, from reading"}},
     2},
};

struct Actual {
    std::size_t line;
    std::string severity;
    std::string message;
};

std::vector<Actual> findingsIn(const std::string& err, const std::string& file)
{
    std::vector<Actual> found;
    const std::regex withLine("^" + std::regex_replace(file, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                              R"((?::(\d+))?: (warning|error): (.*)$)");
    for (const std::string& line : linesOf(err)) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(line, match, withLine)) << "not in the compilers' form: " << line;
        if (match.empty()) continue;
        found.push_back({match[1].matched ? std::stoul(match[1].str()) : 0, match[2].str(), match[3].str()});
    }
    return found;
}

// Every settings file in a test's folder gets the same findings about who besides root could change it
// or the folders above it: none when the tests run as root below a TMPDIR that is root's alone, else some
// (the ownership cases have their own table). Each row expects them on top of its own.
struct Surroundings {
    std::vector<Actual> findings;
    int exitCode;
};

Surroundings surroundingsOf(const TempFolder& folder)
{
    const std::string file = folder.file("config.korax");
    writeFile(file, replaceAll(Good, "@DIR@", folder.path()));
    const ToolResult clean = runTool({KORAXCTL, "check", file});
    return {findingsIn(clean.err, file), clean.exitCode};
}

// found without one finding equal to each of around, which must all be there.
void setAside(std::vector<Actual>& found, const Surroundings& around)
{
    for (const Actual& expected : around.findings) {
        const auto match = std::find_if(found.begin(), found.end(), [&](const Actual& a) {
            return a.line == expected.line && a.severity == expected.severity && a.message == expected.message;
        });
        EXPECT_NE(match, found.end()) << "missing: " << expected.message;
        if (match != found.end()) found.erase(match);
    }
}

class CheckTraps : public ::testing::TestWithParam<CheckCase> {
protected:
    void SetUp() override
    {
        writeFile(Folder.file("plain"), "not a program\n", 0644);
        ASSERT_EQ(0, ::mkdir(Folder.file("folder").c_str(), 0755));
        ASSERT_EQ(0, ::mkdir(Folder.file("closed").c_str(), 0700));
        ASSERT_EQ(0, ::chmod(Folder.file("closed").c_str(), 0700));
        // Open to NUT's driver, as /run and the unit's runtime folder are.
        ASSERT_EQ(0, ::chmod(Folder.path().c_str(), 0755));
        Around = surroundingsOf(Folder);
    }
    TempFolder Folder;
    Surroundings Around;
};

TEST_P(CheckTraps, GivesExactlyItsFindings)
{
    const CheckCase& c = GetParam();
    const std::string file = Folder.file("config.korax");
    writeFile(file, replaceAll(c.file, "@DIR@", Folder.path()));
    const ToolResult result = runTool({KORAXCTL, "check", file});
    std::vector<Actual> found = findingsIn(result.err, file);
    setAside(found, Around);
    for (const Expected& expected : c.findings) {
        const std::string phrase = replaceAll(expected.phrase, "@DIR@", Folder.path());
        const auto match = std::find_if(found.begin(), found.end(), [&](const Actual& a) {
            return a.line == expected.line && a.severity == expected.severity &&
                   a.message.find(phrase) != std::string::npos;
        });
        EXPECT_NE(match, found.end()) << "missing: line " << expected.line << " " << expected.severity << ": " << phrase
                                      << "\nall findings:\n"
                                      << result.err;
        if (match != found.end()) found.erase(match);
    }
    for (const Actual& extra : found)
        ADD_FAILURE() << "unexpected: line " << extra.line << " " << extra.severity << ": " << extra.message;
    EXPECT_EQ(std::max(c.exitCode, Around.exitCode), result.exitCode) << result.err;
}

INSTANTIATE_TEST_SUITE_P(SettingsFiles, CheckTraps, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// A folder that the daemon could not write: only a check that does not run as root can be shown one.
TEST(CheckWrite, LogfileFolderThatCannotBeWritten)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any folder; the case needs an ordinary user";
    TempFolder folder;
    ASSERT_EQ(0, ::mkdir(folder.file("locked").c_str(), 0555));
    const Surroundings around = surroundingsOf(folder);
    const std::string file = folder.file("config.korax");
    writeFile(file, replaceAll(goodWith(1, "Logfile=@DIR@/locked/korax.log"), "@DIR@", folder.path()));
    const ToolResult result = runTool({KORAXCTL, "check", file});
    EXPECT_NE(result.err.find(file + ":1: warning: the folder '" + folder.file("locked") +
                              "' of the Logfile cannot be written by this user"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(std::max(1, around.exitCode), result.exitCode);
}

// The table shows the keys and values as the daemon holds them, with the invisible bytes made visible.
struct TableCase {
    const char* name;
    std::string file;
    std::string row;  // a line that the table must hold
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class CheckTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(CheckTable, ShowsTheEntryAsTheDaemonHoldsIt)
{
    TempFolder folder;
    const std::string file = folder.file("config.korax");
    writeFile(file, GetParam().file);
    const ToolResult result = runTool({KORAXCTL, "check", file});
    const std::vector<std::string> lines = linesOf(result.out);
    EXPECT_NE(std::find(lines.begin(), lines.end(), GetParam().row), lines.end()) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    InvisibleBytes, CheckTable,
    ::testing::Values(TableCase{"spaces_at_either_end", "Sleep = 5 \n", "    1  Sleep<SP> = <SP>5<SP>"},
                      TableCase{"spaces_inside_stay", "PRI_POW=wall mains back\n", "    1  PRI_POW = wall mains back"},
                      TableCase{"tab", "Sleep=\t5\n", "    1  Sleep = <TAB>5"},
                      TableCase{"cr_only_joins_lines", "Sleep=5\rX=1\r", "    1  Sleep = 5X=1"},
                      TableCase{"quoted_line_feed", "A=\"x\ny\"\n", "    1  A = x<LF>y"},
                      TableCase{"byte_order_mark", "\xEF\xBB\xBFSleep=5\n", "    1  <BOM>Sleep = 5"},
                      TableCase{"not_utf8", "Logfile=/var/log/k\xE9.log\n", "    1  Logfile = /var/log/k<xE9>.log"},
                      TableCase{"utf8_stays", "Logfile=/var/log/k\xC3\xA9.log\n",
                                "    1  Logfile = /var/log/k\xC3\xA9.log"},
                      TableCase{"empty_value_and_later_line", "Sleep=\nTurnOffTime=5\n", "    2  TurnOffTime = 5"},
                      TableCase{"first_wins", "Sleep=5\nSleep=1\n", "    1  Sleep = 5"}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

TEST(CheckFile, UnreadableFileExitsWithThree)
{
    TempFolder folder;
    for (const std::string& path : {folder.file("missing"), folder.path()}) {
        const ToolResult result = runTool({KORAXCTL, "check", path});
        EXPECT_EQ(3, result.exitCode) << path;
        EXPECT_NE(result.err.find("cannot read " + path + ": "), std::string::npos) << result.err;
    }
}

// Each command's --help is its usage on standard output and success, not a usage error.
class CommandHelp : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CommandHelp, PrintsTheUsageAndSucceeds)
{
    std::vector<std::string> argv = {KORAXCTL};
    const std::vector<std::string>& args = GetParam();
    argv.insert(argv.end(), args.begin(), args.end());
    const ToolResult result = runTool(argv);
    EXPECT_EQ(0, result.exitCode) << result.err;
    EXPECT_EQ("", result.err);
    EXPECT_EQ(0u, result.out.rfind("usage: koraxctl " + (args[0][0] == '-' ? std::string() : args[0]), 0))
        << result.out;
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandHelp,
                         ::testing::Values(std::vector<std::string>{"check", "--help"},
                                           std::vector<std::string>{"check", "FILE", "-h"},
                                           std::vector<std::string>{"status", "--help"},
                                           std::vector<std::string>{"simulate", "--help"},
                                           std::vector<std::string>{"--help"}));

// koraxctl --help gives each command one line that says what it does.
TEST(CommandHelp, ListsEachCommandOnOneLine)
{
    const ToolResult result = runTool({KORAXCTL, "--help"});
    for (const char* command : {"check", "status", "simulate"}) {
        const std::regex line(std::string("(^|\n)  ") + command + " [^\n]*  [a-z][^\n]+\n");
        EXPECT_TRUE(std::regex_search(result.out, line)) << command << " in\n" << result.out;
    }
}

}  // namespace
