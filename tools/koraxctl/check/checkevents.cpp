// SPDX-License-Identifier: MIT
#include <cstring>

#include "checkcontext.h"

// The event commands: the daemon appends " &" and hands each to the shell, so a command that ends in "&",
// ";" or "|", leaves a quote open or holds a "#" comment is a syntax error or runs in the foreground, and
// only the last part of a list goes to the background.
namespace koraxctl {

namespace {

// The finding for a part of the list that the appended " &" leaves in the foreground.
void foregroundPart(CheckContext& check, const SettingsEntry& entry, const std::string& part, const ShellLine& line)
{
    check.Found.warn(entry.line, entry.key + ": " + quoted(part) +
                                     " runs in the foreground: the appended \" &\" sends only the last part, " +
                                     quoted(line.lastPart) + ", to the background, and the daemon's loop waits until " +
                                     quoted(part) + " ends. Put the command in a script, or in braces, " +
                                     quoted("{ " + entry.value + "; }") + ", so that all of it goes to the background");
}

}  // namespace

void checkEventCommand(CheckContext& check, const std::string& key)
{
    const SettingsEntry* entry = check.entryOf(key);
    if (!entry || entry->value.empty()) return;
    // What the daemon hands the shell: the value up to a NUL byte (reported on its own).
    const std::string command = cutAtNul(entry->value);
    const std::string given = quoted(command + " &");
    const std::string end = trimBlanks(command.substr(0, command.find_last_not_of(" \t\n") + 1));
    const ShellLine line = splitShellLine(command);
    // A value that swallowed the rest of the file has been reported as such; its tail is no command.
    if (key == check.UnclosedKey) {
        checkCommands(check, *entry, line, true);
        return;
    }
    if (command.find('\n') != std::string::npos) {
        check.Found.fail(entry->line, key +
                                          " runs over several lines: only the last is sent to the background, the "
                                          "others hold the daemon up until they end");
    }
    // The shell decides whether it reads the line; the splitter says why, where it can.
    const ShellRefusal shell = shellRefusal(check, *entry, command + " &");
    const std::string& refusal = shell.said;
    const bool endsInOperator = !end.empty() && std::strchr("&;|", end.back()) != nullptr;
    const bool refused = shell.refused(endsInOperator || line.unclosedQuote || !line.error.empty());
    if (refused && endsInOperator) {
        check.Found.fail(entry->line, key + " ends in \"" + std::string(1, end.back()) + "\": the shell gets " + given +
                                          ", a syntax error, and runs nothing" + refusal);
    } else if (refused && line.unclosedQuote) {
        check.Found.fail(entry->line, key + " has a quote that is never closed: the shell gets " + given +
                                          ", a syntax error, and runs nothing" + refusal);
    } else if (refused) {
        check.Found.fail(entry->line, key + " is not a command that the shell can read" +
                                          (line.error.empty() ? std::string() : " (" + line.error + ")") +
                                          ": the shell gets " + given + ", a syntax error, and runs nothing" +
                                          refusal);
    } else if (!line.error.empty()) {
        check.Found.warn(entry->line, key + ": the shell reads " + given + ", but the check cannot split it (" +
                                          line.error + "): what it runs is not judged");
        return;
    } else if (line.commentHash) {
        check.Found.fail(entry->line, key +
                                          " holds a \"#\" that begins a comment, so the appended \"&\" is part of it: "
                                          "the command runs in the foreground and the daemon waits for it");
    } else {
        for (const std::string& part : line.foreground) foregroundPart(check, *entry, part, line);
    }
    // A line that the shell refuses runs nothing, so there is nothing more to judge in it.
    if (refused) return;
    checkAmpersandGreater(check, *entry, line);
    checkCommands(check, *entry, line);
}

void checkNulInCommand(CheckContext& check, const std::string& key)
{
    const SettingsEntry* entry = check.entryOf(key);
    if (!entry) return;
    const std::size_t nul = entry->value.find('\0');
    if (nul == std::string::npos) return;
    check.Found.fail(entry->line, key + " holds a NUL byte: the daemon runs only " +
                                      quoted(entry->value.substr(0, nul)) + " and drops the rest, " +
                                      quoted(entry->value.substr(nul + 1)));
}

}  // namespace koraxctl
