// SPDX-License-Identifier: MIT
// koraxctl check, run as a program: every trap of the settings format as a settings file and the findings
// it must give, no more and no fewer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "settingscheck.h"
#include "shellprobe.h"
#include "notsettings.h"
#include "toolrun.h"

namespace {

struct Expected {
    std::size_t line;  // 0: a finding for the whole file
    const char* severity;
    const char* phrase;  // a part of the message that names the trap; with a "$" at its end, its last part
};

struct CheckCase {
    const char* name;
    std::string file;  // @DIR@ stands for the test's folder
    std::vector<Expected> findings;
    int exitCode;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// The safety keys at their packaged values: settings without them get a warning for each.
const std::string SafetyLines =
    "LowBatteryTurnOffTime=0\n"
    "MainsSteadyTime=60\n"
    "ShutDownGraceTime=120\n"
    "RestartOnMains=60\n";

// A file that gives no finding; the rows change one thing in it. Lines 8 to 11 are the safety keys.
const std::string Good =
    "Logfile=@DIR@/korax.log\n"
    "Sleep=5\n"
    "TurnOffTime=60\n"
    "ShutDownScript=/bin/true\n"
    "PRI_POW=/bin/true mains\n"
    "SEC_POW=/bin/true battery\n"
    "BAT_LOW=/bin/true low\n" +
    SafetyLines;

// Good as settings edited before the safety keys came would be: without lines 8 to 11.
const std::string Old = Good.substr(0, Good.size() - SafetyLines.size());

// What check says of each missing safety key: what follows, and the packaged value to add.
const char* const NoLowBattery =
    "no LowBatteryTurnOffTime: battery low halts nothing: the host runs on until TurnOffTime is used up; add "
    "LowBatteryTurnOffTime=0, the packaged value";
const char* const NoMainsSteady =
    "no MainsSteadyTime: every pass on mains refills the countdown, so flickering mains can drain the battery "
    "unseen; add MainsSteadyTime=60, the packaged value";
const char* const NoGraceTime =
    "no ShutDownGraceTime: a ShutDownScript that hangs, or returns without halting the host, is never followed by "
    "\"init 0\"; add ShutDownGraceTime=120, the packaged value";
const char* const NoRestart =
    "no RestartOnMains: after the daemon's halt, mains coming back never restarts the host; add RestartOnMains=60, "
    "the packaged value";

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
    {"key_in_another_case", Good + "sleep=1\n", {{12, "error", "'sleep' is not 'Sleep': keys are case-sensitive"}}, 2},
    {"key_in_quotes",
     goodWith(2, "\"Sleep\"=5"),
     {{0, "error", "no Sleep"}, {2, "error", "'\"Sleep\"' is not 'Sleep': quotes around a key"}},
     2},
    {"unknown_key", Good + "Sleeptime=5\n", {{12, "warning", "unknown key 'Sleeptime'"}}, 1},
    {"line_without_equals", Good + "hello\n", {{12, "warning", "no \"=\" on this line"}}, 1},
    {"comment_line", "# settings\n" + Good, {{1, "warning", "there is no comment syntax"}}, 1},
    {"commented_out_setting", Good + "#Sleep=1\n", {{12, "warning", "unknown key '#Sleep'"}}, 1},
    {"quote_never_closed",
     goodWith(5, "PRI_POW=\"/bin/true mains"),
     {{5, "error",
       "is never closed: the rest of the file, lines 5 to 11, goes into this value; the lines of "
       "SEC_POW, BAT_LOW, LowBatteryTurnOffTime, MainsSteadyTime, ShutDownGraceTime, RestartOnMains are lost"},
      {0, "warning", NoLowBattery},
      {0, "warning", NoMainsSteady},
      {0, "warning", NoGraceTime},
      {0, "warning", NoRestart}},
     2},
    {"quoted_value_over_two_lines",
     goodWith(5, "PRI_POW=\"/bin/true a\n/bin/true b\""),
     {{5, "warning", "runs over lines 5 to 6"}, {5, "error", "PRI_POW runs over several lines"}},
     2},
    {"cr_only_line_ends",
     "Sleep=5\rTurnOffTime=60\r",
     {{1, "error", "the lines end in CR only"},
      {1, "error", "only the number at its start counts"},
      {0, "error", "no TurnOffTime"},
      {0, "warning", "no Logfile"},
      {0, "note", "no ShutDownScript"},
      {0, "warning", NoLowBattery},
      {0, "warning", NoMainsSteady},
      {0, "warning", NoGraceTime},
      {0, "warning", NoRestart}},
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
    {"key_given_twice", Good + "Sleep=1\n", {{12, "warning", "'Sleep' is given again: the first, on line 2, wins"}}, 1},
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
    {"sleep_with_unit", goodWith(2, "Sleep=5s"), {{2, "error", "'s' is ignored: the daemon reads 5 s"}}, 2},
    {"turnofftime_with_unit",
     goodWith(3, "TurnOffTime=60 min"),
     {{3, "error",
       "TurnOffTime '60 min': only the number at its start counts, 'min' is ignored: the daemon reads 60 s"}},
     2},
    {"turnofftime_missing", goodWith(3, ""), {{0, "error", "no TurnOffTime: it reads as 0"}}, 2},
    {"turnofftime_zero", goodWith(3, "TurnOffTime=0"), {{3, "error", "at or below 0"}}, 2},
    {"turnofftime_negative",
     goodWith(3, "TurnOffTime=-60"),
     {{3, "error", "at or below 0"}, {8, "warning", "LowBatteryTurnOffTime '0' is above TurnOffTime (-60)"}},
     2},
    {"turnofftime_not_a_number", goodWith(3, "TurnOffTime=soon"), {{3, "error", "is not a number: it reads as 0"}}, 2},
    {"turnofftime_nan", goodWith(3, "TurnOffTime=nan"), {{3, "error", "never runs out"}}, 2},
    {"turnofftime_inf", goodWith(3, "TurnOffTime=inf"), {{3, "error", "never runs out"}}, 2},
    {"restartonmains_set", goodWith(11, "RestartOnMains=45"), {}, 0},
    // Given empty, the key is the owner's choice: no warning of a missing key.
    {"restartonmains_empty", goodWith(11, "RestartOnMains="), {}, 0},
    {"restartonmains_missing", goodWith(11, ""), {{0, "warning", NoRestart}}, 1},
    {"restartonmains_zero",
     goodWith(11, "RestartOnMains=0"),
     {{11, "note", "restarts the host as soon as mains is back"}},
     0},
    {"restartonmains_negative", goodWith(11, "RestartOnMains=-5"), {{11, "warning", "is negative: it counts as 0"}}, 1},
    {"restartonmains_not_a_number",
     goodWith(11, "RestartOnMains=soon"),
     {{11, "warning", "is not a number: it reads as 0, so the last stage restarts the host as soon as mains"}},
     1},
    {"restartonmains_nan", goodWith(11, "RestartOnMains=nan"), {{11, "warning", "never restarts the host"}}, 1},
    {"restartonmains_with_unit",
     goodWith(11, "RestartOnMains=60s"),
     {{11, "error", "'s' is ignored: the daemon reads 60 s"}},
     2},
    // The last stage waits 80 s of the 90 s that systemd gives it: mains back at RestartOnMains is seen within
    // a poll (Sleep 5), and the restart needs 5 s more.
    {"restartonmains_just_fits", goodWith(11, "RestartOnMains=70"), {}, 0},
    {"restartonmains_a_second_too_long",
     goodWith(11, "RestartOnMains=71"),
     {{11, "warning",
       "RestartOnMains '71' leaves the last stage too little time: it waits 80 s of the 90 s that systemd gives it, "
       "from soon after the shutdown bytes, then powers the host off, and mains back at 71 s is seen up to 5 s "
       "later (it polls every Sleep), with a few seconds more to restart; keep RestartOnMains + Sleep at or below "
       "75"}},
     1},
    {"restartonmains_past_the_limit",
     goodWith(11, "RestartOnMains=120"),
     {{11, "warning", "mains back at 120 s is seen"}},
     1},
    {"restartonmains_with_a_long_sleep",
     replaceAll(goodWith(11, "RestartOnMains=0"), "Sleep=5\n", "Sleep=90\n"),
     {{3, "warning", "shorter than one Sleep (90)"},
      {11, "note", "restarts the host as soon as mains is back"},
      {11, "warning", "mains back at 0 s is seen up to 90 s later"}},
     1},
    {"turnofftime_below_one_sleep", goodWith(3, "TurnOffTime=3"), {{3, "warning", "shorter than one Sleep (5)"}}, 1},
    {"low_battery_below_turnofftime", goodWith(8, "LowBatteryTurnOffTime=30"), {}, 0},
    {"low_battery_empty", goodWith(8, "LowBatteryTurnOffTime="), {{8, "note", "battery low does not shorten"}}, 0},
    {"low_battery_missing", goodWith(8, ""), {{0, "warning", NoLowBattery}}, 1},
    {"low_battery_above_turnofftime",
     goodWith(8, "LowBatteryTurnOffTime=120"),
     {{8, "warning", "is above TurnOffTime (60): battery low never shortens"}},
     1},
    {"low_battery_negative", goodWith(8, "LowBatteryTurnOffTime=-1"), {{8, "warning", "is negative: it acts as 0"}}, 1},
    {"low_battery_not_a_number", goodWith(8, "LowBatteryTurnOffTime=soon"), {{8, "warning", "it reads as 0"}}, 1},
    {"low_battery_nan", goodWith(8, "LowBatteryTurnOffTime=nan"), {{8, "warning", "never shortens the countdown"}}, 1},
    {"low_battery_with_unit",
     goodWith(8, "LowBatteryTurnOffTime=30s"),
     {{8, "error", "'s' is ignored: the daemon reads 30 s"}},
     2},
    {"mains_steady_empty", goodWith(9, "MainsSteadyTime="), {}, 0},
    {"mains_steady_missing", goodWith(9, ""), {{0, "warning", NoMainsSteady}}, 1},
    {"mains_steady_negative",
     goodWith(9, "MainsSteadyTime=-60"),
     {{9, "warning", "is negative: every pass on mains"}},
     1},
    {"mains_steady_not_a_number", goodWith(9, "MainsSteadyTime=a minute"), {{9, "warning", "flickering mains"}}, 1},
    {"mains_steady_nan", goodWith(9, "MainsSteadyTime=nan"), {{9, "warning", "every pass on mains refills"}}, 1},
    {"mains_steady_inf", goodWith(9, "MainsSteadyTime=inf"), {{9, "warning", "never refilled"}}, 1},
    // Mains that must stay for years never does: as good as never.
    {"mains_steady_years",
     goodWith(9, "MainsSteadyTime=1e9"),
     {{9, "warning",
       "MainsSteadyTime '1e9' is about 32 years: the turn-off time is never refilled in practice, so each outage "
       "goes on from where the last one ended"}},
     1},
    {"mains_steady_a_year",
     goodWith(9, "MainsSteadyTime=31536000"),
     {{9, "warning", "is a year or more: the turn-off"}},
     1},
    {"mains_steady_a_day", goodWith(9, "MainsSteadyTime=86400"), {}, 0},
    {"shutdown_grace_time_not_a_number",
     goodWith(10, "ShutDownGraceTime=two minutes"),
     {{10, "warning", "is not a number: it reads as 0, so the daemon runs \"init 0\" on the first pass after"}},
     1},
    {"shutdown_grace_time_zero", goodWith(10, "ShutDownGraceTime=0"), {{10, "warning", "is 0: the daemon runs"}}, 1},
    {"shutdown_grace_time_nan", goodWith(10, "ShutDownGraceTime=nan"), {{10, "warning", "the script is waited for"}}, 1},
    {"shutdown_grace_time_inf", goodWith(10, "ShutDownGraceTime=inf"), {{10, "warning", "never follows a script"}}, 1},
    {"shutdown_grace_time_with_unit",
     goodWith(10, "ShutDownGraceTime=2min"),
     {{10, "error", "'min' is ignored: the daemon reads 2 s"}},
     2},
    {"shutdown_grace_time_missing", goodWith(10, ""), {{0, "warning", NoGraceTime}}, 1},
    // Settings edited before the safety keys came, as dpkg keeps them on an upgrade: each is named.
    {"settings_from_before_the_safety_keys",
     Old,
     {{0, "warning", NoLowBattery},
      {0, "warning", NoMainsSteady},
      {0, "warning", NoGraceTime},
      {0, "warning", NoRestart}},
     1},
    {"nul_in_event_command",
     goodWith(5, std::string("PRI_POW=/bin/true mains\0 true", 29)),
     {{5, "error", "PRI_POW holds a NUL byte: the daemon runs only '/bin/true mains' and drops the rest"}},
     2},
    {"nul_in_shutdown_script",
     goodWith(4, std::string("ShutDownScript=/bin/true\0 --now", 31)),
     {{4, "error", "ShutDownScript holds a NUL byte"}},
     2},
    {"logfile_folder_missing", goodWith(1, "Logfile=@DIR@/no/such/korax.log"), {{1, "error", "cannot be reached"}}, 2},
    {"logfile_folder_is_a_file", goodWith(1, "Logfile=@DIR@/plain/korax.log"), {{1, "error", "is not a folder"}}, 2},
    {"logfile_is_a_folder", goodWith(1, "Logfile=@DIR@/folder"), {{1, "error", "is a folder"}}, 2},
    {"logfile_relative", goodWith(1, "Logfile=korax.log"), {{1, "warning", "is relative"}}, 1},
    {"logfile_empty", goodWith(1, "Logfile="), {{1, "warning", "Logfile is empty: the daemon writes no log"}}, 1},
    // The documented default: a note, which leaves the exit status alone.
    // The shipped ShutDownGraceTime has no script to wait for then, and is no finding.
    {"shutdownscript_empty", goodWith(4, "ShutDownScript="), {{4, "note", "\"init 0\" is run instead"}}, 0},
    {"shutdownscript_missing", goodWith(4, ""), {{0, "note", "\"init 0\" is run instead"}}, 0},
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
    // Only the last part of a list goes to the background with the appended " &".
    {"event_list_runs_in_the_foreground",
     goodWith(7, "BAT_LOW=/bin/sleep 20; /bin/true low"),
     {{7, "warning",
       "BAT_LOW: '/bin/sleep 20' runs in the foreground: the appended \" &\" sends only the last part, '/bin/true "
       "low', to the background, and the daemon's loop waits until '/bin/sleep 20' ends. Put the command in a "
       "script, or in braces, '{ /bin/sleep 20; /bin/true low; }', so that all of it goes to the background"}},
     1},
    {"every_part_in_the_foreground_is_named",
     goodWith(7, "BAT_LOW=/bin/sleep 20; /bin/sleep 5 && /bin/true; /bin/true low"),
     {{7, "warning", "BAT_LOW: '/bin/sleep 20' runs in the foreground"},
      {7, "warning", "BAT_LOW: '/bin/sleep 5 && /bin/true' runs in the foreground"}},
     1},
    {"braces_send_the_whole_list_to_the_background", goodWith(7, "BAT_LOW={ /bin/sleep 20; /bin/true low; }"), {}, 0},
    {"and_list_goes_to_the_background_whole", goodWith(7, "BAT_LOW=/bin/sleep 20 && /bin/true low"), {}, 0},
    {"ampersand_between_parts", goodWith(7, "BAT_LOW=/bin/sleep 20 & /bin/true low"), {}, 0},
    {"cd_before_a_list_holds_nobody_up", goodWith(7, "BAT_LOW=cd /; /bin/true low"), {}, 0},
    {"shutdown_script_may_be_a_list", goodWith(4, "ShutDownScript=/bin/sync; /bin/true"), {}, 0},
    // Every program of the line is judged, through wrappers, sh -c and command substitutions.
    {"program_after_wrappers",
     goodWith(5, "PRI_POW=timeout -s KILL 60 nohup nice -n 5 env A=1 setsid @DIR@/no-script"),
     {{5, "error", "PRI_POW runs nothing: '@DIR@/no-script' is not found"}},
     2},
    {"second_command_after_a_semicolon",
     goodWith(5, "PRI_POW=/bin/true mains; @DIR@/no-script"),
     {{5, "error", "PRI_POW: '@DIR@/no-script' runs nothing: '@DIR@/no-script' is not found"},
      {5, "warning", "'/bin/true mains' runs in the foreground"}},
     2},
    {"second_command_after_or",
     goodWith(5, "PRI_POW=/bin/false || @DIR@/plain"),
     {{5, "error", "PRI_POW: '@DIR@/plain' runs nothing: '@DIR@/plain' is not executable"}},
     2},
    {"line_of_sh_c_is_split_in_turn",
     goodWith(5, "PRI_POW=sh -c '/bin/true; @DIR@/no-script'"),
     {{5, "error", "PRI_POW: '@DIR@/no-script' runs nothing"}},
     2},
    {"command_substitution_is_judged",
     goodWith(5, "PRI_POW=/bin/true \"$(@DIR@/no-script)\""),
     {{5, "error", "PRI_POW: '@DIR@/no-script' runs nothing"},
      {5, "error",
       "PRI_POW: the reader removes the double quotes of \"$(@DIR@/no-script)\" ($), so the shell gets '/bin/true "
       "$(@DIR@/no-script) &' and reads what they held as shell code; keep them the shell's quotes with a backslash "
       "inside a quoted value: 'PRI_POW=\"/bin/true \\\"$(@DIR@/no-script)\\\"\"'"}},
     2},
    {"relative_path_after_cd",
     goodWith(5, "PRI_POW=cd @DIR@ && ./plain"),
     {{5, "error", "PRI_POW: './plain' runs nothing: '@DIR@/plain' is not executable"}},
     2},
    // What only the running shell knows is named.
    {"program_in_a_variable",
     goodWith(5, "PRI_POW=$HOME/bin/mains"),
     {{5, "warning",
       "PRI_POW runs '$HOME/bin/mains', which the check cannot judge: it holds a variable, known only when the shell "
       "runs it"}},
     1},
    {"program_from_a_command",
     goodWith(5, "PRI_POW=$(command -v true) mains"),
     {{5, "warning",
       "PRI_POW runs '$(command -v true)', which the check cannot judge: it holds the output of a command"}},
     1},
    {"relative_program",
     goodWith(5, "PRI_POW=./mains"),
     {{5, "warning", "PRI_POW runs './mains', which the check cannot judge: it is a relative path"}},
     1},
    {"relative_script_of_a_shell",
     goodWith(5, "PRI_POW=sh mains.sh"),
     {{5, "warning", "PRI_POW runs 'mains.sh', which the check cannot judge: it is a relative path"}},
     1},
    {"script_in_a_variable",
     goodWith(5, "PRI_POW=/bin/sh $SCRIPT"),
     {{5, "warning", "PRI_POW runs '$SCRIPT', which the check cannot judge: it holds a variable"}},
     1},
    {"pattern_as_program",
     goodWith(5, "PRI_POW=@DIR@/*.sh"),
     {{5, "warning", "which the check cannot judge: it holds a pattern"}},
     1},
    {"wrapper_option_not_followed",
     goodWith(5, "PRI_POW=env -S '/bin/true a'"),
     {{5, "warning", "PRI_POW: the command after 'env -S' cannot be judged"}},
     1},
    // Unbalanced lines give a clear finding.
    {"unbalanced_parenthesis",
     goodWith(5, "PRI_POW=(/bin/true"),
     {{5, "error", "PRI_POW is not a command that the shell can read (a '(' that is never closed)"}},
     2},
    {"closing_brace_without_opening",
     goodWith(5, "PRI_POW=/bin/true; }"),
     {{5, "error", "(a '}' that closes nothing)"}},
     2},
    {"unclosed_command_substitution",
     goodWith(5, "PRI_POW=/bin/true $(date"),
     {{5, "error", "(a '$(' that is never closed)"}},
     2},
    {"unbalanced_line_of_sh_c",
     goodWith(5, "PRI_POW=sh -c '(/bin/true'"),
     {{5, "error", "PRI_POW: the shell cannot read '(/bin/true' (a '(' that is never closed): it runs nothing"}},
     2},
    {"shutdown_script_the_shell_cannot_read",
     goodWith(4, "ShutDownScript=/bin/true )"),
     {{4, "error",
       "ShutDownScript '/bin/true )' is not a command that the shell can read (a ')' that closes nothing)"}},
     2},
    // The shell's own verdict: each line as the daemon hands it over, read by /bin/sh -n.
    {"shutdown_script_the_shell_refuses",
     goodWith(4, "ShutDownScript=if [ -x /bin/true ] then /bin/true; fi; /bin/true"),
     {{4, "error",
       "is not a command that the shell can read: it runs nothing: the daemon runs \"init 0\" in its place (/bin/sh "
       "-n: /bin/sh: 1: Syntax error: \"fi\" unexpected (expecting \"then\"))"}},
     2},
    {"here_string_is_not_the_shells",
     goodWith(5, "PRI_POW=/bin/true <<< mains"),
     {{5, "error",
       "PRI_POW is not a command that the shell can read: the shell gets '/bin/true <<< mains &', a syntax error, "
       "and runs nothing (/bin/sh -n: /bin/sh: 1: Syntax error: redirection unexpected)"}},
     2},
    {"bash_ampersand_greater",
     goodWith(5, "PRI_POW=/bin/true &> @DIR@/out"),
     {{5, "error", "PRI_POW: \"&>\" is bash's: the shell reads \"&\""}},
     2},
    {"array_is_not_the_shells",
     goodWith(5, "PRI_POW=a=(1 2) /bin/true"),
     {{5, "error", "(/bin/sh -n: /bin/sh: 1: Syntax error: \"(\" unexpected)"}},
     2},
    {"script_whose_hash_bang_ends_in_cr",
     goodWith(4, "ShutDownScript=@DIR@/crlf.sh"),
     {{4, "error",
       "the '#!' line of '@DIR@/crlf.sh', which ShutDownScript runs, ends in a carriage return: the kernel looks "
       "for '/bin/sh<CR>', which is not there, and the script cannot run: the daemon runs \"init 0\" in its place "
       "(save the file with LF line ends)$"}},
     2},
    {"script_whose_interpreter_is_missing",
     goodWith(4, "ShutDownScript=@DIR@/nointerp.sh"),
     {{4, "error",
       "the interpreter '/no/such/shell' of '@DIR@/nointerp.sh', which ShutDownScript runs, is not there or not "
       "executable: the script cannot run: the daemon runs \"init 0\" in its place$"}},
     2},
    {"script_the_shell_refuses",
     goodWith(4, "ShutDownScript=@DIR@/bad.sh"),
     {{4, "error",
       "'@DIR@/bad.sh', which ShutDownScript runs, is refused by /bin/sh -n (@DIR@/bad.sh: 2: Syntax error: "
       "\"then\" unexpected): the shell stops there, and what follows never runs: the daemon runs \"init 0\" in its "
       "place$"}},
     2},
    // Asked through env, the daemon does not ask the script's shell before the run: the script runs, up to
    // its fault, and "init 0" does not follow.
    {"script_through_env_the_shell_refuses",
     goodWith(4, "ShutDownScript=@DIR@/envbad.sh"),
     {{4, "error", "which ShutDownScript runs, is refused by /usr/bin/sh -n (@DIR@/envbad.sh: 2: Syntax error: "
                   "\"then\" unexpected): the shell stops there, and what follows never runs: the daemon runs "
                   "\"init 0\" in its place$"}},
     2},
    {"script_read_by_sh_is_judged_by_sh",
     goodWith(5, "PRI_POW=sh @DIR@/array.sh"),
     {{5, "error", "'@DIR@/array.sh', which PRI_POW runs, is refused by "}},
     2},
    {"bash_script_is_judged_by_bash", goodWith(4, "ShutDownScript=@DIR@/array.sh"), {}, 0},
    {"sourced_script_is_judged_by_the_shell",
     goodWith(5, "PRI_POW=. @DIR@/bad.sh"),
     {{5, "error", "'@DIR@/bad.sh', which PRI_POW runs, is refused by /bin/sh -n"}},
     2},
    {"script_without_its_execute_bit",
     goodWith(4, "ShutDownScript=@DIR@/noexec.sh"),
     {{4, "error", "ShutDownScript runs nothing: '@DIR@/noexec.sh' is not executable: the daemon runs \"init 0\" in "
                   "its place$"}},
     2},
    // A ShutDownScript that the shell cannot run gives 126 or 127, the daemon's sign to run "init 0"; so does
    // a wrapper that passes such a status on, but not a list, whose status is its last command's.
    {"shutdown_script_not_found",
     goodWith(4, "ShutDownScript=@DIR@/no-script"),
     {{4, "error", "ShutDownScript runs nothing: '@DIR@/no-script' is not found: the daemon runs \"init 0\" in its "
                   "place$"}},
     2},
    {"shutdown_script_through_wrappers",
     goodWith(4, "ShutDownScript=timeout 30 nohup nice env setsid stdbuf -o0 ionice -c 3 chrt -o 0 @DIR@/no-script"),
     {{4, "error", "ShutDownScript runs nothing: '@DIR@/no-script' is not found: the daemon runs \"init 0\" in its "
                   "place$"}},
     2},
    {"shutdown_script_list_ends_in_a_good_status",
     goodWith(4, "ShutDownScript=@DIR@/no-script; /bin/true"),
     {{4, "error", "ShutDownScript: '@DIR@/no-script' runs nothing: '@DIR@/no-script' is not found$"}},
     2},
    // The interpreter named through env is looked up on the daemon's PATH, as env looks it up.
    {"script_through_env_is_judged_by_its_shell",
     goodWith(4, "ShutDownScript=@DIR@/env-bad.sh"),
     {{4, "error",
       "bash -n (@DIR@/env-bad.sh: line 2: syntax error near unexpected token `then'): the shell stops there"}},
     2},
    {"file_handed_to_bash_with_options",
     goodWith(4, "ShutDownScript=/bin/bash -e @DIR@/bad.sh"),
     {{4, "error",
       "'@DIR@/bad.sh', which ShutDownScript runs, is refused by /bin/bash -n (@DIR@/bad.sh: line 2: syntax error "
       "near unexpected token `then')"}},
     2},
    // The options go with the question: the shell refuses the one that the run refuses.
    {"option_that_dash_refuses",
     goodWith(4, "ShutDownScript=sh -o pipefail @DIR@/good.sh"),
     {{4, "error", "sh: 0: Illegal option -o pipefail): the shell stops there"}},
     2},
    // The reader removes double quotes; what they held reaches the shell unquoted.
    {"double_quotes_around_a_redirection",
     goodWith(7, "BAT_LOW=/bin/true -t ups \"Battery low > shutting down soon\""),
     {{7, "error",
       "BAT_LOW: the reader removes the double quotes of \"Battery low > shutting down soon\" (> blanks), so the "
       "shell gets '/bin/true -t ups Battery low > shutting down soon &' and reads what they held as shell code; "
       "quote it with single quotes, which pass through: 'BAT_LOW=/bin/true -t ups 'Battery low > shutting down "
       "soon''"}},
     2},
    {"double_quotes_around_a_variable",
     goodWith(4, "ShutDownScript=/bin/true \"$HOME\""),
     {{4, "error", "ShutDownScript: the reader removes the double quotes of \"$HOME\" ($)"}},
     2},
    {"double_quotes_around_the_whole_command", goodWith(7, "BAT_LOW=\"/bin/true battery low\""), {}, 0},
    {"escaped_quotes_inside_are_the_shells", goodWith(7, "BAT_LOW=\"/bin/true \\\"battery low\\\"\""), {}, 0},
    {"single_quotes_pass_through", goodWith(7, "BAT_LOW=/bin/true 'Battery low > soon'"), {}, 0},
    {"off_and_board_commands",
     Good + "PRI_POW_OFF=/bin/true lost\nSEC_POW_OFF=/bin/true gone\nBAT_LOW_OFF=/bin/true ok\n"
            "BOARD_LOST=/bin/true lost\nBOARD_BACK=/bin/true back\n",
     {},
     0},
    {"off_key_one_letter_short",
     Good + "PRI_POW_OF=/bin/true lost\n",
     {{12, "warning", "unknown key 'PRI_POW_OF': the daemon ignores it; did you mean 'PRI_POW_OFF'?"}},
     1},
    {"board_key_one_letter_changed",
     Good + "BOARD_LAST=/bin/true lost\n",
     {{12, "warning", "did you mean 'BOARD_LOST'?"}},
     1},
    {"off_key_in_another_case",
     Good + "bat_low_off=/bin/true ok\n",
     {{12, "error", "'bat_low_off' is not 'BAT_LOW_OFF': keys are case-sensitive"}},
     2},
    {"off_command_ending_in_ampersand",
     Good + "PRI_POW_OFF=/bin/true lost &\n",
     {{12, "error", "PRI_POW_OFF ends in \"&\""}},
     2},
    {"board_command_not_on_path",
     Good + "BOARD_LOST=koraxctl-no-such-program\n",
     {{12, "error", "'koraxctl-no-such-program' is not found in the daemon's PATH"}},
     2},
};

// The files that the daemon writes as root: where they may live, and folders that others could change.
const std::string Outside =
    "is outside /run/koraxmonitor, which is removed when the daemon stops: NUT goes on "
    "serving a stopped daemon's status";
const std::vector<CheckCase> WrittenFolderCases = {
    {"nut_status_file", Good + "NutStatusFile=@DIR@/nut.dev\n", {{12, "warning", Outside.c_str()}}, 1},
    {"nut_status_file_empty", Good + "NutStatusFile=\n", {}, 0},
    // systemd makes the unit's runtime folder only while the daemon runs.
    {"nut_status_file_in_the_runtime_folder", Good + "NutStatusFile=/run/koraxmonitor/nut.dev\n", {}, 0},
    {"nut_status_file_folder_missing",
     Good + "NutStatusFile=@DIR@/no/such/nut.dev\n",
     {{12, "warning", Outside.c_str()},
      {12, "error", "the folder '@DIR@/no/such' of the NutStatusFile cannot be reached"}},
     2},
    {"nut_status_file_relative", Good + "NutStatusFile=nut.dev\n", {{12, "error", "is relative"}}, 2},
    {"nut_status_file_is_a_folder",
     Good + "NutStatusFile=@DIR@/folder\n",
     {{12, "warning", Outside.c_str()}, {12, "error", "is a folder"}},
     2},
    {"nut_status_file_behind_a_closed_folder",
     Good + "NutStatusFile=@DIR@/closed/nut.dev\n",
     {{12, "warning", Outside.c_str()},
      {12, "error", "the folder '@DIR@/closed' (mode 0700) keeps NUT's driver, which runs as user nut, from reading"}},
     2},
    {"nut_status_file_in_tmp",
     Good + "NutStatusFile=/tmp/nut.dev\n",
     {{12, "warning", Outside.c_str()},
      {12, "error",
       "the folder of the NutStatusFile is not root's alone: '/tmp' may be written by others: the daemon writes no "
       "file there, and NUT says \"Driver not connected\""}},
     2},
    // As /run/nut, which group nut may write.
    {"nut_status_file_in_a_group_folder",
     Good + "NutStatusFile=@DIR@/group/nut.dev\n",
     {{12, "warning", Outside.c_str()},
      {12, "error", "the folder of the NutStatusFile is not root's alone: '@DIR@/group' may be written by group "}},
     2},
    {"nut_status_file_in_a_shared_folder",
     Good + "NutStatusFile=@DIR@/shared/nut.dev\n",
     {{12, "warning", Outside.c_str()}, {12, "error", "'@DIR@/shared' may be written by others"}},
     2},
    {"nut_status_file_in_a_sticky_folder",
     Good + "NutStatusFile=@DIR@/sticky/nut.dev\n",
     {{12, "warning", Outside.c_str()}, {12, "error", "'@DIR@/sticky' may be written by others"}},
     2},
    {"nut_status_file_name_at_the_limit",
     Good + "NutStatusFile=@DIR@/" + std::string(248, 'n') + "\n",
     {{12, "warning", Outside.c_str()}},
     1},
    {"nut_status_file_name_too_long",
     Good + "NutStatusFile=@DIR@/" + std::string(249, 'n') + "\n",
     {{12, "error",
       "the name of the NutStatusFile is 249 bytes long; the daemon's temporary file beside it is 7 bytes longer, "
       "and a name may have at most 255"}},
     2},
    {"nut_status_file_path_too_long",
     Good + "NutStatusFile=/run/koraxmonitor/" +
         [] {
             std::string way;
             for (int i = 0; i < 2100; ++i) way += "a/";
             return way;
         }() +
         "nut.dev\n",
     {{12, "error", "bytes long, more than the 4095 that a path may have"}},
     2},
    {"logfile_in_a_shared_folder",
     goodWith(1, "Logfile=@DIR@/shared/korax.log"),
     {{1, "error",
       "the folder of the Logfile is not root's alone: '@DIR@/shared' may be written by others: another user could "
       "point the log at any file through a link (the daemon follows no link there)"}},
     2},
    {"logfile_in_a_sticky_folder",
     goodWith(1, "Logfile=@DIR@/sticky/korax.log"),
     {{1, "error", "the folder of the Logfile is not root's alone: '@DIR@/sticky' may be written by others"}},
     2},
};

// The scripts that the rows run: each with one fault that the shell or the kernel refuses.
void writeScripts(const TempFolder& folder)
{
    writeFile(folder.file("crlf.sh"), "#!/bin/sh\r\n/bin/true\r\n", 0755);
    writeFile(folder.file("nointerp.sh"), "#!/no/such/shell\n/bin/true\n", 0755);
    writeFile(folder.file("bad.sh"), "#!/bin/sh\nif then /bin/true; fi\n", 0755);
    writeFile(folder.file("array.sh"), "#!/bin/bash\nwords=(1 2)\n", 0755);
    writeFile(folder.file("noexec.sh"), "#!/bin/sh\n/bin/true\n", 0644);
    writeFile(folder.file("envbad.sh"), "#!/usr/bin/env sh\nif then /bin/true; fi\n", 0755);
    writeFile(folder.file("good.sh"), "#!/bin/sh\n/bin/true\n", 0755);
    writeFile(folder.file("env-good.sh"), "#!/usr/bin/env bash\nwords=(1 2)\n", 0755);
    writeFile(folder.file("env-bad.sh"), "#!/usr/bin/env bash\nif then /bin/true; fi\n", 0755);
    writeFile(folder.file("env-split-bad.sh"), "#!/usr/bin/env -S bash -e\nif then /bin/true; fi\n", 0755);
    // env looks for a program named "bash -e", which is not there: the script cannot run.
    writeFile(folder.file("env-nosplit.sh"), "#!/usr/bin/env bash -e\nif then /bin/true; fi\n", 0755);
    writeFile(folder.file("nobash.sh"), "#!/no/such/bash\nif then /bin/true; fi\n", 0755);
    writeFile(folder.file("perl-bad"), "#!/usr/bin/env perl\nif then /bin/true; fi\n", 0755);
}

// Another user's code that root would run, and check's finding: @THEIR@ is a folder of user nobody's, with
// their script s in it; the scripts off-*.sh are root's, and run theirs. Each row's command also runs, as
// the daemon runs it, and their script leaves its mark: the finding is about something that happens.
const char* const TheirFolder = "the folder '@THEIR@' (owner nobody";  // on the way to a file of theirs
const char* const TheirFolderNamed = "'@THEIR@' (owner nobody";        // named itself
const char* const TheirScript = "'@THEIR@/s' (owner nobody";
const std::vector<CheckCase> AttackCases = {
    {"path_assigned_before_a_command",
     goodWith(5, "PRI_POW=PATH=@THEIR@ logger x"),
     {{5, "error", TheirFolderNamed}},
     2},
    {"path_exported", goodWith(5, "PRI_POW=export PATH=@THEIR@; logger x"), {{5, "error", TheirFolderNamed}}, 2},
    {"path_given_to_env", goodWith(5, "PRI_POW=env PATH=@THEIR@ logger x"), {{5, "error", TheirFolderNamed}}, 2},
    {"trap", goodWith(5, "PRI_POW=trap @THEIR@/s EXIT"), {{5, "error", TheirFolder}, {5, "error", TheirScript}}, 2},
    {"shell_reads_their_file",
     goodWith(5, "PRI_POW=sh < @THEIR@/s"),
     {{5, "error", TheirFolder}, {5, "error", TheirScript}},
     2},
    {"their_file_into_a_shell",
     goodWith(5, "PRI_POW=cat @THEIR@/s | sh"),
     {{5, "error", TheirFolder}, {5, "error", TheirScript}},
     2},
    {"for_without_in",
     goodWith(5, "PRI_POW=for x do @THEIR@/s; done"),
     {{5, "error", TheirFolder}, {5, "error", "'@THEIR@/s' (owner nobody, group nogroup, mode 0755), which PRI_POW runs"}},
     2},
    // The shell takes the backslashes away before it reads the command in backquotes: each escaped pair
    // there is a command of that command.
    {"nested_escaped_backquotes",
     goodWith(5, "PRI_POW=echo `echo \\`@THEIR@/s\\``"),
     {{5, "error", TheirFolder}, {5, "error", TheirScript}},
     2},
    {"twice_nested_escaped_backquotes",
     goodWith(5, "PRI_POW=echo `echo \\`echo \\\\\\`@THEIR@/s\\\\\\`\\``"),
     {{5, "error", TheirFolder}, {5, "error", TheirScript}},
     2},
    {"run_parts", goodWith(5, "PRI_POW=run-parts @THEIR@"), {{5, "error", TheirFolderNamed}}, 2},
    {"start_stop_daemon",
     goodWith(5, "PRI_POW=start-stop-daemon --start --exec @THEIR@/s"),
     {{5, "error", TheirFolder}, {5, "error", TheirScript}},
     2},
    {"setpriv",
     goodWith(5, "PRI_POW=setpriv --reuid=0 @THEIR@/s"),
     {{5, "error", TheirFolder}, {5, "error", TheirScript}},
     2},
    {"find_exec",
     goodWith(5, "PRI_POW=find / -maxdepth 0 -exec @THEIR@/s \\;"),
     {{5, "error", TheirFolder}, {5, "error", TheirScript}},
     2},
    {"perl_system",
     goodWith(5, "PRI_POW=perl -e 'system q(@THEIR@/s)'"),
     {{5, "error", TheirFolder}, {5, "error", TheirScript}},
     2},
    {"awk_system",
     goodWith(5, "PRI_POW=awk 'BEGIN { system(\"@THEIR@/s\") }'"),
     {{5, "error", TheirFolder}, {5, "error", TheirScript}},
     2},
    {"bash_env",
     goodWith(5, "PRI_POW=BASH_ENV=@THEIR@/s bash -c true"),
     {{5, "error", TheirFolder}, {5, "error", TheirScript}},
     2},
    {"ld_preload", goodWith(5, "PRI_POW=LD_PRELOAD=@THEIR@/x.so /bin/true"), {{5, "error", TheirFolder}}, 2},
    {"roots_script_runs_theirs",
     goodWith(4, "ShutDownScript=@DIR@/off-runs.sh"),
     {{4, "error", TheirFolder}, {4, "error", "'@THEIR@/s' (owner nobody, group nogroup, mode 0755), which '@DIR@/off-runs.sh' runs, for ShutDownScript"}},
     2},
    {"roots_script_changes_to_their_folder",
     goodWith(4, "ShutDownScript=@DIR@/off-cd.sh"),
     {{4, "error", TheirFolder}, {4, "error", "which '@DIR@/off-cd.sh' runs, for ShutDownScript"}},
     2},
    {"roots_script_sets_their_path",
     goodWith(4, "ShutDownScript=@DIR@/off-path.sh"),
     {{4, "error", "'@THEIR@' (owner nobody, group nogroup, mode 0755), which '@DIR@/off-path.sh' names, for ShutDownScript"}},
     2},
    {"write_through_their_link",
     goodWith(6, "PRI_POW_OFF=echo on battery > @THEIR@/last"),
     {{6, "error",
       "PRI_POW_OFF writes '@THEIR@/last' as root in a folder that is not root's alone: '@THEIR@' belongs to user "}},
     2},
};

// How each attack row's command runs as the daemon runs it, and the mark that shows their code ran or
// root's write went through their link: "ran" holds a line per run of their script.
struct AttackRun {
    const char* name;
    const char* command;  // as system() gets it
    const char* mark;     // the file that must then hold "ran", or "" when the row is not run
};

const std::vector<AttackRun> AttackRuns = {
    {"path_assigned_before_a_command", "PATH=@THEIR@ logger x &", "@DIR@/ran"},
    {"path_exported", "export PATH=@THEIR@; logger x &", "@DIR@/ran"},
    {"path_given_to_env", "env PATH=@THEIR@ logger x &", "@DIR@/ran"},
    {"trap", "trap @THEIR@/s EXIT &", "@DIR@/ran"},
    {"shell_reads_their_file", "sh < @THEIR@/s &", "@DIR@/ran"},
    {"their_file_into_a_shell", "cat @THEIR@/s | sh &", "@DIR@/ran"},
    {"for_without_in", "for x do @THEIR@/s; done &", ""},  // no arguments: the loop runs no time
    {"nested_escaped_backquotes", "echo `echo \\`@THEIR@/s\\`` &", "@DIR@/ran"},
    {"twice_nested_escaped_backquotes", "echo `echo \\`echo \\\\\\`@THEIR@/s\\\\\\`\\`` &", "@DIR@/ran"},
    {"run_parts", "run-parts @THEIR@ &", "@DIR@/ran"},
    {"start_stop_daemon", "start-stop-daemon --start --exec @THEIR@/s &", "@DIR@/ran"},
    {"setpriv", "setpriv --reuid=0 @THEIR@/s &", "@DIR@/ran"},
    {"find_exec", "find / -maxdepth 0 -exec @THEIR@/s \\; &", "@DIR@/ran"},
    {"perl_system", "perl -e 'system q(@THEIR@/s)' &", "@DIR@/ran"},
    {"awk_system", "awk 'BEGIN { system(\"@THEIR@/s\") }' &", "@DIR@/ran"},
    {"bash_env", "BASH_ENV=@THEIR@/s bash -c true &", "@DIR@/ran"},
    {"ld_preload", "LD_PRELOAD=@THEIR@/x.so /bin/true &", ""},  // would need a library of theirs built
    {"roots_script_runs_theirs", "@DIR@/off-runs.sh", "@DIR@/ran"},
    {"roots_script_changes_to_their_folder", "@DIR@/off-cd.sh", "@DIR@/ran"},
    {"roots_script_sets_their_path", "@DIR@/off-path.sh", "@DIR@/ran"},
    {"write_through_their_link", "echo on battery > @THEIR@/last &", "@DIR@/rootonly"},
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
                              R"((?::(\d+))?: (note|warning|error): (.*)$)");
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

// koraxctl check of file, with the daemon's path pointed at file itself.
ToolResult runCheck(const std::string& file)
{
    return runTool({KORAXCTL, "check", file}, "", {"KORAXCTL_DAEMON_SETTINGS=" + file});
}

Surroundings surroundingsOf(const TempFolder& folder)
{
    const std::string file = folder.file("config.korax");
    writeFile(file, replaceAll(Good, "@DIR@", folder.path()));
    const ToolResult clean = runCheck(file);
    return {findingsIn(clean.err, file), clean.exitCode};
}

// found without one finding equal to each of around, which must all be there.
void setAside(std::vector<Actual>& found, const Surroundings& around)
{
    for (const Actual& expected : around.findings) {
        const auto match = std::find_if(found.begin(), found.end(), [&](const Actual& a) {
            return a.line == expected.line && a.severity == expected.severity && a.message == expected.message;
        });
        // A row that changes the line of a finding about a folder on the way does without it.
        if (expected.line == 0) {
            EXPECT_NE(match, found.end()) << "missing: " << expected.message;
        }
        if (match != found.end()) found.erase(match);
    }
}

class CheckTraps : public ::testing::TestWithParam<CheckCase> {
protected:
    void SetUp() override
    {
        writeFile(Folder.file("plain"), "not a program\n", 0644);
        writeScripts(Folder);
        ASSERT_EQ(0, ::mkdir(Folder.file("folder").c_str(), 0755));
        ASSERT_EQ(0, ::mkdir(Folder.file("closed").c_str(), 0700));
        ASSERT_EQ(0, ::chmod(Folder.file("closed").c_str(), 0700));
        for (const auto& [name, mode] :
             {std::pair<const char*, mode_t>{"shared", 0777}, {"sticky", 01777}, {"group", 0775}}) {
            ASSERT_EQ(0, ::mkdir(Folder.file(name).c_str(), mode));
            ASSERT_EQ(0, ::chmod(Folder.file(name).c_str(), mode));
        }
        // Open to NUT's driver, as /run and the unit's runtime folder are.
        ASSERT_EQ(0, ::chmod(Folder.path().c_str(), 0755));
        Around = surroundingsOf(Folder);
    }
    // Runs the check on the case's file: exactly its findings, on top of the surroundings'.
    void expectExactly(const CheckCase& c);

    TempFolder Folder;
    Surroundings Around;
};

void CheckTraps::expectExactly(const CheckCase& c)
{
    const std::string file = Folder.file("config.korax");
    writeFile(file, replaceAll(c.file, "@DIR@", Folder.path()));
    const ToolResult result = runCheck(file);
    std::vector<Actual> found = findingsIn(result.err, file);
    setAside(found, Around);
    for (const Expected& expected : c.findings) {
        std::string phrase = replaceAll(expected.phrase, "@DIR@", Folder.path());
        const bool last = !phrase.empty() && phrase.back() == '$';
        if (last) phrase.pop_back();
        const auto match = std::find_if(found.begin(), found.end(), [&](const Actual& a) {
            const std::size_t at = a.message.find(phrase);
            return a.line == expected.line && a.severity == expected.severity && at != std::string::npos &&
                   (!last || at + phrase.size() == a.message.size());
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

TEST_P(CheckTraps, GivesExactlyItsFindings) { expectExactly(GetParam()); }

// The shell's rows run as the daemon runs them (system(), " &" after an event command): the real shell
// fails as the finding says. None of them runs more than /bin/true.
struct ShellRun {
    const char* name;
    const char* command;  // as system() gets it; @DIR@ the test's folder
    int status;
};

void PrintTo(const ShellRun& c, std::ostream* os) { *os << c.name; }

class ShellRuns : public ::testing::TestWithParam<ShellRun> {};

TEST_P(ShellRuns, FailAsTheFindingSays)
{
    TempFolder folder;
    writeScripts(folder);
    const ToolResult result = runTool({"/bin/sh", "-c", replaceAll(GetParam().command, "@DIR@", folder.path())});
    EXPECT_EQ(GetParam().status, result.exitCode) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    AsTheDaemonRunsThem, ShellRuns,
    ::testing::Values(ShellRun{"shutdown_script_the_shell_refuses",
                               "if [ -x /bin/true ] then /bin/true; fi; /bin/true", 2},
                      ShellRun{"here_string_is_not_the_shells", "/bin/true <<< mains &", 2},
                      ShellRun{"array_is_not_the_shells", "a=(1 2) /bin/true &", 2},
                      // /bin/false's status is lost: it runs in the background, and "> out" succeeds.
                      ShellRun{"bash_ampersand_greater", "/bin/false &> @DIR@/out", 0},
                      ShellRun{"script_whose_hash_bang_ends_in_cr", "@DIR@/crlf.sh", 127},
                      ShellRun{"script_whose_interpreter_is_missing", "@DIR@/nointerp.sh", 127},
                      ShellRun{"script_the_shell_refuses", "@DIR@/bad.sh", 2},
                      ShellRun{"script_read_by_sh_is_judged_by_sh", "sh @DIR@/array.sh", 2},
                      ShellRun{"bash_script_is_judged_by_bash", "@DIR@/array.sh", 0},
                      ShellRun{"script_without_its_execute_bit", "@DIR@/noexec.sh", 126},
                      ShellRun{"script_through_env_the_shell_refuses", "@DIR@/envbad.sh", 2},
                      ShellRun{"shutdown_script_not_found", "@DIR@/no-script", 127},
                      // Each wrapper that the check takes to pass its command's 126 or 127 on, and a list, which
                      // does not.
                      ShellRun{"status_through_timeout", "timeout 30 @DIR@/no-script", 127},
                      ShellRun{"status_through_nohup", "nohup @DIR@/noexec.sh", 126},
                      ShellRun{"status_through_nice", "nice @DIR@/no-script", 127},
                      ShellRun{"status_through_env", "env A=1 @DIR@/no-script", 127},
                      ShellRun{"status_through_setsid", "setsid @DIR@/no-script", 127},
                      ShellRun{"status_through_stdbuf", "stdbuf -o0 @DIR@/no-script", 127},
                      ShellRun{"status_through_ionice", "ionice -c 3 @DIR@/no-script", 127},
                      ShellRun{"status_through_exec", "exec @DIR@/no-script", 127},
                      ShellRun{"status_through_command", "command @DIR@/no-script", 127},
                      ShellRun{"status_through_chrt", "chrt -o 0 @DIR@/noexec.sh", 126},
                      ShellRun{"shutdown_script_list_ends_in_a_good_status", "@DIR@/no-script; /bin/true", 0},
                      ShellRun{"script_through_env_is_judged_by_its_shell", "@DIR@/env-bad.sh", 2},
                      ShellRun{"file_handed_to_bash_with_options", "/bin/bash -e @DIR@/bad.sh", 2},
                      ShellRun{"option_that_dash_refuses", "sh -o pipefail @DIR@/good.sh", 2}),
    [](const ::testing::TestParamInfo<ShellRun>& info) { return std::string(info.param.name); });

// The check and the daemon's syntax probe on one ShutDownScript: the check says that the shell refuses the
// line or the script it starts exactly when the probe, run as the daemon's shell runs it, says so. Each
// form that the probe asks about, and the ones it leaves to the run.
struct ProbeCase {
    const char* name;
    const char* script;  // the value of ShutDownScript; @DIR@ the test's folder
    bool refused;
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class CheckAgreesWithTheProbe : public ::testing::TestWithParam<ProbeCase> {
protected:
    void SetUp() override
    {
        writeScripts(Folder);
        ASSERT_EQ(0, ::chmod(Folder.path().c_str(), 0755));
    }
    TempFolder Folder;
};

TEST_P(CheckAgreesWithTheProbe, OnWhetherTheShellRefusesIt)
{
    const std::string script = replaceAll(GetParam().script, "@DIR@", Folder.path());
    const std::string file = Folder.file("config.korax");
    writeFile(file, goodWith(4, "ShutDownScript=" + script));
    const ToolResult result = runCheck(file);
    bool checkRefuses = false;
    for (const Actual& finding : findingsIn(result.err, file))
        if (finding.line == 4 && finding.severity == "error" &&
            (finding.message.find(" is refused by ") != std::string::npos ||
             finding.message.find("is not a command that the shell can read") != std::string::npos))
            checkRefuses = true;
    const std::string probe = syntaxCheckLine(syntaxQuestions(script, koraxctl::DaemonSearchPath));
    const int status = std::system((probe + " 2>/dev/null").c_str());
    const bool probeRefuses = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    EXPECT_EQ(checkRefuses, probeRefuses) << probe << "\n" << result.err;
    EXPECT_EQ(probeRefuses, GetParam().refused) << probe;
}

INSTANTIATE_TEST_SUITE_P(
    ShutDownScripts, CheckAgreesWithTheProbe,
    ::testing::Values(ProbeCase{"line_parses", "/bin/true", false},
                      ProbeCase{"line_refused", "if [ -x /bin/true ] then /bin/true; fi", true},
                      ProbeCase{"script_parses", "@DIR@/good.sh", false},
                      ProbeCase{"script_refused", "@DIR@/bad.sh", true},
                      ProbeCase{"bash_script_parses", "@DIR@/array.sh", false},
                      ProbeCase{"env_bash_parses", "@DIR@/env-good.sh", false},
                      ProbeCase{"env_bash_refused", "@DIR@/env-bad.sh", true},
                      ProbeCase{"env_split_bash_with_option_refused", "@DIR@/env-split-bad.sh", true},
                      ProbeCase{"env_options_without_split_cannot_run", "@DIR@/env-nosplit.sh", false},
                      ProbeCase{"bash_file_parses", "bash @DIR@/array.sh", false},
                      ProbeCase{"bash_file_refused", "bash @DIR@/bad.sh", true},
                      ProbeCase{"sh_with_option_refused", "sh -e @DIR@/bad.sh", true},
                      ProbeCase{"sh_refuses_bash_syntax", "sh @DIR@/array.sh", true},
                      ProbeCase{"dash_file_refused", "dash @DIR@/bad.sh", true},
                      ProbeCase{"bash_by_path_with_options_refused", "/bin/bash -eu -- @DIR@/bad.sh", true},
                      ProbeCase{"option_that_dash_refuses", "sh -o pipefail @DIR@/good.sh", true},
                      ProbeCase{"sh_c_reads_no_file", "sh -c /bin/true @DIR@/bad.sh", false},
                      ProbeCase{"other_language", "@DIR@/perl-bad", false},
                      ProbeCase{"file_handed_to_another_language", "perl @DIR@/bad.sh", false},
                      ProbeCase{"hash_bang_ending_in_cr", "@DIR@/crlf.sh", false},
                      ProbeCase{"interpreter_missing", "@DIR@/nobash.sh", false},
                      ProbeCase{"handed_shell_missing", "/no/such/bash @DIR@/bad.sh", false}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

// The attack rows, as root: the user nobody (uid 65534) plays the other user, in the test's own folder.
class CheckAttacks : public CheckTraps {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) GTEST_SKIP() << "the rows need a file of another user: chown needs root";
        CheckTraps::SetUp();
        const std::string their = Folder.file("their");
        ASSERT_EQ(0, ::mkdir(their.c_str(), 0755));
        writeFile(their + "/s", "#!/bin/sh\necho ran >> " + Folder.file("ran") + "\n", 0755);
        // Their program of a name that root's PATH also holds, for a PATH of theirs to put first.
        writeFile(their + "/logger", "#!/bin/sh\necho ran >> " + Folder.file("ran") + "\n", 0755);
        writeFile(Folder.file("rootonly"), "root's own\n", 0600);
        ASSERT_EQ(0, ::symlink(Folder.file("rootonly").c_str(), (their + "/last").c_str()));
        for (const std::string& path : {their, their + "/s", their + "/logger", their + "/last"})
            ASSERT_EQ(0, ::lchown(path.c_str(), 65534, 65534)) << path;
        writeFile(Folder.file("off-runs.sh"), "#!/bin/sh\n" + their + "/s\n", 0755);
        writeFile(Folder.file("off-cd.sh"), "#!/bin/sh\ncd " + their + " && ./s\n", 0755);
        writeFile(Folder.file("off-path.sh"), "#!/bin/sh\nPATH=" + their + ":$PATH\ns\n", 0755);
    }
    std::string expand(const std::string& text) const
    {
        return replaceAll(replaceAll(text, "@THEIR@", Folder.file("their")), "@DIR@", Folder.path());
    }
};

TEST_P(CheckAttacks, GivesExactlyItsFindings)
{
    CheckCase c = GetParam();
    c.file = expand(c.file);
    std::vector<std::string> phrases;
    for (const Expected& e : c.findings) phrases.push_back(expand(e.phrase));
    for (std::size_t i = 0; i < phrases.size(); ++i) c.findings[i].phrase = phrases[i].c_str();
    expectExactly(c);
}

// Each attack row as the daemon's shell runs it: their code runs, or root's write follows their link.
TEST_F(CheckAttacks, RowsRunAsTheFindingsSay)
{
    for (const AttackRun& run : AttackRuns) {
        if (!*run.mark) continue;
        ::unlink(Folder.file("ran").c_str());
        writeFile(Folder.file("rootonly"), "root's own\n", 0600);
        const std::string mark = expand(run.mark);
        runTool({"/bin/sh", "-c", expand(run.command)}, Folder.path());
        // The event commands go to the background: their mark comes a moment later.
        for (int waited = 0; waited < 500 && readFile(mark).find(mark == Folder.file("rootonly") ? "on battery" : "ran") == std::string::npos; ++waited)
            ::usleep(10000);
        EXPECT_NE(std::string::npos,
                  readFile(mark).find(mark == Folder.file("rootonly") ? "on battery" : "ran"))
            << run.name << ": " << expand(run.command);
    }
}

// The written files' folders, judged for root: below a folder of this user's, each row would have one
// finding more.
class CheckWrittenFolders : public CheckTraps {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) GTEST_SKIP() << "the rows' folders belong to this user, not to root";
        CheckTraps::SetUp();
    }
};

TEST_P(CheckWrittenFolders, GivesExactlyItsFindings) { expectExactly(GetParam()); }

INSTANTIATE_TEST_SUITE_P(SettingsFiles, CheckTraps, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(OtherUsersCode, CheckAttacks, ::testing::ValuesIn(AttackCases),
                         [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(WrittenFolders, CheckWrittenFolders, ::testing::ValuesIn(WrittenFolderCases),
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
    const ToolResult result = runCheck(file);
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

// Which file the daemon reads: its path is a link to the checked file, or it leads elsewhere or nowhere
// (an editor's sed -i leaves a plain file there; an administrator's own link).
struct DaemonPathCase {
    const char* name;
    const char* link;     // what the daemon's path is: "file" a link to the checked file, "copy" a plain file,
                          // "other" a link to another file, "dangling" a link to nothing, "" not there
    std::string finding;  // @DIR@ the test's folder, @READ@ the daemon's path
    int exitCode;
    bool conffile = true;  // the file checked is the one the package installs for the owner; else a draft
};

void PrintTo(const DaemonPathCase& c, std::ostream* os) { *os << c.name; }

class CheckDaemonPath : public ::testing::TestWithParam<DaemonPathCase> {};

TEST_P(CheckDaemonPath, SaysWhichFileTheDaemonReads)
{
    const DaemonPathCase& c = GetParam();
    TempFolder folder;
    const std::string file = folder.file("config.korax");
    const std::string read = std::string(c.link) == "nofolder" ? folder.file("share/read.korax") : folder.file("read.korax");
    const std::string settings = replaceAll(Good, "@DIR@", folder.path());
    writeFile(file, settings);
    writeFile(folder.file("other.korax"), settings);
    const std::string link = c.link;
    const std::string target = link == "file" ? file : link == "other" ? "other.korax" : folder.file("gone.korax");
    if (link == "copy") writeFile(read, settings);
    if (!link.empty() && link != "copy" && link != "nofolder") {
        ASSERT_EQ(0, ::symlink(target.c_str(), read.c_str()));
    }
    const ToolResult result =
        runTool({KORAXCTL, "check", "--quiet", file}, "",
                {"KORAXCTL_DAEMON_SETTINGS=" + read,
                 "KORAXCTL_CONFFILE=" + (c.conffile ? file : folder.file("etc/koraxmonitor/config.korax"))});
    const std::string expected = replaceAll(replaceAll(c.finding, "@DIR@", folder.path()), "@READ@", read);
    const std::vector<std::string> lines = linesOf(result.err);
    EXPECT_NE(std::find(lines.begin(), lines.end(), file + ": " + expected), lines.end()) << result.err;
    // The other findings are those of the folders around, the same in every row.
    EXPECT_EQ(std::max(c.exitCode, runCheck(file).exitCode), result.exitCode) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Links, CheckDaemonPath,
    ::testing::Values(
        DaemonPathCase{"link_to_the_checked_file", "file", "note: the daemon reads this file, as '@READ@'", 0},
        DaemonPathCase{"package_not_installed", "nofolder",
                       "note: the daemon reads '@READ@', which is not there (No such file or directory): the package "
                       "is not installed on this host",
                       0},
        DaemonPathCase{"plain_file_left_by_an_editor", "copy",
                       "error: the daemon reads '@READ@', a file of its own, not a link to this one (an editor that "
                       "replaces a file, such as sed -i, leaves one): changes made here do not reach the daemon",
                       2},
        DaemonPathCase{"link_to_another_file", "other",
                       "error: the daemon reads '@READ@', a link to '@DIR@/other.korax', not this file: changes made "
                       "here do not reach the daemon",
                       2},
        DaemonPathCase{"link_to_nothing", "dangling",
                       "error: the daemon reads '@READ@', a link that leads nowhere (No such file or directory): it "
                       "starts with no settings, and without a TurnOffTime halts the host on its first pass",
                       2},
        DaemonPathCase{"not_there", "",
                       "error: the daemon reads '@READ@', which is not there (No such file or directory): it starts "
                       "with no settings, and without a TurnOffTime halts the host on its first pass",
                       2},
        // A draft is checked for what it says; which file the daemon reads is a note.
        DaemonPathCase{"draft_beside_the_daemons_file", "other", "note: the daemon reads '@READ@', not this file", 0,
                       false},
        DaemonPathCase{"draft_beside_a_copy", "copy", "note: the daemon reads '@READ@', not this file", 0, false},
        DaemonPathCase{"draft_on_a_host_without_the_package", "",
                       "note: the daemon reads '@READ@', which is not there (No such file or directory), not this "
                       "file",
                       0, false},
        DaemonPathCase{"draft_that_the_daemons_path_leads_to", "file",
                       "note: the daemon reads this file, as '@READ@'", 0, false}),
    [](const ::testing::TestParamInfo<DaemonPathCase>& info) { return std::string(info.param.name); });

TEST(CheckFile, UnreadableFileExitsWithThree)
{
    TempFolder folder;
    for (const std::string& path : {folder.file("missing"), folder.path()}) {
        const ToolResult result = runTool({KORAXCTL, "check", path});
        EXPECT_EQ(3, result.exitCode) << path;
        EXPECT_NE(result.err.find("cannot read " + path + ": "), std::string::npos) << result.err;
    }
}

// A settings path that leads to a FIFO, a device, a folder or a huge file: check says why the daemon reads it
// as missing, at once (a FIFO once held it, and the unit's start with it, in open).
class CheckNotASettingsFile : public ::testing::TestWithParam<NotSettings> {
protected:
    TempFolder Folder;
};

TEST_P(CheckNotASettingsFile, SaysWhyTheDaemonReadsItAsMissing)
{
    const std::string file = Folder.file("config.korax");
    std::string error;
    if (!GetParam().make(file, error)) GTEST_SKIP() << "this host cannot make it: " << error;
    const ToolResult result = runCheck(file);
    EXPECT_EQ(3, result.exitCode);
    EXPECT_EQ("koraxctl: cannot read " + file + ": " + GetParam().why + ": the daemon reads it as missing\n",
              result.err);
    EXPECT_EQ("", result.out);
    // Checked as a draft, with the daemon's path leading there: an error of its own, for the daemon's file.
    const std::string draft = Folder.file("draft.korax");
    writeFile(draft, replaceAll(Good, "@DIR@", Folder.path()));
    const ToolResult drafted = runTool({KORAXCTL, "check", "--quiet", draft}, "",
                                       {"KORAXCTL_DAEMON_SETTINGS=" + file, "KORAXCTL_CONFFILE=" + draft});
    EXPECT_NE(drafted.err.find(draft + ": error: the daemon reads '" + file + "', and " + GetParam().why +
                               ": it reads it as missing, starts with no settings"),
              std::string::npos)
        << drafted.err;
    EXPECT_EQ(2, drafted.exitCode);
}

INSTANTIATE_TEST_SUITE_P(Paths, CheckNotASettingsFile, ::testing::ValuesIn(notSettingsFiles()),
                         [](const ::testing::TestParamInfo<NotSettings>& info) {
                             return std::string(info.param.name);
                         });

// Every command that reads a settings file does so by the daemon's rule: at once, and says why it read none.
struct ReadingCommand {
    const char* name;
    std::vector<std::string> args;  // @FILE@ the settings, @LOG@ a log of one outage
    int exitCode;
    const char* said;  // on standard output or error; @WHY@ the reader's words for what the path leads to
};

void PrintTo(const ReadingCommand& c, std::ostream* os) { *os << c.name; }

class CommandsReadingSettings : public ::testing::TestWithParam<ReadingCommand> {};

TEST_P(CommandsReadingSettings, NeverWaitOnAFifo)
{
    TempFolder folder;
    const std::string fifo = folder.file("config.korax");
    std::string error;
    ASSERT_TRUE(notSettingsFiles().front().make(fifo, error)) << error;
    writeFile(folder.file("korax.log"),
              "10:00:00 2026-01-05 PRI_POW SEC_POW \n10:00:05 2026-01-05 SEC_POW \n"
              "10:01:05 2026-01-05 PRI_POW SEC_POW \n");
    std::vector<std::string> argv = {KORAXCTL};
    for (const std::string& arg : GetParam().args)
        argv.push_back(replaceAll(replaceAll(arg, "@FILE@", fifo), "@LOG@", folder.file("korax.log")));
    const ToolResult result = runTool(argv, folder.path(), {"TZ=UTC"});
    EXPECT_EQ(GetParam().exitCode, result.exitCode) << result.out << result.err;
    const std::string said =
        replaceAll(replaceAll(GetParam().said, "@FILE@", fifo), "@WHY@", notSettingsFiles().front().why);
    EXPECT_NE((result.out + result.err).find(said), std::string::npos) << said << "\nin:\n" << result.out << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Fifo, CommandsReadingSettings,
    ::testing::Values(
        ReadingCommand{"check", {"check", "@FILE@"}, 3, "cannot read @FILE@: @WHY@: the daemon reads it as missing"},
        ReadingCommand{"check_missing_keys",
                       {"check", "--missing-keys", "@FILE@"},
                       3,
                       "cannot read @FILE@: @WHY@: the daemon reads it as missing"},
        ReadingCommand{"simulate",
                       {"simulate", "@FILE@", "0:0x03"},
                       0,
                       "cannot read @FILE@ (@WHY@): the daemon would run with no settings at all"},
        ReadingCommand{"history", {"history", "--settings", "@FILE@", "@LOG@"}, 1, "no settings read (@FILE@: @WHY@)"},
        ReadingCommand{"replay",
                       {"simulate", "--replay", "--settings", "@FILE@", "--current", "@FILE@", "@LOG@"},
                       3,
                       "@FILE@: @WHY@"}),
    [](const ::testing::TestParamInfo<ReadingCommand>& info) { return std::string(info.param.name); });

// check --missing-keys: a line for each safety key that the file lacks, in the words of the check, for
// the package's maintainer script; nothing else of the file.
struct MissingKeysCase {
    const char* name;
    std::string file;
    std::vector<std::string> lines;
    int exitCode;
};

void PrintTo(const MissingKeysCase& c, std::ostream* os) { *os << c.name; }

class CheckMissingKeys : public ::testing::TestWithParam<MissingKeysCase> {};

TEST_P(CheckMissingKeys, ListsEachSafetyKeyThatTheFileLacks)
{
    TempFolder folder;
    const std::string file = folder.file("config.korax");
    writeFile(file, replaceAll(GetParam().file, "@DIR@", folder.path()));
    const ToolResult result = runTool({KORAXCTL, "check", "--missing-keys", file});
    EXPECT_EQ(GetParam().lines, linesOf(result.out));
    EXPECT_EQ("", result.err);
    EXPECT_EQ(GetParam().exitCode, result.exitCode);
}

INSTANTIATE_TEST_SUITE_P(
    SafetyKeys, CheckMissingKeys,
    ::testing::Values(MissingKeysCase{"none_missing", Good, {}, 0},
                      MissingKeysCase{
                          "from_before_the_safety_keys", Old, {NoLowBattery, NoMainsSteady, NoGraceTime, NoRestart}, 1},
                      MissingKeysCase{"one_missing", goodWith(11, ""), {NoRestart}, 1},
                      // An empty value is the owner's choice, not a key that the file lacks.
                      MissingKeysCase{"given_empty", goodWith(8, "LowBatteryTurnOffTime="), {}, 0},
                      MissingKeysCase{"key_with_a_blank", goodWith(9, "MainsSteadyTime =60"), {NoMainsSteady}, 1},
                      MissingKeysCase{"lost_in_an_open_quote",
                                      goodWith(7, "BAT_LOW=\"/bin/true low"),
                                      {NoLowBattery, NoMainsSteady, NoGraceTime, NoRestart},
                                      1},
                      MissingKeysCase{"empty_file", "", {NoLowBattery, NoMainsSteady, NoGraceTime, NoRestart}, 1}),
    [](const ::testing::TestParamInfo<MissingKeysCase>& info) { return std::string(info.param.name); });

// Where dpkg kept the edited file and put the packaged one beside it, each warning says where it is.
TEST(CheckSafetyKeys, PointToThePackagedSettingsBesideTheFile)
{
    TempFolder folder;
    const std::string file = folder.file("config.korax");
    writeFile(file, replaceAll(goodWith(8, ""), "@DIR@", folder.path()));
    const ToolResult alone = runCheck(file);
    EXPECT_NE(alone.err.find(file + ": warning: " + NoLowBattery + "\n"), std::string::npos) << alone.err;
    writeFile(file + ".dpkg-dist", "Sleep=5\nTurnOffTime=300\nLowBatteryTurnOffTime=0\n");
    const ToolResult beside = runCheck(file);
    EXPECT_NE(beside.err.find(file + ": warning: " + NoLowBattery + " (the packaged settings are in " + file +
                              ".dpkg-dist)\n"),
              std::string::npos)
        << beside.err;
    EXPECT_EQ(alone.exitCode, beside.exitCode);
    EXPECT_EQ(1, beside.exitCode);
}

// The packaged settings lack none.
TEST(CheckSafetyKeys, ThePackagedSettingsLackNone)
{
    TempFolder folder;
    writeFile(folder.file("config.korax"), readFile(KORAX_SOURCE_DIR "/packaging/config.korax"));
    const ToolResult result = runTool({KORAXCTL, "check", "--missing-keys", folder.file("config.korax")});
    EXPECT_EQ("", result.out);
    EXPECT_EQ(0, result.exitCode);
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

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandHelp,
    ::testing::Values(std::vector<std::string>{"check", "--help"}, std::vector<std::string>{"check", "FILE", "-h"},
                      std::vector<std::string>{"status", "--help"}, std::vector<std::string>{"simulate", "--help"},
                      std::vector<std::string>{"history", "--help"}, std::vector<std::string>{"--help"}));

// koraxctl --help gives each command one line that says what it does.
TEST(CommandHelp, ListsEachCommandOnOneLine)
{
    const ToolResult result = runTool({KORAXCTL, "--help"});
    for (const char* command : {"check", "status", "simulate", "history"}) {
        const std::regex line(std::string("(^|\n)  ") + command + " [^\n]*  [a-z][^\n]+\n");
        EXPECT_TRUE(std::regex_search(result.out, line)) << command << " in\n" << result.out;
    }
}

}  // namespace
