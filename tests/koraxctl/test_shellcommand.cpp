// SPDX-License-Identifier: MIT
// The split of a command line as POSIX sh reads it: the simple commands and their words, the folder that a
// cd leaves, the parts that an appended " &" leaves in the foreground, and the syntax errors, for lines
// that the daemon's shell would read.
#include <gtest/gtest.h>

#include <random>

#include "shellcommand.h"

namespace {

// One row of the table: the line to split, then what the split must give. foreground is compared
// only when error is empty. substitutions holds the inner texts of $( ) and backquotes, and
// unjudged holds the splitter's reasons for not following a part. Both default to empty, so most
// rows leave them out.
struct SplitCase {
    const char* name;
    std::string line;
    std::vector<std::string> commands;  // each "[folder] word|word", a word as <why> when its value is unknown
    // The parts of the line that an appended " &" leaves in the foreground, each as its text in
    // the line, e.g. "a; b x && c; d" keeps "a" and "b x && c".
    std::vector<std::string> foreground;
    std::string error;
    std::vector<std::string> substitutions = {};
    std::vector<std::string> unjudged = {};
};

// Lets gtest show a failing case by its name rather than dumping the struct's bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

// Renders a command in the table's form. "[folder] " comes first only when a cd before it set a
// folder, then the words are joined by "|", with an unknown word shown as its reason in angle
// brackets. For example, the third command of "cd /x; cd $D; ./y" renders as "./y", because a cd
// to a variable leaves no folder.
std::string described(const koraxctl::SimpleCommand& command)
{
    std::string text = command.folder.empty() ? "" : "[" + command.folder + "] ";
    for (std::size_t i = 0; i < command.words.size(); ++i) {
        const koraxctl::ShellWord& word = command.words[i];
        // The first word gets no separator, so a one-word command renders as just that word, e.g.
        // "a".
        text += (i ? "|" : "") + (word.unknown.empty() ? word.value : "<" + word.unknown + ">");
    }
    return text;
}

// A row with a syntax error still lists the commands read before the error, e.g. "a &&" gives "a"
// and "{ a; b }" gives "a" and "b|}". Its foreground is left empty because the test does not
// compare it there.
const std::vector<SplitCase> Cases = {
    {"quotes_and_backslashes", R"(a 'b c' "d e" f\ g "h\"i" 'j\k')", {R"(a|b c|d e|f g|h"i|j\k)"}, {}, ""},
    {"assignments_and_redirections_are_no_words", "A=1 B='x y' prog x 2>/dev/null >out <in", {"prog|x"}, {}, ""},
    {"every_operator_ends_a_command", "a; b && c || d | e & f\ng", {"a", "b", "c", "d", "e", "f", "g"}, {"a"}, ""},
    {"only_the_parts_before_a_semicolon_are_left_in_the_foreground",
     "a; b x && c; d",
     {"a", "b|x", "c", "d"},
     {"a", "b x && c"},
     ""},
    {"a_group_is_one_part", "{ a; b; }; c", {"a", "b", "c"}, {"{ a; b; }"}, ""},
    {"braces_around_the_whole_list", "{ a; b; }", {"a", "b"}, {}, ""},
    {"cd_sets_the_folder_of_what_follows",
     "cd /opt && ./x; cd sub/.; ./y",
     {"cd|/opt", "[/opt] ./x", "[/opt] cd|sub/.", "[/opt/sub] ./y"},
     {"cd /opt && ./x"},
     ""},
    {"a_subshell_keeps_its_cd", "( cd /x && ./y ); ./z", {"cd|/x", "[/x] ./y", "./z"}, {"( cd /x && ./y )"}, ""},
    {"cd_in_a_pipeline_or_the_background_changes_nothing",
     "cd /x | a; cd /y & b",
     {"cd|/x", "a", "cd|/y", "b"},
     {"cd /x | a"},
     ""},
    {"cd_to_a_variable_leaves_no_folder", "cd /x; cd $D; ./y", {"cd|/x", "[/x] cd|<a variable>", "./y"}, {}, ""},
    {"expansions_are_unknown",
     R"(echo $A ${B} "$1" $(a; b) `c` $((1+2)) x$ '$D')",
     {"echo|<a variable>|<a variable>|<a variable>|<the output of a command>|<the output of a command>|<an "
      "arithmetic expansion>|x$|$D"},
     {},
     "",
     {"a; b", "c"}},
    {"patterns_and_home", "a* [b] c[ ~/x '*'", {"<a pattern>|<a pattern>|c[|<a home folder ('~')>|*"}, {}, ""},
    {"if_and_loops",
     "if a; then b; else c; fi; for x in 1 2; do d; done; while e; do f; done",
     {"a", "b", "c", "d", "e", "f"},
     {"if a; then b; else c; fi", "for x in 1 2; do d; done"},
     ""},
    {"assignment_alone_holds_nobody_up", "x=$(a); b", {"b"}, {}, "", {"a"}},
    {"comment", "a # b; c", {"a"}, {}, ""},
    {"line_continuation", "a\\\nb c", {"ab|c"}, {}, ""},
    {"here_document_is_not_followed", "cat <<EOF\nrm x\nEOF", {"cat"}, {}, "", {}, {"a here-document"}},
    {"case_is_not_followed", "case x in a) b;; esac", {}, {}, "", {}, {"a 'case'"}},
    {"function_is_not_followed", "f() { a; }", {}, {}, "", {}, {"a function definition"}},
    // The shell's syntax errors.
    {"unclosed_single_quote", "a 'b", {}, {}, "a quote that is never closed"},
    {"unclosed_double_quote", "a \"b", {}, {}, "a quote that is never closed"},
    {"unclosed_backquote", "a `b", {}, {}, "a '`' that is never closed"},
    {"unclosed_substitution", "a $(b", {}, {}, "a '$(' that is never closed"},
    {"unclosed_parenthesis", "( a", {"a"}, {}, "a '(' that is never closed"},
    {"unclosed_brace", "{ a; b }", {"a", "b|}"}, {}, "a '{' that is never closed"},
    {"closing_parenthesis_alone", "a )", {"a"}, {}, "a ')' that closes nothing"},
    {"closing_brace_alone", "a; }", {"a"}, {}, "a '}' that closes nothing"},
    {"operator_first", "; a", {}, {}, "';' with no command before it"},
    {"operator_last", "a &&", {"a"}, {}, "'&&' with no command after it"},
    {"two_operators", "a && || b", {"a"}, {}, "'||' with no command before it"},
    {"double_semicolon", "a ;; b", {}, {}, "';;' outside a 'case'"},
    {"redirection_without_a_file", "a >", {}, {}, "a redirection '>' with no file after it"},
    // As dash reads them, which the test against dash found.
    {"reserved_word_after_a_redirection_is_a_word", "> f done", {"done"}, {}, ""},
    {"reserved_word_after_an_assignment_is_a_word", "x=1 if", {"if"}, {}, ""},
    {"redirection_alone_after_and", "a && > f", {"a"}, {}, ""},
    {"cd_with_double_dash", "cd -- /srv && ./x", {"cd|--|/srv", "[/srv] ./x"}, {}, ""},
    {"assignment_alone_after_or", "a || x=1", {"a"}, {}, ""},
};

class ShellSplit : public ::testing::TestWithParam<SplitCase> {};

// Splits the line once and compares its error, rendered commands, substitution texts and unjudged
// reasons with the row; the foreground is checked only for rows that expect no error.
TEST_P(ShellSplit, ReadsTheLineAsTheShellDoes)
{
    const SplitCase& c = GetParam();
    const koraxctl::ShellLine line = koraxctl::splitShellLine(c.line);
    std::vector<std::string> commands, substitutions;
    for (const koraxctl::SimpleCommand& command : line.commands) commands.push_back(described(command));
    for (const koraxctl::Substitution& substitution : line.substitutions) substitutions.push_back(substitution.text);
    EXPECT_EQ(c.error, line.error);
    EXPECT_EQ(c.commands, commands);
    if (c.error.empty()) {
        EXPECT_EQ(c.foreground, line.foreground);
    }
    EXPECT_EQ(c.substitutions, substitutions);
    EXPECT_EQ(c.unjudged, line.unjudged);
}

// The row's name becomes the test's name, so each name has to be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lines, ShellSplit, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// Lines made of the shell's special bytes in any order: each ends in a result, an error or none, and
// every command text lies within the line.
TEST(ShellSplitRobustness, AnyLineEndsInAResult)
{
    // Letters, space, tab, newline and the bytes the shell treats specially, with "2" so that
    // descriptor redirections such as "2>" can form.
    const std::string alphabet = "ab /;&|()<>{}'\"\\$`#*~=\n\t2";
    // A fixed seed gives the same 20,000 lines on every run, so a failing line comes back each
    // time.
    std::mt19937 random(18);
    for (int round = 0; round < 20000; ++round) {
        std::string line;
        // Lengths run from 0 to 23, so the empty line is among the inputs.
        const std::size_t length = random() % 24;
        for (std::size_t i = 0; i < length; ++i) line += alphabet[random() % alphabet.size()];
        const koraxctl::ShellLine split = koraxctl::splitShellLine(line);
        for (const koraxctl::SimpleCommand& command : split.commands) {
            // Every command the split yields has at least one word; the check holds whether the
            // line parsed or ended in an error.
            ASSERT_FALSE(command.words.empty()) << line;
            // A command's text is a piece of the line, so it can never be longer than the line.
            ASSERT_LE(command.text.size(), line.size()) << line;
        }
    }
}

}  // namespace
