/*
 * Checks the bytes of a settings file against how CConfigReader reads them and how the daemon then
 * uses each value, and reports each problem as a Finding with a line, a severity and a message.
 * SettingsCheck parses the bytes once into entries in file order, a lookup table and raw lines,
 * then run calls the checks in a fixed order, each adding to one FindingList. checkEntries must
 * run before checkEventCommand, because it records in UnclosedKey the value that a quote never
 * closed. checkSettingsFile adds ownership findings, exitStatusOf turns the findings into 0, 1 or
 * 2, and showInvisible renders bytes for the messages.
 */
#include "settingscheck.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "cconfigreader.h"
#include "ownership.h"

namespace koraxctl {

const char* const DaemonSearchPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
// A NutStatusFile folder that is missing is not reported when it equals this path.
const char* const DaemonRuntimeFolder = "/run/koraxmonitor";

const std::vector<std::string>& knownKeys()
{
    // Built once, on the first call; isKnownKey matches against it exactly, so case, blanks and
    // quotes all count.
    static const std::vector<std::string> keys = {"Logfile", "Sleep",   "TurnOffTime", "ShutDownScript",
                                                  "PRI_POW", "SEC_POW", "BAT_LOW",     "NutStatusFile"};
    return keys;
}

namespace {

// The UTF-8 encoding of U+FEFF. A byte-order mark only counts at the very start of the bytes,
// where it ends up glued to the first key.
const std::string ByteOrderMark = "\xEF\xBB\xBF";
// run checks these keys in this order through checkEventCommand.
const char* const EventKeys[] = {"PRI_POW", "SEC_POW", "BAT_LOW"};

// The length of the valid UTF-8 sequence at the start of text, or 0 when it is not one.
std::size_t utf8Length(const std::string& text, std::size_t at)
{
    // Casting to unsigned char makes bytes from 0x80 up compare as 128 to 255 instead of as
    // negative values.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length;
    unsigned minimum;
    if (lead < 0x80) return 1;
    // Lead bytes 0xC0 and 0xC1 could only begin overlong two-byte forms, and bytes from 0xF5 up
    // would give code points past U+10FFFF, so these ranges leave them out.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is not valid.
    if (at + length > text.size()) return 0;
    // The mask keeps the payload bits of the lead byte: 0x1F for length 2, 0x0F for 3, 0x07 for 4.
    // For C3 A9 this gives 3, then (3 << 6) | 0x29 = 0xE9, which is at least 0x80, so the length
    // is 2.
    unsigned code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        // Every continuation byte must have the form 10xxxxxx.
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if (code < minimum || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
    return length;
}

// Blanks at either end show as <SP>, so a message makes a stray space visible.
std::string quoted(const std::string& text) { return "'" + showInvisible(text) + "'"; }

std::string trimBlanks(const std::string& text)
{
    // Only spaces and tabs count as blanks; text that is all blanks gives "".
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string withoutByteOrderMark(const std::string& key)
{
    // rfind with position 0 tests for a prefix. Only one mark is removed.
    return key.rfind(ByteOrderMark, 0) == 0 ? key.substr(ByteOrderMark.size()) : key;
}

bool isKnownKey(const std::string& key)
{
    const auto& keys = knownKeys();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    // The lengths are compared first, so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// key without the blanks and double quotes around it: in a key both are ordinary bytes.
std::string trimBlanksAndQuotes(const std::string& key)
{
    // Blanks and quotes may be mixed at either end, so ` "Sleep" ` becomes Sleep; anything in the
    // middle stays.
    const std::size_t first = key.find_first_not_of(" \t\"");
    if (first == std::string::npos) return "";
    return key.substr(first, key.find_last_not_of(" \t\"") - first + 1);
}

// The known key that key nearly is (blanks or quotes around it, another case), or "".
std::string nearKnownKey(const std::string& key)
{
    const std::string trimmed = trimBlanksAndQuotes(key);
    // A key made only of blanks and quotes trims to "", which matches no known key.
    for (const std::string& known : knownKeys())
        if (equalsIgnoringCase(trimmed, known)) return known;
    return "";
}

// A number as atof and atoi read it.
struct NumberReading {
    bool found;        // atof found a number at all
    double asDouble;   // atof
    int asInt;         // atoi
    std::string rest;  // what follows the number, blanks at the end left out
};

NumberReading readNumber(const std::string& value)
{
    NumberReading reading;
    char* end = nullptr;
    // strtod parses exactly as atof does but also reports where the number ends. Leading
    // whitespace, "nan", "inf" and hexadecimal forms are accepted. For "2.5s", asDouble is 2.5,
    // asInt is 2 and rest is "s".
    reading.asDouble = std::strtod(value.c_str(), &end);
    // When nothing converts, strtod leaves end at the start of the text.
    reading.found = end != value.c_str();
    reading.asInt = std::atoi(value.c_str());
    // rest stays "" when no number was found, so trailingText has nothing to report.
    reading.rest = reading.found ? trimBlanks(std::string(end)) : "";
    return reading;
}

std::string number(double value)
{
    char text[32];
    // %g gives at most six significant digits: 0.5 becomes "0.5", 1e20 becomes "1e+20" and
    // infinity becomes "inf". 32 bytes hold any of these.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// What the shell would make of a command line, as far as the check needs to know.
struct ShellReading {
    std::string program;             // the first word, or "" when it is not a plain word
    std::vector<std::string> words;  // the program and the plain words after it, up to an operator
    bool commentHash;                // an unquoted "#" begins a comment
    bool unclosedQuote;              // a quote that is never closed
};

// The first pass tracks quoting character by character to find an unclosed quote and a comment.
// Single quotes allow no escapes, while a backslash outside quotes or inside double quotes skips
// the next character. A "#" begins a comment only at a word start, so "echo a#b" has none but
// "echo a #b" has one.
ShellReading readShellCommand(const std::string& command)
{
    ShellReading reading{"", {}, false, false};
    char quote = 0;
    bool wordStart = true;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char ch = command[i];
        if (quote) {
            if (ch == quote)
                quote = 0;
            else if (quote == '"' && ch == '\\')
                ++i;
            continue;
        }
        if (ch == '\\') {
            // A backslash at the very end moves i past the end, and the loop stops.
            ++i;
            wordStart = false;
        } else if (ch == '\'' || ch == '"') {
            quote = ch;
            wordStart = false;
        } else if (ch == '#' && wordStart) {
            reading.commentHash = true;
            break;
        } else {
            // Whitespace and operator characters make the next character a word start; any other
            // character ends one.
            wordStart = std::isspace(static_cast<unsigned char>(ch)) || std::strchr(";&|()<>", ch) != nullptr;
        }
    }
    reading.unclosedQuote = quote != 0;

    // The words after any leading NAME=value assignments, up to an operator or a word that is quoted or
    // expanded; the first of them is the program.
    std::istringstream words(command);
    std::string word;
    while (words >> word) {
        const std::size_t equals = word.find('=');
        // A word is an assignment only before the first kept word, and only when the name before
        // "=" is non-empty, starts with a letter or underscore, and holds only letters, digits and
        // underscores. "=x" and "1A=x" are not assignments.
        const bool assignment = reading.words.empty() && equals != std::string::npos && equals > 0 &&
                                (std::isalpha(static_cast<unsigned char>(word[0])) || word[0] == '_') &&
                                std::all_of(word.begin(), word.begin() + static_cast<long>(equals), [](char c) {
                                    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                                });
        if (assignment) continue;
        const std::size_t stop = word.find_first_of(";&|()<>");
        word = word.substr(0, stop);
        // A piece that is empty or holds a quoting, expansion or glob character ends the list.
        // When this happens on the first word, program stays "".
        if (word.empty() || word.find_first_of("'\"$`\\*?[~{}") != std::string::npos) break;
        reading.words.push_back(word);
        // When the word held an operator, the part before it is kept and reading stops.
        if (stop != std::string::npos) break;
    }
    if (!reading.words.empty()) reading.program = reading.words.front();
    return reading;
}

bool isShellBuiltin(const std::string& word)
{
    // Reserved words such as if and while are listed too, so a value that starts with one counts
    // as runnable.
    static const char* const builtins[] = {
        "!",      ".",        ":",       "[",       "alias", "bg",   "break", "case",  "cd",    "command", "continue",
        "do",     "done",     "echo",    "elif",    "else",  "esac", "eval",  "exec",  "exit",  "export",  "false",
        "fg",     "fi",       "for",     "getopts", "hash",  "if",   "jobs",  "kill",  "local", "printf",  "pwd",
        "read",   "readonly", "return",  "set",     "shift", "test", "then",  "times", "trap",  "true",    "type",
        "ulimit", "umask",    "unalias", "unset",   "until", "wait", "while"};
    return std::find(std::begin(builtins), std::end(builtins), word) != std::end(builtins);
}

// Why the shell cannot run program, or "" when it can (a builtin, or a file that locateProgram finds).
std::string whyNotRunnable(const std::string& program, const std::string& searchPath)
{
    // An empty program means the first word could not be read plainly, and nothing is judged.
    if (program.empty() || isShellBuiltin(program) || !locateProgram(program, searchPath).empty()) return "";
    // judge gives "" only for an existing non-folder that this process may execute.
    const auto judge = [](const std::string& file) -> std::string {
        struct stat info;
        if (::stat(file.c_str(), &info) != 0) return "not found";
        if (S_ISDIR(info.st_mode)) return "a folder, not a program";
        if (::access(file.c_str(), X_OK) != 0) return "not executable";
        return "";
    };
    // A name with a slash is not looked up in PATH, so only that path is judged.
    if (program.find('/') != std::string::npos) {
        const std::string why = judge(program);
        return why.empty() ? "" : quoted(program) + " is " + why;
    }
    std::istringstream dirs(searchPath);
    std::string dir;
    std::string found;
    // An empty PATH entry stands for the current folder. Only the first folder holding something
    // unrunnable is reported: with PATH "/a:/b" and a non-executable /a/prog, the result is
    // "'prog' cannot be run: /a/prog is not executable".
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        const std::string why = judge(candidate);
        if (why != "not found" && found.empty()) found = candidate + " is " + why;
    }
    if (!found.empty()) return quoted(program) + " cannot be run: " + found;
    return quoted(program) + " is not found in the daemon's PATH (" + searchPath + ")";
}

// Collects the findings in the order they are made; sorted by line at the end.
class FindingList {
public:
    void warn(std::size_t line, std::string message) { add(line, Severity::Warning, std::move(message)); }
    void fail(std::size_t line, std::string message) { add(line, Severity::Error, std::move(message)); }
    void add(std::size_t line, Severity severity, std::string message)
    {
        Findings.push_back({line, severity, std::move(message)});
    }
    std::vector<Finding> sorted()
    {
        // A stable sort keeps findings on the same line in the order they were made. The list is
        // sorted in place and a copy is returned.
        std::stable_sort(Findings.begin(), Findings.end(),
                         [](const Finding& a, const Finding& b) { return a.line < b.line; });
        return Findings;
    }

private:
    std::vector<Finding> Findings;
};

// Whether the reader is still inside a quoted value at the end of bytes: a probe entry appended after a
// line feed is then swallowed too. The reader itself decides, not a copy of its rules.
bool endsInsideQuotes(const std::string& bytes)
{
    // The probe key starts with a control byte, so no real entry is likely to share it.
    const std::string probe = "\x01probe";
    std::vector<SettingsEntry> entries;
    CConfigReader::parse(bytes + "\n" + probe + "=\n", &entries);
    // No entries at all also counts as inside quotes.
    return entries.empty() || entries.back().key != probe;
}

// Holds references to the bytes and the host, so it must not outlive them; checkSettings only ever
// builds a temporary.
class SettingsCheck {
public:
    SettingsCheck(const std::string& bytes, const CheckHost& host) : Bytes(bytes), Host(host)
    {
        // Entries holds every entry in file order, including those the table ignored; inserted
        // marks the ones placed into the table.
        Table = CConfigReader::parse(bytes, &Entries);
        // RawLines splits on line feeds only, so carriage returns stay in the text. RawLines backs
        // rawLineHasEquals and the last line number of an unclosed value.
        std::istringstream lines(bytes);
        std::string line;
        while (std::getline(lines, line)) RawLines.push_back(line);
    }

    std::vector<Finding> run()
    {
        checkLineEnds();
        checkEntries();
        checkSleep();
        checkTurnOffTime();
        checkLogfile();
        checkShutDownScript();
        for (const char* key : EventKeys) checkEventCommand(key);
        checkNutStatusFile();
        return Found.sorted();
    }

private:
    // The entry that the table holds for key (the first one), or null.
    const SettingsEntry* entryOf(const std::string& key) const
    {
        for (const SettingsEntry& entry : Entries)
            if (entry.inserted && entry.key == key) return &entry;
        return nullptr;
    }

    bool rawLineHasEquals(std::size_t line) const
    {
        // line counts from 1; 0 or a line past the end gives false.
        return line >= 1 && line <= RawLines.size() && RawLines[line - 1].find('=') != std::string::npos;
    }

    // Looks at runs of carriage returns. A run followed by something other than a line feed joins
    // two lines in the reader.
    void checkLineEnds()
    {
        const bool anyLineFeed = Bytes.find('\n') != std::string::npos;
        std::size_t lastReported = 0;
        for (std::size_t at = 0; at < Bytes.size(); ++at) {
            if (Bytes[at] != '\r') continue;
            std::size_t next = at;
            while (next < Bytes.size() && Bytes[next] == '\r') ++next;
            // A CR before a line feed or at the end of the file does no harm: the reader drops it.
            if (next == Bytes.size() || Bytes[next] == '\n') {
                at = next;
                continue;
            }
            if (!anyLineFeed) {
                const std::string key = Entries.empty() ? std::string() : Entries.front().key;
                Found.fail(1,
                           "the lines end in CR only: the reader drops carriage returns and sees no line "
                           "end, so the whole file is one entry, key " +
                               quoted(key));
                return;
            }
            const std::size_t line =
                1 + static_cast<std::size_t>(std::count(Bytes.begin(), Bytes.begin() + static_cast<long>(at), '\n'));
            // Several bare carriage returns on one line give one warning.
            if (line != lastReported)
                Found.warn(line,
                           "a carriage return without a line feed does not end the line: the reader "
                           "drops it and joins what follows to this line");
            lastReported = line;
            // Jumping to the end of the run, and then past it with ++at, keeps a run from being
            // reported once per CR.
            at = next;
        }
    }

    void checkEntries()
    {
        const bool byteOrderMark = Bytes.rfind(ByteOrderMark, 0) == 0;
        // Worked out once for the whole file. Only the last entry can hold the quote that never
        // closes, because that value runs to the end.
        const bool openQuote = endsInsideQuotes(Bytes);
        for (std::size_t i = 0; i < Entries.size(); ++i) {
            const SettingsEntry& entry = Entries[i];
            const std::string key = withoutByteOrderMark(entry.key);
            if (i == 0 && byteOrderMark) {
                // The mark is an error when it hides a key that would otherwise be known or nearly
                // known, and only a warning otherwise.
                const bool lost = isKnownKey(key) || !nearKnownKey(key).empty();
                Found.add(entry.line, lost ? Severity::Error : Severity::Warning,
                          "the file begins with a byte-order mark, which becomes part of the first key " +
                              quoted(entry.key) + (lost ? ", so the daemon does not see this setting" : ""));
            }
            // The entry with the mark gets its own finding above, so checkKey keeps quiet about
            // its name and about duplicates.
            checkKey(entry, key, i == 0 && byteOrderMark);
            if (entry.value.find('\n') != std::string::npos)
                checkLineFeedsInValue(entry, openQuote && i + 1 == Entries.size());
        }
    }

    // key has any byte-order mark removed, while entry.key is the key as read; messages show the
    // raw one.
    void checkKey(const SettingsEntry& entry, const std::string& key, bool markedKey)
    {
        // A blank key with an empty value is reported nowhere.
        if (trimBlanks(key).empty()) {
            if (!entry.value.empty())
                Found.warn(entry.line, "no key before \"=\": the value " + quoted(entry.value) + " is ignored");
            return;
        }
        if (isKnownKey(key)) {
            // A known key that was not inserted repeats an earlier entry. For the entry with the
            // mark, the table key still carries the mark, so it is no repeat.
            if (!entry.inserted && !markedKey) duplicate(entry);
            return;
        }
        const std::string near = nearKnownKey(key);
        // trimBlanks(key) is non-empty here, so [0] is in range.
        const bool comment = trimBlanks(key)[0] == '#';
        if (!near.empty()) {
            if (!markedKey) {
                const std::string trimmed = trimBlanksAndQuotes(key);
                // Trimming blanks and quotes changed the key, so something surrounded it. If
                // blanks alone change it, the blanks are blamed, otherwise the quotes; if trimming
                // changed nothing, only the case differs. ` Sleep` blames blanks, `"Sleep"` blames
                // quotes and `sleep` blames case.
                const char* why = trimmed != key ? (trimBlanks(key) != key ? ": blanks around a key become part of it"
                                                                           : ": quotes around a key become part of it")
                                                 : ": keys are case-sensitive";
                Found.fail(entry.line, "the key " + quoted(entry.key) + " is not " + quoted(near) + why +
                                           ", so the daemon ignores this line");
            }
        } else if (!rawLineHasEquals(entry.line)) {
            Found.warn(entry.line, std::string("no \"=\" on this line: it is read as the key ") + quoted(entry.key) +
                                       " with an empty value" + (comment ? " (there is no comment syntax)" : ""));
        } else {
            Found.warn(entry.line, "unknown key " + quoted(entry.key) + ": the daemon ignores it" +
                                       (comment ? " (there is no comment syntax)" : ""));
        }
        // Unknown and near keys that repeat are reported as duplicates too.
        if (!entry.inserted) duplicate(entry);
    }

    void duplicate(const SettingsEntry& entry)
    {
        const SettingsEntry* first = entryOf(entry.key);
        Found.warn(entry.line, quoted(entry.key) + " is given again: the first, on line " +
                                   std::to_string(first ? first->line : 0) + ", wins and this one is ignored");
    }

    void checkLineFeedsInValue(const SettingsEntry& entry, bool unclosed)
    {
        const std::size_t lineFeeds =
            static_cast<std::size_t>(std::count(entry.value.begin(), entry.value.end(), '\n'));
        // The known keys whose lines went into the value.
        std::string swallowed;
        std::istringstream lines(entry.value);
        std::string line;
        // The first line of the value belongs to the entry's own line, so only the lines after it
        // are searched for swallowed keys.
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            // Only text that equals a known key exactly before its "=" counts as a swallowed
            // setting.
            const std::string key = line.substr(0, line.find('='));
            if (line.find('=') != std::string::npos && isKnownKey(key))
                swallowed += (swallowed.empty() ? "" : ", ") + key;
        }
        const std::string lost = swallowed.empty() ? "" : "; the lines of " + swallowed + " are lost in it";
        if (unclosed) {
            // checkEventCommand reads this later and reports only the program for this key.
            UnclosedKey = entry.key;
            Found.fail(entry.line, "a double quote in the value of " + quoted(entry.key) +
                                       " is never closed: the rest of the file, lines " + std::to_string(entry.line) +
                                       " to " + std::to_string(std::max(entry.line, RawLines.size())) +
                                       ", goes into this value" + lost);
        } else {
            Found.warn(entry.line, "the value of " + quoted(entry.key) + " runs over lines " +
                                       std::to_string(entry.line) + " to " + std::to_string(entry.line + lineFeeds) +
                                       ": a line feed inside double quotes is part of the value" + lost);
        }
    }

    void trailingText(const SettingsEntry& entry, const NumberReading& reading)
    {
        if (!reading.rest.empty())
            Found.warn(entry.line, entry.key + " " + quoted(entry.value) + ": only the number at its start counts, " +
                                       quoted(reading.rest) + " is ignored");
    }

    // The cases are tried in order, and trailing text is only reported when no other case applies.
    // "0.5" reads as 0 to atoi and fails, "2.5" pauses 2 s but counts 2.5 and warns, and "10s" is
    // a whole number with "s" ignored. Because of the order, "-inf" is reported as infinite, not
    // as negative.
    void checkSleep()
    {
        const SettingsEntry* entry = entryOf("Sleep");
        if (!entry) {
            Found.fail(0,
                       "no Sleep: the daemon polls without a pause, and on battery the turn-off time is never "
                       "counted down, so the host is never shut down");
            return;
        }
        const NumberReading reading = readNumber(entry->value);
        const std::string shown = "Sleep " + quoted(entry->value);
        if (!reading.found) {
            Found.fail(entry->line, shown +
                                        " is not a number: the daemon polls without a pause, and on battery the "
                                        "turn-off time is never counted down");
        } else if (std::isnan(reading.asDouble)) {
            Found.fail(entry->line, shown +
                                        " is not a number to atof: no pause (atoi reads 0), and the turn-off "
                                        "time becomes nan on battery, so the host is never shut down");
        } else if (std::isinf(reading.asDouble)) {
            Found.fail(entry->line, shown + " is infinite to atof: no pause (atoi reads " +
                                        std::to_string(reading.asInt) + "), and the countdown subtracts " +
                                        number(reading.asDouble) + " per pass on battery");
        } else if (reading.asDouble < 0) {
            Found.fail(entry->line, shown +
                                        " is negative: the daemon polls without a pause, and on battery the "
                                        "turn-off time grows instead of running out");
        } else if (reading.asDouble == 0) {
            Found.fail(entry->line, shown +
                                        " is 0: the daemon polls without a pause, using a whole core, and on "
                                        "battery the turn-off time never runs out");
        } else if (reading.asInt <= 0) {
            Found.fail(entry->line, shown + ": the daemon polls without a pause (atoi reads " +
                                        std::to_string(reading.asInt) + ") but counts " + number(reading.asDouble) +
                                        " s down per pass (atof), so the turn-off time runs out almost at once");
        } else if (reading.asDouble != reading.asInt) {
            Found.warn(entry->line, shown + ": the daemon pauses " + std::to_string(reading.asInt) +
                                        " s between passes (atoi) but counts " + number(reading.asDouble) +
                                        " s down per pass (atof)");
        } else {
            trailingText(*entry, reading);
        }
    }

    void checkTurnOffTime()
    {
        const SettingsEntry* entry = entryOf("TurnOffTime");
        if (!entry) {
            Found.fail(0, "no TurnOffTime: it reads as 0, so the shutdown sequence runs at the first pass on battery");
            return;
        }
        const NumberReading reading = readNumber(entry->value);
        const std::string shown = "TurnOffTime " + quoted(entry->value);
        const NumberReading sleep = readNumber(lookupValue(Table, "Sleep"));
        if (!reading.found) {
            Found.fail(entry->line, shown +
                                        " is not a number: it reads as 0, so the shutdown sequence runs at the "
                                        "first pass on battery");
        } else if (std::isnan(reading.asDouble) || reading.asDouble == HUGE_VAL) {
            Found.fail(entry->line, shown +
                                        " never runs out: the daemon never shuts the host down, and the "
                                        "battery is drained");
        } else if (reading.asDouble <= 0) {
            Found.fail(entry->line, shown +
                                        " is at or below 0: the shutdown sequence runs at the first pass on "
                                        "battery");
        } else if (sleep.found && std::isfinite(sleep.asDouble) && reading.asDouble < sleep.asDouble) {
            Found.warn(entry->line, shown + " is shorter than one Sleep (" + number(sleep.asDouble) +
                                        "): the shutdown sequence runs at the second pass on battery");
            trailingText(*entry, reading);
        } else {
            trailingText(*entry, reading);
        }
    }

    // Whether the daemon could write where this user cannot: only a check run as root knows for sure.
    Severity writeSeverity() const { return Host.asRoot ? Severity::Error : Severity::Warning; }
    // Empty when run as root, because then the access checks already speak for the daemon.
    std::string writeWho() const { return Host.asRoot ? "" : " by this user (the daemon runs as root)"; }

    void checkLogfile()
    {
        const SettingsEntry* entry = entryOf("Logfile");
        if (!entry) {
            Found.warn(0, "no Logfile: the daemon writes no log, neither state lines nor the shutdown entry");
            return;
        }
        const std::string& path = entry->value;
        if (path.empty()) {
            Found.warn(entry->line,
                       "Logfile is empty: the daemon writes no log, neither state lines nor the "
                       "shutdown entry");
            return;
        }
        if (trimBlanks(path) != path)
            Found.warn(entry->line, "the Logfile path " + quoted(path) + " has blanks at an end; they are part of it");
        // path is non-empty here, so [0] is in range.
        if (path[0] != '/') {
            Found.warn(entry->line, "the Logfile path " + quoted(path) +
                                        " is relative: the log goes to the daemon's working directory");
            return;
        }
        // The folder is the path up to its last slash, but never shorter than one character:
        // "/var/log/k.log" gives "/var/log" and "/k.log" gives "/".
        const std::string folder = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
        struct stat info;
        if (::stat(folder.c_str(), &info) != 0) {
            Found.fail(entry->line, "the folder " + quoted(folder) + " of the Logfile cannot be reached (" +
                                        std::strerror(errno) + "): every log line is lost");
            return;
        }
        if (!S_ISDIR(info.st_mode)) {
            Found.fail(entry->line, quoted(folder) + " is not a folder: every log line is lost");
            return;
        }
        // An existing file must be writable; a missing one needs a folder that allows both writing
        // and entering, so the file can be created.
        if (::stat(path.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) {
                Found.fail(entry->line, "the Logfile " + quoted(path) + " is a folder: every log line is lost");
            } else if (::access(path.c_str(), W_OK) != 0) {
                Found.add(entry->line, writeSeverity(),
                          "the Logfile " + quoted(path) + " cannot be written" + writeWho() + " (" +
                              std::strerror(errno) + "): every log line is lost");
            }
        } else if (::access(folder.c_str(), W_OK | X_OK) != 0) {
            Found.add(entry->line, writeSeverity(),
                      "the folder " + quoted(folder) + " of the Logfile cannot be written" + writeWho() + " (" +
                          std::strerror(errno) + "): every log line is lost");
        }
    }

    // The file that NUT's dummy-ups driver serves: the daemon must be able to write it, and the driver,
    // which runs as user nut, to read it.
    void checkNutStatusFile()
    {
        const SettingsEntry* entry = entryOf("NutStatusFile");
        // An absent or empty NutStatusFile turns this check off.
        if (!entry || entry->value.empty()) return;
        const std::string& path = entry->value;
        const std::string what = "the NutStatusFile " + quoted(path);
        if (trimBlanks(path) != path) Found.warn(entry->line, what + " has blanks at an end; they are part of it");
        if (path[0] != '/') {
            Found.fail(entry->line, what + " is relative: NUT's driver needs the whole path");
            return;
        }
        if (path.back() == '/') {
            Found.fail(entry->line, what + " names a folder, not a file");
            return;
        }
        const std::string folder = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
        struct stat info;
        if (::stat(folder.c_str(), &info) != 0) {
            // systemd makes the unit's runtime folder when it starts the daemon, and removes it after.
            if (folder == DaemonRuntimeFolder) return;
            Found.fail(entry->line, "the folder " + quoted(folder) + " of the NutStatusFile cannot be reached (" +
                                        std::strerror(errno) + "): NUT is never told the status");
            return;
        }
        if (!S_ISDIR(info.st_mode)) {
            Found.fail(entry->line, quoted(folder) + " is not a folder: NUT is never told the status");
            return;
        }
        if (::access(folder.c_str(), W_OK | X_OK) != 0) {
            Found.add(entry->line, writeSeverity(),
                      "the folder " + quoted(folder) + " of the NutStatusFile cannot be written" + writeWho() + " (" +
                          std::strerror(errno) + "): NUT is never told the status");
            return;
        }
        // A missing file is fine here, because the folder was just shown to allow creating it.
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            Found.fail(entry->line, what + " is a folder: NUT is never told the status");
            return;
        }
        // Every folder on the way must let NUT's user through.
        const struct passwd* nut = ::getpwnam("nut");
        // Walks from the folder up to "/": "/run/a/b" gives "/run/a", then "/run", then "/". A
        // folder that cannot be examined is skipped, and only the nearest blocking folder is
        // reported.
        for (std::string above = folder;; above = above.substr(0, std::max<std::size_t>(above.rfind('/'), 1))) {
            if (::stat(above.c_str(), &info) == 0 && !searchableBy(info, nut)) {
                char mode[8];
                // The mask keeps the permission bits together with setuid, setgid and sticky,
                // which prints as four octal digits such as "0750".
                std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
                Found.fail(entry->line, "the folder " + quoted(above) + " (mode " + mode +
                                            ") keeps NUT's driver, which runs as user nut, from reading " +
                                            quoted(path));
                return;
            }
            if (above == "/") break;
        }
    }

    // Whether the user nut (nullptr: a user who is neither owner nor in the group) may pass through.
    static bool searchableBy(const struct stat& info, const struct passwd* nut)
    {
        // The owner bits decide when nut owns the folder, even if the group or other bits would
        // allow more. Only nut's primary group from the passwd entry is compared.
        if (nut && info.st_uid == nut->pw_uid) return (info.st_mode & S_IXUSR) != 0;
        if (nut && info.st_gid == nut->pw_gid) return (info.st_mode & S_IXGRP) != 0;
        return (info.st_mode & S_IXOTH) != 0;
    }

    void checkProgram(const SettingsEntry& entry, const ShellReading& reading)
    {
        const std::string why = whyNotRunnable(reading.program, Host.searchPath);
        if (!why.empty()) {
            Found.fail(entry.line, entry.key + " runs nothing: " + why);
        } else if (!isShellBuiltin(reading.program) || reading.program == ".") {
            for (Finding& finding : checkCommandOwnership(entry.key, entry.line, reading.words, Host.searchPath))
                Found.add(finding.line, finding.severity, std::move(finding.message));
        }
    }

    void checkShutDownScript()
    {
        const SettingsEntry* entry = entryOf("ShutDownScript");
        if (!entry) {
            Found.warn(0, "no ShutDownScript: \"init 0\" is run instead, on every expired pass");
            return;
        }
        if (trimBlanks(entry->value).empty()) {
            Found.warn(entry->line, "ShutDownScript is empty: \"init 0\" is run instead, on every expired pass");
            return;
        }
        const ShellReading reading = readShellCommand(entry->value);
        // The program check still runs after this, on the words read before the quote.
        if (reading.unclosedQuote)
            Found.fail(entry->line, "ShutDownScript " + quoted(entry->value) +
                                        " has a quote that is never closed: the shell reports a syntax error and runs "
                                        "nothing");
        checkProgram(*entry, reading);
    }

    void checkEventCommand(const std::string& key)
    {
        const SettingsEntry* entry = entryOf(key);
        if (!entry || entry->value.empty()) return;
        const std::string& command = entry->value;
        // The messages show the command as the shell gets it, with " &" appended.
        const std::string given = quoted(command + " &");
        // Trailing blanks and line feeds are cut off, so only the last real character is tested:
        // "logger x;" ends in ";" and the shell gets "logger x; &".
        const std::string end = trimBlanks(command.substr(0, command.find_last_not_of(" \t\n") + 1));
        const ShellReading reading = readShellCommand(command);
        // A value that swallowed the rest of the file has been reported as such; its tail is no command.
        if (key == UnclosedKey) {
            checkProgram(*entry, reading);
            return;
        }
        if (command.find('\n') != std::string::npos) {
            Found.fail(entry->line, key +
                                        " runs over several lines: only the last is sent to the background, the "
                                        "others hold the daemon up until they end");
        }
        // The cases exclude each other, and the first applies: a trailing operator, then an
        // unclosed quote, then a comment.
        if (!end.empty() && std::strchr("&;|", end.back()) != nullptr) {
            Found.fail(entry->line, key + " ends in \"" + std::string(1, end.back()) + "\": the shell gets " + given +
                                        ", a syntax error, and runs nothing");
        } else if (reading.unclosedQuote) {
            Found.fail(entry->line, key + " has a quote that is never closed: the shell gets " + given +
                                        ", a syntax error, and runs nothing");
        } else if (reading.commentHash) {
            Found.fail(entry->line, key +
                                        " holds a \"#\" that begins a comment, so the appended \"&\" is part of it: "
                                        "the command runs in the foreground and the daemon waits for it");
        }
        checkProgram(*entry, reading);
    }

    const std::string& Bytes;
    const CheckHost& Host;
    std::vector<SettingsEntry> Entries;
    // The table answers value lookups by key, as for Sleep in checkTurnOffTime.
    VarMap Table;
    std::vector<std::string> RawLines;
    FindingList Found;
    std::string UnclosedKey;  // the key whose value a quote never closed, if any
};

}  // namespace

std::vector<Finding> checkSettings(const std::string& bytes, const CheckHost& host)
{
    // The check is a temporary, so the references it keeps to bytes and host stay valid while it
    // runs.
    return SettingsCheck(bytes, host).run();
}

std::vector<Finding> checkSettingsFile(const std::string& path, const std::string& bytes, const CheckHost& host)
{
    // Ownership findings come first, so the stable sort keeps them ahead of content findings on
    // the same line.
    std::vector<Finding> findings = checkSettingsOwnership(path, host.daemonSettingsPath);
    for (Finding& finding : checkSettings(bytes, host)) findings.push_back(std::move(finding));
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
    return findings;
}

int exitStatusOf(const std::vector<Finding>& findings)
{
    int status = 0;
    // 0 means no findings, 1 means warnings only, and 2 means at least one error, whatever the
    // order.
    for (const Finding& finding : findings) status = std::max(status, finding.severity == Severity::Error ? 2 : 1);
    return status;
}

std::string showInvisible(const std::string& bytes)
{
    // Only spaces at either end become <SP>; spaces inside stay as they are. "  a b " shows as
    // "<SP><SP>a b<SP>". A text of spaces only has every space marked.
    const std::size_t first = bytes.find_first_not_of(' ');
    const std::size_t leading = first == std::string::npos ? bytes.size() : first;
    const std::size_t trailing = first == std::string::npos ? 0 : bytes.size() - 1 - bytes.find_last_not_of(' ');
    std::string shown;
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char ch = static_cast<unsigned char>(bytes[i]);
        if (ch == ' ' && (i < leading || i >= bytes.size() - trailing)) {
            shown += "<SP>";
        } else if (ch == '\t') {
            shown += "<TAB>";
        } else if (ch == '\r') {
            shown += "<CR>";
        } else if (ch == '\n') {
            shown += "<LF>";
        } else if (bytes.compare(i, ByteOrderMark.size(), ByteOrderMark) == 0) {
            shown += "<BOM>";
            i += ByteOrderMark.size();
            continue;
        } else if (ch < 0x20 || ch == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "<x%02X>", ch);
            shown += code;
        } else {
            const std::size_t length = utf8Length(bytes, i);
            // An invalid byte is shown alone, and the scan resumes at the next byte, which may
            // start a valid sequence.
            if (length == 0) {
                char code[8];
                std::snprintf(code, sizeof code, "<x%02X>", ch);
                shown += code;
                ++i;
                continue;
            }
            shown.append(bytes, i, length);
            i += length;
            continue;
        }
        ++i;
    }
    return shown;
}

}  // namespace koraxctl
