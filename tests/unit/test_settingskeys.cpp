// SPDX-License-Identifier: MIT
// The one table of keys: the daemon reads its keys through it, and the pages list exactly its keys, in its
// order: config.korax(5) under KEYS, the README in its table of keys.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "settingskeys.h"

namespace {

std::vector<std::string> tableNames()
{
    std::vector<std::string> names;
    for (const SettingsKey& key : settingsKeys()) names.push_back(key.name);
    return names;
}

std::string sourceFile(const std::string& name)
{
    std::ifstream in(std::string(KORAX_SOURCE_DIR) + "/" + name);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The keys that config.korax(5) describes: each ".TP" of its KEYS section followed by ".B KEY".
std::vector<std::string> manPageKeys()
{
    const std::string page = sourceFile("packaging/config.korax.5");
    const std::size_t begin = page.find("\n.SH KEYS\n");
    const std::size_t end = page.find("\n.SH ", begin + 1);
    std::istringstream lines(page.substr(begin, end - begin));
    std::vector<std::string> keys;
    std::string line, previous;
    while (std::getline(lines, line)) {
        if (previous == ".TP" && line.rfind(".B ", 0) == 0) keys.push_back(line.substr(3));
        previous = line;
    }
    return keys;
}

// The keys of the README's table, "| `KEY` | ...", below its "| Key | Value | Effect |" head.
std::vector<std::string> readmeKeys()
{
    const std::string readme = sourceFile("README.md");
    std::istringstream lines(readme.substr(readme.find("| Key | Value | Effect |")));
    std::vector<std::string> keys;
    std::string line;
    std::getline(lines, line);
    std::getline(lines, line);
    const std::regex row(R"(^\| `([^`]+)` \|.*)");
    while (std::getline(lines, line) && line.rfind("|", 0) == 0) {
        std::smatch match;
        if (std::regex_match(line, match, row)) keys.push_back(match[1]);
    }
    return keys;
}

TEST(SettingsKeys, ManPageListsEachKeyAndNoOther) { EXPECT_EQ(tableNames(), manPageKeys()); }

TEST(SettingsKeys, ReadmeTableListsEachKeyAndNoOther) { EXPECT_EQ(tableNames(), readmeKeys()); }

TEST(SettingsKeys, EachEventCommandSaysItsEvent)
{
    for (const SettingsKey& key : settingsKeys())
        EXPECT_EQ(key.kind == KeyKind::EventCommand, std::string(key.event) != "") << key.name;
}

// The safety keys are keys of the table, in its order, and the packaged settings hold each at the value that
// the warnings ask for.
TEST(SafetyKeys, AreRowsOfTheTableInItsOrder)
{
    std::vector<std::string> inTable;
    for (const SettingsKey& key : settingsKeys())
        for (const SafetyKey& safety : safetyKeys())
            if (safety.name == std::string(key.name)) inTable.push_back(key.name);
    std::vector<std::string> safetyNames;
    for (const SafetyKey& safety : safetyKeys()) {
        safetyNames.push_back(safety.name);
        EXPECT_EQ(KeyKind::Seconds, settingsKey(safety.name).kind) << safety.name;
        EXPECT_STRNE("", safety.withoutIt) << safety.name;
    }
    EXPECT_EQ(safetyNames, inTable);
}

TEST(SafetyKeys, ThePackagedSettingsHoldEachAtItsValue)
{
    const VarMap shipped = CConfigReader::parse(sourceFile("packaging/config.korax"));
    for (const SafetyKey& key : safetyKeys()) EXPECT_EQ(key.shipped, lookupValue(shipped, key.name)) << key.name;
    EXPECT_TRUE(missingSafetyKeys(shipped).empty());
}

// Missing means not in the file: a key given empty is the owner's choice, and a near miss is not the key.
TEST(SafetyKeys, MissingMeansNotInTheTable)
{
    const VarMap table = CConfigReader::parse("LowBatteryTurnOffTime=\nMainsSteadyTime =60\nRestartOnMains=soon\n");
    std::vector<std::string> missing;
    for (const SafetyKey& key : missingSafetyKeys(table)) missing.push_back(key.name);
    EXPECT_EQ(missing, (std::vector<std::string>{"MainsSteadyTime", "ShutDownGraceTime"}));
    EXPECT_EQ(missingKeyMessage(safetyKeys().back()),
              "no RestartOnMains: after the daemon's halt, mains coming back never restarts the host; add "
              "RestartOnMains=60, the packaged value");
}

// A key read by a lookup but missing from the table stops the program at once, in every test that reads it.
TEST(SettingsKeys, AKeyOutsideTheTableIsAFault)
{
    EXPECT_THROW(settingsKey("Sleeptime"), std::logic_error);
    EXPECT_EQ(nullptr, findSettingsKey("sleep"));
    EXPECT_STREQ("Sleep", settingsKey("Sleep").name);
}

}  // namespace
