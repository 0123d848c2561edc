// SPDX-License-Identifier: MIT
#include "shellcommand.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace koraxctl {

namespace {

// One token: a word or an operator, with where it stands in the line.
struct Token {
    bool isWord;
    ShellWord word;  // for a word
    std::string op;  // for an operator: ; & && || | ( ) <newline> or a redirection
    std::size_t begin, end;
};

// Every operator that begins with "<" or ">" counts, "<&" and ">&" as well; "<<" and "<<-" never
// reach the parser, because the lexer stops at them.
bool isRedirection(const std::string& op) { return !op.empty() && (op[0] == '<' || op[0] == '>'); }

// Strips spaces, tabs and line feeds from both ends; text that is blank throughout gives "".
std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\n") - first + 1);
}

// Where the ")" that closes a "(" lies, for at just after the "(": quotes, backslashes and nested parentheses
// are stepped over; npos when there is none.
std::size_t closingParenthesis(const std::string& line, std::size_t at)
{
    // Depth starts at 1 because the caller is already past the opening "(". For "$((1+2))" the
    // call starts at the second "(", the depth goes to 2, and the ")" at offset 7 is returned.
    int depth = 1;
    for (std::size_t i = at; i < line.size(); ++i) {
        const char ch = line[i];
        // A backslash outside quotes escapes the next character, so "\)" never closes.
        if (ch == '\\') {
            ++i;
        } else if (ch == '\'') {
            // A single quote runs to the next single quote with no escapes; with none, npos goes
            // straight back to the caller.
            i = line.find('\'', i + 1);
            if (i == std::string::npos) return i;
        } else if (ch == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i)
                if (line[i] == '\\') ++i;
            if (i >= line.size()) return std::string::npos;
        } else if (ch == '(') {
            ++depth;
        } else if (ch == ')' && --depth == 0) {
            return i;
        }
    }
    return std::string::npos;
}

// Splits a line into tokens as the shell's reader does.
class Lexer {
public:
    Lexer(const std::string& line, ShellLine& result) : Line(line), Result(result) {}

    // The next token into token; false at the end of the line or when a fault stops the reading
    // (Result.error, Result.unclosedQuote).
    bool next(Token& token)
    {
        // Stops as soon as any step has set Result.error, so a fault ends the reading without
        // another token.
        while (At < Line.size() && Result.error.empty()) {
            const char ch = Line[At];
            if (ch == ' ' || ch == '\t') {
                ++At;
            } else if (ch == '\\' && At + 1 < Line.size() && Line[At + 1] == '\n') {
                // A backslash before a line feed joins the two lines and gives no token.
                At += 2;
            } else if (ch == '#') {
                // A "#" reached here starts a word, since wordAt keeps one inside a word ("a#b"),
                // so the rest of the line up to the line feed is a comment.
                Result.commentHash = true;
                while (At < Line.size() && Line[At] != '\n') ++At;
            } else if (std::strchr("\n;&|()<>", ch)) {
                token = operatorAt(At);
                // A here-document ends the split without an error, so the parser sees only the
                // commands before it.
                if (token.op == "<<" || token.op == "<<-") {
                    // The lines after it are the document, not commands.
                    Result.unjudged.push_back("a here-document");
                    At = Line.size();
                    return false;
                }
                return Result.error.empty();
            } else {
                token = wordAt(At);
                // A number right before a redirection names the file descriptor: 2>/dev/null.
                const std::string& text = token.word.text;
                // The digits are dropped and the loop goes on to the redirection. For
                // "2>/dev/null" the parser gets only ">" and "/dev/null".
                if (At < Line.size() && (Line[At] == '<' || Line[At] == '>') &&
                    std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(c); }))
                    continue;
                return Result.error.empty();
            }
        }
        return false;
    }

private:
    Token operatorAt(std::size_t& i)
    {
        // The list is tried in order and the first match wins, so "<<-" has to come before "<<". A
        // character that matches none stays a one-character operator.
        static const char* const operators[] = {"&&", "||", ";;", "<<-", "<<", ">>", "<&", ">&", "<>", ">|"};
        Token token{false, {}, std::string(1, Line[i]), i, i + 1};
        for (const char* op : operators)
            if (Line.compare(i, std::strlen(op), op) == 0) {
                token.op = op;
                break;
            }
        if (token.op == ";;") Result.error = "';;' outside a 'case'";
        // "&>" is still read as "&" and then ">"; it is only flagged here.
        if (token.op == "&" && i + 1 < Line.size() && Line[i + 1] == '>') Result.ampersandGreater = true;
        token.end = i + token.op.size();
        i = token.end;
        return token;
    }

    void markUnknown(ShellWord& word, const char* why)
    {
        // The first reason stays, so "$a*" is reported as a variable.
        if (word.unknown.empty()) word.unknown = why;
    }

    // A "$" expansion at i, inside double quotes or not; i ends after it.
    void expansion(std::size_t& i, ShellWord& word)
    {
        const std::size_t start = i;
        // '\0' stands for the end of the line, so a "$" at the very end falls through to the
        // literal case.
        const char next = i + 1 < Line.size() ? Line[i + 1] : '\0';
        if (next == '(') {
            const bool arithmetic = i + 2 < Line.size() && Line[i + 2] == '(';
            // This is called from just past "$(". For "$((" that position is the second "(", which
            // raises the depth by one, so one closing parenthesis finds the matching "))".
            const std::size_t close = closingParenthesis(Line, i + 2);
            if (close == std::string::npos) {
                Result.error = "a '$(' that is never closed";
                i = Line.size();
                return;
            }
            if (arithmetic) {
                markUnknown(word, "an arithmetic expansion");
            } else {
                markUnknown(word, "the output of a command");
                // An arithmetic expansion runs no command and is not listed. A command
                // substitution keeps its inner text, with the folder that the parser last handed
                // to the lexer.
                Result.substitutions.push_back({Line.substr(i + 2, close - i - 2), Folder, NoFolder});
            }
            i = close + 1;
        } else if (next == '{') {
            // The expansion ends at the first "}" after "${".
            const std::size_t close = Line.find('}', i + 2);
            if (close == std::string::npos) {
                Result.error = "a '${' that is never closed";
                i = Line.size();
                return;
            }
            markUnknown(word, "a variable");
            i = close + 1;
        } else if (std::isalpha(static_cast<unsigned char>(next)) || next == '_') {
            i += 2;
            while (i < Line.size() && (std::isalnum(static_cast<unsigned char>(Line[i])) || Line[i] == '_')) ++i;
            markUnknown(word, "a variable");
        } else if (next != '\0' && (std::isdigit(static_cast<unsigned char>(next)) || std::strchr("@*#?-$!", next))) {
            i += 2;
            markUnknown(word, "a variable");
        } else {
            // Any other "$", as in "$%" or "$ ", stays a literal dollar in the value.
            word.value += '$';
            ++i;
        }
        // An expansion adds its raw form to text but nothing to value; unknown says why the value
        // is incomplete.
        word.text += Line.substr(start, i - start);
    }

    // A command in backquotes at i; i ends after it. Inside, a backslash quotes only '$', '`' and a backslash (and
    // '"' within double quotes), and the shell takes it away before it reads the command: an escaped
    // backquote there opens a command of the command.
    void backquoted(std::size_t& i, ShellWord& word, bool inDoubleQuotes = false)
    {
        std::size_t close = i + 1;
        while (close < Line.size() && Line[close] != '`') close += Line[close] == '\\' ? 2 : 1;
        if (close >= Line.size()) {
            Result.error = "a '`' that is never closed";
            Result.unclosedQuote = true;
            i = Line.size();
            return;
        }
        markUnknown(word, "the output of a command");
        std::string command;
        for (std::size_t at = i + 1; at < close; ++at) {
            // Removes the backslashes that quote inside backquotes. For `echo \`date\`` the
            // substitution becomes "echo `date`", a nested command.
            const bool quoting = Line[at] == '\\' && at + 1 < close &&
                                 (std::strchr("$`\\", Line[at + 1]) || (inDoubleQuotes && Line[at + 1] == '"'));
            if (quoting) ++at;
            command += Line[at];
        }
        Result.substitutions.push_back({command, Folder, NoFolder});
        word.text += Line.substr(i, close + 1 - i);
        i = close + 1;
    }

    Token wordAt(std::size_t& i)
    {
        Token token{true, {}, "", i, i};
        ShellWord& word = token.word;
        // Set once a "[" has been seen, so that only a later "]" marks the word as a pattern.
        bool bracket = false;
        while (i < Line.size() && Result.error.empty()) {
            const char ch = Line[i];
            // Unquoted blanks and operator characters end a word; quotes and expansions run on
            // inside it.
            if (std::strchr(" \t\n;&|()<>", ch)) break;
            if (ch == '\\') {
                // A backslash and line feed are kept in text but add nothing to value. A backslash
                // at the end of the line adds only itself to text, and i passes the end.
                if (i + 1 < Line.size() && Line[i + 1] != '\n') word.value += Line[i + 1];
                word.text += Line.substr(i, 2);
                i += 2;
            } else if (ch == '\'') {
                const std::size_t close = Line.find('\'', i + 1);
                if (close == std::string::npos) {
                    Result.unclosedQuote = true;
                    Result.error = "a quote that is never closed";
                    i = Line.size();
                    break;
                }
                word.value += Line.substr(i + 1, close - i - 1);
                word.text += Line.substr(i, close + 1 - i);
                i = close + 1;
            } else if (ch == '"') {
                doubleQuoted(i, word);
            } else if (ch == '$') {
                expansion(i, word);
            } else if (ch == '`') {
                backquoted(i, word);
            } else {
                if (ch == '*' || ch == '?' || (ch == ']' && bracket)) markUnknown(word, "a pattern");
                if (ch == '[') bracket = true;
                // "~" is unknown only as the first character written, since only there does the
                // shell expand it.
                if (ch == '~' && word.text.empty()) markUnknown(word, "a home folder ('~')");
                word.value += ch;
                word.text += ch;
                ++i;
            }
        }
        token.end = i;
        return token;
    }

    void doubleQuoted(std::size_t& i, ShellWord& word)
    {
        const std::size_t start = i++;
        while (i < Line.size() && Line[i] != '"' && Result.error.empty()) {
            const char ch = Line[i];
            // Inside double quotes a backslash quotes only $, `, ", a backslash or a line feed.
            // Before anything else it falls to the last branch and stays in the value.
            if (ch == '\\' && i + 1 < Line.size() && std::strchr("$`\"\\\n", Line[i + 1])) {
                if (Line[i + 1] != '\n') word.value += Line[i + 1];
                i += 2;
            } else if (ch == '$') {
                std::string text;
                std::swap(text, word.text);
                expansion(i, word);
                word.text = text;
            } else if (ch == '`') {
                std::string text;
                std::swap(text, word.text);
                backquoted(i, word, true);
                word.text = text;
            } else {
                word.value += ch;
                ++i;
            }
        }
        // The loop left because the line ran out, not because it reached a closing quote. An
        // earlier error from an inner expansion is kept.
        if (i >= Line.size()) {
            if (Result.error.empty()) Result.error = "a quote that is never closed";
            Result.unclosedQuote = true;
            i = Line.size();
            return;
        }
        ++i;
        word.text += Line.substr(start, i - start);
    }

public:
    // The folder that substitutions found from now on run in.
    std::string Folder;
    // Stays true until a cd is seen. The parser copies its own folder state here after each
    // command.
    bool NoFolder = true;

private:
    const std::string& Line;
    ShellLine& Result;
    std::size_t At = 0;
};

// Builtins that end at once, whose part in the foreground holds nobody up.
bool isQuickBuiltin(const std::string& program)
{
    // A top-level part made only of these builtins, with a literal name, is never listed in
    // foreground.
    static const char* const quick[] = {"cd",    ":",     "true",  "false", "export", "readonly", "set",
                                        "unset", "umask", "shift", "local", "alias",  "ulimit",   "trap"};
    return std::find_if(std::begin(quick), std::end(quick), [&](const char* q) { return program == q; }) !=
           std::end(quick);
}

// Reads the tokens into simple commands, groups and the parts of the top-level list.
class Parser {
public:
    Parser(const std::string& line, ShellLine& result, Lexer& lexer) : Line(line), Result(result), Lex(lexer) {}

    void parse()
    {
        Token token;
        while (!Stopped && Result.error.empty() && Lex.next(token)) {
            // Marks where the current top-level part begins; it is reset after each ";", "&" or
            // line feed outside any group.
            if (PartStart == std::string::npos) PartStart = token.begin;
            if (ExpectFile) {
                if (!token.isWord) Result.error = "a redirection '" + LastRedirection + "' with no file after it";
                // ">", ">>", ">|" and "<>" write. ">&" duplicates a descriptor (">&2"), and "<&"
                // is counted neither as a read nor as a write.
                if (token.isWord && ((LastRedirection[0] == '>' && LastRedirection != ">&") || LastRedirection == "<>"))
                    Result.writes.push_back({LastRedirection, token.word, Folder, NoFolder});
                else if (token.isWord && LastRedirection == "<")
                    Result.reads.push_back({LastRedirection, token.word, Folder, NoFolder});
                // The file word extends the command's text, so the message shows the redirection
                // with it.
                CommandEnd = token.end;
                ExpectFile = false;
            } else if (token.isWord) {
                word(token);
            } else if (isRedirection(token.op)) {
                if (CommandStart == std::string::npos) CommandStart = token.begin;
                ExpectFile = Redirected = true;
                // A redirection alone is a command: "a && > f" empties f.
                NeedCommand = false;
                LastRedirection = token.op;
            } else {
                op(token);
            }
        }
        // After an error or an unjudged construct, the lists hold only what was read before it.
        if (!Result.error.empty() || Stopped) return;
        if (ExpectFile) {
            Result.error = "a redirection '" + LastRedirection + "' with no file after it";
            return;
        }
        // Flushes the last command, which no operator ended.
        finishCommand("");
        // A line that ends in "&&", "||" or "|", such as "a &&", lacks its command.
        if (NeedCommand) Result.error = "'" + LastOp + "' with no command after it";
        if (Result.error.empty() && !Frames.empty())
            Result.error = std::string("a '") + Frames.back().opener + "' that is never closed";
        // For "a; b" this is "b". For "a;" it is "", because the ";" reset PartStart and no token
        // came after it.
        Result.lastPart = PartStart == std::string::npos ? "" : trimmed(Line.substr(PartStart));
    }

private:
    struct Frame {
        const char* opener;  // "(", "{", "if", "while", "for"
        // The folder at the opener, which a ")" restores because a subshell's cd does not outlast
        // it.
        std::string folder;
        bool noFolder;
    };

    // Words read inside a for header are not commands, so they cannot start one.
    bool atCommandStart() const { return Words.empty() && !SkipForHeader; }

    void word(const Token& token)
    {
        const std::string& text = token.word.text;
        // After an assignment or a redirection, a reserved word is a plain word: "> f done" runs "done".
        if (atCommandStart() && !Assigned && !Redirected && reserved(text)) return;
        if (SkipForHeader) {
            // "for x do ...": with no "in" list, the header ends at "do", and the body's commands follow.
            if (++ForHeaderWords == 2 && text == "do") SkipForHeader = false;
            return;
        }
        // Assignments count only before the program's name: "a=1 b" assigns and runs b, while "b
        // a=1" passes a=1 to b.
        if (Words.empty() && isAssignment(text)) {
            Result.assignments.push_back(token.word);
            Assigned = true;
            NeedCommand = false;
            if (CommandStart == std::string::npos) CommandStart = token.begin;
            CommandEnd = token.end;
            return;
        }
        if (CommandStart == std::string::npos) CommandStart = token.begin;
        CommandEnd = token.end;
        Words.push_back(token.word);
        NeedCommand = false;
    }

    // Handles a reserved word at the start of a command; false when text is none.
    bool reserved(const std::string& text)
    {
        if (text == "{" || text == "if" || text == "while" || text == "until") {
            // "until" shares the "while" frame, so "done" closes it too.
            Frames.push_back({text == "{" ? "{" : text == "if" ? "if" : "while", Folder, NoFolder});
        } else if (text == "for") {
            Frames.push_back({"for", Folder, NoFolder});
            SkipForHeader = true;
            ForHeaderWords = 0;
        } else if (text == "}" || text == "fi" || text == "done") {
            const bool matches =
                !Frames.empty() && ((text == "}" && std::strcmp(Frames.back().opener, "{") == 0) ||
                                    (text == "fi" && std::strcmp(Frames.back().opener, "if") == 0) ||
                                    (text == "done" && (std::strcmp(Frames.back().opener, "while") == 0 ||
                                                        std::strcmp(Frames.back().opener, "for") == 0)));
            if (!matches) {
                Result.error = "a '" + text + "' that closes nothing";
                return true;
            }
            Frames.pop_back();
            NeedCommand = false;
            // Closed lets an operator follow a group, as in "{ a; } && b", without the error for
            // an operator with no command before it.
            Closed = true;
        } else if (text == "then" || text == "else" || text == "elif" || text == "do" || text == "!") {
            // "!" leaves a pending need for a command as it was; the other words clear it.
            NeedCommand = text != "!" ? false : NeedCommand;
        } else if (text == "case" || text == "select" || text == "function") {
            Result.unjudged.push_back("a '" + text + "'");
            // Nothing after this is read, and parse leaves the line without an error.
            Stopped = true;
        } else {
            return false;
        }
        return true;
    }

    void op(const Token& token)
    {
        const std::string& op = token.op;
        if (op == "(") {
            // A "(" after a word, as in "f()", starts a function definition.
            if (!Words.empty()) {
                Result.unjudged.push_back("a function definition");
                Stopped = true;
                return;
            }
            Frames.push_back({"(", Folder, NoFolder});
            return;
        }
        // True when nothing has been read since the last operator.
        const bool empty = Words.empty() && !Assigned && !Redirected && !Closed;
        if (op == "\n" && empty && !SkipForHeader) {
            // A blank line feed is skipped. At the top level it also ends the part, unless an
            // operator such as "&&" still needs a command, which may then follow on the next line.
            if (Frames.empty() && !NeedCommand) PartStart = std::string::npos;
            return;
        }
        if (empty && !SkipForHeader) {
            // For example "; a" or "a && && b".
            Result.error = "'" + std::string(op == "\n" ? "line feed" : op) + "' with no command before it";
            return;
        }
        finishCommand(op);
        if (op == ")") {
            if (Frames.empty() || std::strcmp(Frames.back().opener, "(") != 0) {
                Result.error = "a ')' that closes nothing";
                return;
            }
            // A subshell's cd ends with it.
            Folder = Frames.back().folder;
            NoFolder = Frames.back().noFolder;
            Frames.pop_back();
            Closed = true;
            return;
        }
        // After these operators the next command is required; ";", "&" and a line feed leave it
        // optional.
        NeedCommand = op == "&&" || op == "||" || op == "|";
        LastOp = op;
        if (Frames.empty() && (op == ";" || op == "\n" || op == "&")) {
            // For "cd /tmp; sleep 5; x", only "sleep 5" is listed: the cd part is quick, and x is
            // the last part.
            if (op == ";" && !PartQuick)
                Result.foreground.push_back(trimmed(Line.substr(PartStart, token.begin - PartStart)));
            PartStart = std::string::npos;
            PartQuick = true;
        }
    }

    // Ends the simple command before the operator op ("" at the end of the line).
    void finishCommand(const std::string& op)
    {
        // A ";" or line feed ends a for header's "in" list.
        if (SkipForHeader && (op == ";" || op == "\n")) SkipForHeader = false;
        if (!Words.empty()) {
            Result.commands.push_back(
                {Words, trimmed(Line.substr(CommandStart, CommandEnd - CommandStart)), Folder, NoFolder});
            // A builtin whose name comes from an expansion counts as slow, because its real name
            // is not known.
            if (!isQuickBuiltin(Words.front().value) || !Words.front().unknown.empty()) PartQuick = false;
            // cd works on the commands after it, but not in a pipeline or the background, which are subshells.
            if (Words.front().text == "cd" && op != "|" && op != "&") changeFolder();
        }
        Words.clear();
        Assigned = Redirected = Closed = false;
        CommandStart = std::string::npos;
        // Substitutions in the next command get the folder that holds now.
        Lex.Folder = Folder;
        Lex.NoFolder = NoFolder;
    }

    void changeFolder()
    {
        // Starts after "cd" and skips any -L and -P options.
        std::size_t at = 1;
        while (at < Words.size() && (Words[at].value == "-L" || Words[at].value == "-P")) ++at;
        // "cd -- D" changes to D: "--" ends the options.
        if (at < Words.size() && Words[at].value == "--") ++at;
        NoFolder = false;
        // With no operand (the home folder), an unknown value, or "-" (the previous folder), the
        // folder becomes unknown. NoFolder is false even then, since a cd did run.
        if (at >= Words.size() || !Words[at].unknown.empty() || Words[at].value == "-") {
            Folder.clear();
            return;
        }
        const std::string& target = Words[at].value;
        // An absolute target replaces the folder. A relative one is joined only to a known folder,
        // so "cd /var && cd log" gives "/var/log", while after an unknown folder it stays unknown.
        if (target[0] == '/')
            Folder = normalizedPath(target);
        else if (!Folder.empty())
            Folder = normalizedPath(Folder + "/" + target);
    }

    const std::string& Line;
    ShellLine& Result;
    Lexer& Lex;
    std::vector<Frame> Frames;
    std::vector<ShellWord> Words;
    std::size_t CommandStart = std::string::npos, CommandEnd = 0, PartStart = std::string::npos;
    bool Assigned = false, Redirected = false, Closed = false;
    bool NeedCommand = false, SkipForHeader = false, Stopped = false, PartQuick = true, ExpectFile = false;
    int ForHeaderWords = 0;
    std::string LastOp, LastRedirection;
    std::string Folder;
    bool NoFolder = true;
};

}  // namespace

std::string normalizedPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    // The "<=" lets the part after the last slash be read too. Empty parts and "." are dropped,
    // and ".." at the root is dropped, so "/../a" is "/a".
    while (at <= path.size()) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, slash - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::string result;
    for (const std::string& part : parts) result += "/" + part;
    // The result always starts with "/"; an empty path gives "/".
    return result.empty() ? "/" : result;
}

bool isAssignment(const std::string& word)
{
    const std::size_t equals = word.find('=');
    // A word with no "=" or one starting with "=" is no assignment.
    if (equals == std::string::npos || equals == 0) return false;
    // The name must start with a letter or underscore and hold only letters, digits and
    // underscores, so "1a=b" and "a-b=c" are plain words. A quoted name written as "'a'=b" fails
    // too, because the text is checked as written.
    if (!std::isalpha(static_cast<unsigned char>(word[0])) && word[0] != '_') return false;
    return std::all_of(word.begin(), word.begin() + static_cast<long>(equals),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

ShellLine splitShellLine(const std::string& line)
{
    ShellLine result;
    // The lexer and the parser fill the same result. The parser pulls tokens one at a time and
    // passes the current folder back to the lexer for substitutions.
    Lexer lexer(line, result);
    Parser parser(line, result, lexer);
    parser.parse();
    return result;
}

}  // namespace koraxctl
