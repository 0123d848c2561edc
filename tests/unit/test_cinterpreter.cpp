// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <regex>

#include "cinterpreter.h"
#include "policy.h"
#include "testdir.h"

namespace {

// ---- Change detection and event commands ----

struct EventCase {
    const char* name;
    // One status byte per monitor pass.
    std::vector<int> statuses;
    // The shell commands expected in each pass, in order.
    std::vector<std::vector<std::string>> commandsPerPass;
    // What getStatechange() must say after each pass.
    std::vector<bool> changes;
};

void PrintTo(const EventCase& c, std::ostream* out) { *out << c.name; }

// PolicyTest resets the simulated board and the recording shell for each case.
class InterpreterEvents : public PolicyTest, public testing::TestWithParam<EventCase> {};

// The commands of the conditions that came on, then those of the conditions that went off, in the fixed order.
TEST_P(InterpreterEvents, StartsTheCommandOfEachConditionThatCameOnOrWentOffInTheBackground)
{
    const EventCase& c = GetParam();
    CInterpreter interpreter;
    // An on and an off command for each of the three conditions; TurnOffTime 1000 at Sleep 1 keeps
    // the countdown from running out, so no shutdown command mixes in.
    interpreter.setVARS({{"PRI_POW", "/usr/local/bin/mains-back"},
                         {"SEC_POW", "on-battery"},
                         {"BAT_LOW", "battery-low"},
                         {"PRI_POW_OFF", "mains-lost"},
                         {"SEC_POW_OFF", "battery-gone"},
                         {"BAT_LOW_OFF", "battery-ok"},
                         {"TurnOffTime", "1000"},
                         {"Sleep", "1"}});
    for (std::size_t pass = 0; pass < c.statuses.size(); ++pass) {
        // Cleared on each pass, so each expectation holds only that pass's commands.
        commands().clear();
        interpreter.updateState(signalOf(c.statuses[pass]));
        interpreter.act();
        // Event commands are recorded with " &" after them, so they run in the background.
        EXPECT_EQ(commands(), c.commandsPerPass[pass]) << "pass " << pass + 1;
        // True only on passes where some condition changed.
        EXPECT_EQ(interpreter.getStatechange(), c.changes[pass]) << "pass " << pass + 1;
    }
}

using Cmds = std::vector<std::string>;
// As the cases show, 0x01 brings on PRI_POW's condition, 0x02 SEC_POW's and 0x04 BAT_LOW's, and
// the first pass compares against all off, so 0x00 starts nothing. Going from 0x02 to 0x05, mains
// and battery low come on and secondary power goes off: both on commands run before battery-gone.
// 0xF8 has none of the three bits, so it changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Transitions, InterpreterEvents,
    testing::Values(
        EventCase{"FirstPassMainsAndBattery", {0x03}, {Cmds{"/usr/local/bin/mains-back &", "on-battery &"}}, {true}},
        EventCase{"FirstPassNothingPresent", {0x00}, {Cmds{}}, {false}},
        EventCase{"MainsLost",
                  {0x03, 0x02},
                  {Cmds{"/usr/local/bin/mains-back &", "on-battery &"}, Cmds{"mains-lost &"}},
                  {true, true}},
        EventCase{"MainsBack", {0x02, 0x03}, {Cmds{"on-battery &"}, Cmds{"/usr/local/bin/mains-back &"}}, {true, true}},
        EventCase{"MainsBackAndBatteryLowInOnePassInFixedOrder",
                  {0x02, 0x07},
                  {Cmds{"on-battery &"}, Cmds{"/usr/local/bin/mains-back &", "battery-low &"}},
                  {true, true}},
        EventCase{"OnOffOnStartsTwice",
                  {0x01, 0x00, 0x01},
                  {Cmds{"/usr/local/bin/mains-back &"}, Cmds{"mains-lost &"}, Cmds{"/usr/local/bin/mains-back &"}},
                  {true, true, true}},
        EventCase{"BatteryLowClears",
                  {0x06, 0x02, 0x02},
                  {Cmds{"on-battery &", "battery-low &"}, Cmds{"battery-ok &"}, Cmds{}},
                  {true, true, false}},
        EventCase{"AllGoOffInOnePassInFixedOrder",
                  {0x07, 0x00},
                  {Cmds{"/usr/local/bin/mains-back &", "on-battery &", "battery-low &"},
                   Cmds{"mains-lost &", "battery-gone &", "battery-ok &"}},
                  {true, true}},
        EventCase{"OffCommandsAfterTheEventCommandsOfThePass",
                  {0x02, 0x05},
                  {Cmds{"on-battery &"}, Cmds{"/usr/local/bin/mains-back &", "battery-low &", "battery-gone &"}},
                  {true, true}},
        EventCase{"StayingOnStartsNothing",
                  {0x01, 0x01, 0x01},
                  {Cmds{"/usr/local/bin/mains-back &"}, Cmds{}, Cmds{}},
                  {true, false, false}},
        EventCase{
            "HighBitsAreNoCondition", {0xF8, 0xF9}, {Cmds{}, Cmds{"/usr/local/bin/mains-back &"}}, {false, true}}),
    [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

class InterpreterTest : public PolicyTest, public testing::Test {
protected:
    // One monitor pass: take the status byte, then act on it.
    void pass(CInterpreter& interpreter, int status)
    {
        interpreter.updateState(signalOf(status));
        interpreter.act();
    }
    TestDir dir;
};

TEST_F(InterpreterTest, MissingOrEmptyCommandStartsNothing)
{
    CInterpreter interpreter;
    // SEC_POW and PRI_POW_OFF are empty and the rest are absent, so each status changes state yet
    // no command runs; Sleep is absent too, so the countdown never reaches a shutdown.
    interpreter.setVARS({{"SEC_POW", ""}, {"PRI_POW_OFF", ""}, {"TurnOffTime", "100"}});
    for (const int status : {0x07, 0x00, 0x03}) {
        pass(interpreter, status);
        EXPECT_TRUE(commands().empty()) << "status " << status;
        // Every status differs from the one before it in some condition.
        EXPECT_TRUE(interpreter.getStatechange());
    }
}

TEST_F(InterpreterTest, OpensNoBoardLinkUntilItMustShutDown)
{
    CInterpreter interpreter;
    interpreter.setVARS({{"TurnOffTime", "100"}, {"Sleep", "5"}});
    pass(interpreter, 0x03);
    pass(interpreter, 0x02);
    // Passes that do not shut down leave no transaction, not even an Open, on the simulated board.
    EXPECT_TRUE(board().transactions().empty());
}

// ---- Countdown ----

struct CountdownCase {
    const char* name;
    // nullopt leaves TurnOffTime out of the settings.
    std::optional<std::string> turnOffTime;
    // nullopt leaves Sleep out of the settings.
    std::optional<std::string> sleep;
    std::vector<int> statuses;
    std::string sequencePerPass;  ///< one character a pass: 'S' the shutdown sequence ran, '.' it did not
};

void PrintTo(const CountdownCase& c, std::ostream* out) { *out << c.name; }

class InterpreterCountdown : public PolicyTest, public testing::TestWithParam<CountdownCase> {};

// Per these cases, a pass with secondary power and no mains takes Sleep seconds off the time, a
// pass with mains reloads TurnOffTime, and a pass with neither holds the time. The sequence runs
// on each pass on secondary power that leaves the time below zero. A missing or non-numeric
// TurnOffTime counts as 0; nan and inf never run out; a Sleep of 0, missing or negative never
// brings the time down.
TEST_P(InterpreterCountdown, RunsTheShutdownSequenceOnTheDuePassesOnly)
{
    const CountdownCase& c = GetParam();
    // A script is set, so the sequence runs it rather than init 0.
    VarMap settings{{"ShutDownScript", "ups-down"}};
    if (c.turnOffTime) settings["TurnOffTime"] = *c.turnOffTime;
    if (c.sleep) settings["Sleep"] = *c.sleep;
    CInterpreter interpreter;
    interpreter.setVARS(settings);
    std::string seen;
    for (const int status : c.statuses) {
        // shutdownAttempts() counts writes of 0x10, so a rise across the pass shows the sequence
        // started on it.
        const int before = shutdownAttempts();
        interpreter.updateState(signalOf(status));
        interpreter.act();
        seen += shutdownAttempts() > before ? 'S' : '.';
    }
    EXPECT_EQ(seen, c.sequencePerPass);
}

// Expands (status, count) pairs: {{0x03, 1}, {0x02, 2}} gives 0x03, 0x02, 0x02.
std::vector<int> run(std::initializer_list<std::pair<int, int>> pieces)
{
    std::vector<int> statuses;
    for (const auto& [status, count] : pieces) statuses.insert(statuses.end(), count, status);
    return statuses;
}

std::string dots(int n) { return std::string(n, '.'); }

// FractionalSleep takes 5 to 2.5, 0 and -2.5, so the third pass runs. In MainsBackReloads, the
// mains pass after eleven on battery restores 60 s, so the run comes on the thirteenth battery
// pass after it, pass 26. NeitherSourceHoldsTheTime takes 2 to 1, six passes of 0x00 or 0x04 hold
// it, then 0 and -1 come on pass 9. MainsBackWhileExpiredEndsIt goes 0, -1 (runs), reloads to 1,
// then 0, -1 (runs).
INSTANTIATE_TEST_SUITE_P(
    Settings, InterpreterCountdown,
    testing::Values(
        // 60 s at 5 s a pass: the pass twelve periods after the first on battery runs the sequence.
        CountdownCase{"SixtyByFive", "60", "5", run({{0x03, 1}, {0x02, 14}}), dots(13) + "SS"},
        CountdownCase{"MainsBackReloads", "60", "5", run({{0x03, 1}, {0x02, 11}, {0x03, 1}, {0x02, 13}}),
                      dots(25) + "S"},
        CountdownCase{"ZeroNeverOnMains", "0", "5", run({{0x03, 3}, {0x01, 2}, {0x07, 2}}), dots(7)},
        CountdownCase{"ZeroOnFirstPassOnBattery", "0", "5", run({{0x03, 2}, {0x02, 2}}), "..SS"},
        CountdownCase{"NegativeOnFirstPassOnBattery", "-5", "5", run({{0x02, 1}}), "S"},
        CountdownCase{"MissingOnFirstPassOnBattery", std::nullopt, "5", run({{0x01, 1}, {0x03, 1}, {0x02, 1}}), "..S"},
        CountdownCase{"NotANumberIsZero", "soon", "5", run({{0x06, 1}}), "S"},
        CountdownCase{"NanNeverRunsOut", "nan", "5", run({{0x02, 40}}), dots(40)},
        CountdownCase{"InfNeverRunsOut", "inf", "5", run({{0x02, 40}}), dots(40)},
        CountdownCase{"SleepNanMakesTheTimeNanUntilMainsReloads", "10", "nan", run({{0x02, 30}, {0x03, 1}}), dots(31)},
        CountdownCase{"SleepZeroNeverCountsDown", "10", "0", run({{0x02, 40}}), dots(40)},
        CountdownCase{"SleepMissingNeverCountsDown", "10", std::nullopt, run({{0x02, 40}}), dots(40)},
        CountdownCase{"SleepNegativeCountsUp", "10", "-5", run({{0x02, 40}}), dots(40)},
        CountdownCase{"FractionalSleep", "5", "2.5", run({{0x02, 3}}), "..S"},
        CountdownCase{"NeitherSourceHoldsTheTime", "2", "1", run({{0x02, 1}, {0x00, 5}, {0x04, 1}, {0x02, 2}}),
                      dots(8) + "S"},
        CountdownCase{"MainsBackWhileExpiredEndsIt", "1", "1", run({{0x02, 2}, {0x03, 1}, {0x02, 2}}), ".S..S"},
        CountdownCase{"BatteryLowAloneIsNotOnBattery", "0", "1", run({{0x04, 3}}), "..."}),
    [](const testing::TestParamInfo<CountdownCase>& info) { return std::string(info.param.name); });

// ---- Shutdown sequence ----

const std::regex DatedEntry(R"(\d\d:\d\d:\d\d \d{4}-\d\d-\d\d  KORAX shutdown has started\n)");

TEST_F(InterpreterTest, SequenceWritesTheEntryOnceTheBytesEveryPassAndTheScriptOnce)
{
    const std::string log = dir.path() + "/ups.log";
    std::vector<int> bytesWhenScriptRan;
    // Records what had been written to the board when the script ran, to show the bytes come
    // first.
    sim::RecordingShell::instance().onRun = [&](const std::string&) { bytesWhenScriptRan = board().writtenBytes(); };
    CInterpreter interpreter;
    interpreter.setVARS({{"TurnOffTime", "0"}, {"Logfile", log}, {"ShutDownScript", "/usr/local/bin/ups-down --now"}});
    // With TurnOffTime 0, all three passes are expired.
    for (int i = 0; i < 3; ++i) pass(interpreter, 0x02);

    EXPECT_EQ(commands(), (Cmds{"/usr/local/bin/ups-down --now"})) << "unchanged, in the foreground, once";
    EXPECT_EQ(bytesWhenScriptRan, (std::vector<int>{0x10, 0x14})) << "the bytes go to the board before the script";
    // Each expired pass writes the two bytes again, while the script and the log entry come only
    // once.
    EXPECT_EQ(board().writtenBytes(), (std::vector<int>{0x10, 0x14, 0x10, 0x14, 0x10, 0x14}));
    // regex_match covers the whole log, so the log must hold exactly one dated entry.
    EXPECT_TRUE(std::regex_match(dir.read("ups.log"), DatedEntry)) << dir.read("ups.log");
    ASSERT_FALSE(board().transactions().empty());
    EXPECT_EQ(board().transactions()[0].kind, sim::Transaction::Kind::Open);
    EXPECT_EQ(board().transactions()[0].value, 0x18);
}

TEST_F(InterpreterTest, WithoutAScriptHaltsWithInitZeroOnEveryExpiredPass)
{
    CInterpreter interpreter;
    // With no script, init 0 is the command, and unlike a script it runs on every expired pass.
    interpreter.setVARS({{"TurnOffTime", "0"}, {"ShutDownScript", ""}});
    for (int i = 0; i < 3; ++i) pass(interpreter, 0x02);
    EXPECT_EQ(commands(), (Cmds{"init 0", "init 0", "init 0"}));
}

TEST_F(InterpreterTest, FailedOpenIsTriedAgainOnTheNextExpiredPass)
{
    // Only the first open fails: the first pass writes nothing, and the next two passes each write
    // both bytes.
    board().failNextOpens(1);
    CInterpreter interpreter;
    interpreter.setVARS({{"TurnOffTime", "0"}, {"ShutDownScript", "ups-down"}});
    pass(interpreter, 0x02);
    EXPECT_TRUE(board().writtenBytes().empty());
    pass(interpreter, 0x02);
    pass(interpreter, 0x02);
    EXPECT_EQ(board().writtenBytes(), (std::vector<int>{0x10, 0x14, 0x10, 0x14}));
    int opens = 0;
    for (const sim::Transaction& t : board().transactions()) opens += t.kind == sim::Transaction::Kind::Open;
    // Counts the Open transactions the simulated board recorded over the three passes.
    EXPECT_EQ(opens, 2);
}

TEST_F(InterpreterTest, NewSettingsArmTheEntryAndTheScriptAgain)
{
    const std::string log = dir.path() + "/ups.log";
    const VarMap settings{{"TurnOffTime", "0"}, {"Logfile", log}, {"ShutDownScript", "ups-down"}};
    CInterpreter interpreter;
    interpreter.setVARS(settings);
    pass(interpreter, 0x02);
    // Setting the same table again arms the log entry and the script once more, so each comes
    // twice.
    interpreter.setVARS(settings);
    pass(interpreter, 0x02);
    EXPECT_EQ(commands(), (Cmds{"ups-down", "ups-down"}));
    const std::string text = dir.read("ups.log");
    // One line feed per entry.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST_F(InterpreterTest, EmptyLogfileLosesTheEntryInSilence)
{
    CInterpreter interpreter;
    // With no Logfile and no ShutDownScript, the entry goes nowhere and init 0 runs.
    interpreter.setVARS({{"TurnOffTime", "0"}});
    testing::internal::CaptureStderr();
    pass(interpreter, 0x02);
    // Only the shutdown's cause: no word of the entry that went nowhere.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "koraxmonitor: shutting down after 0 s on battery: TurnOffTime 0 s has run out; running \"init 0\"\n");
    EXPECT_EQ(commands(), (Cmds{"init 0"}));
}

// ---- Battery low and steady mains ----

struct PolicyCase {
    const char* name;
    VarMap settings;  ///< beside ShutDownScript
    std::vector<int> statuses;
    std::string sequencePerPass;  ///< as CountdownCase
};

void PrintTo(const PolicyCase& c, std::ostream* out) { *out << c.name; }

class InterpreterPolicy : public PolicyTest, public testing::TestWithParam<PolicyCase> {};

// shutdownDue(), which the NUT file's FSD is decided by before act(), must say what act() then does.
TEST_P(InterpreterPolicy, RunsTheSequenceOnTheDuePassesAndSaysSoBeforehand)
{
    const PolicyCase& c = GetParam();
    VarMap settings = c.settings;
    // The script is set here for every case.
    settings["ShutDownScript"] = "ups-down";
    CInterpreter interpreter;
    interpreter.setVARS(settings);
    std::string seen;
    for (std::size_t pass = 0; pass < c.statuses.size(); ++pass) {
        const int before = shutdownAttempts();
        interpreter.updateState(signalOf(c.statuses[pass]));
        // Asked between updateState() and act(), where the FSD decision is made.
        const bool due = interpreter.shutdownDue();
        interpreter.act();
        const bool ran = shutdownAttempts() > before;
        EXPECT_EQ(due, ran) << "pass " << pass + 1;
        seen += ran ? 'S' : '.';
    }
    EXPECT_EQ(seen, c.sequencePerPass);
}

// LowBatteryCutsOnceThenCounts goes 95, 90, 85, then battery low sets 10 and that pass takes off
// 5, giving 5, 0 and -5 on pass 6; if the cut were set again each pass, the time would never run
// out. A missing or nan cut, or battery low on mains or without secondary power, cuts nothing.
// Without a usable MainsSteadyTime every mains pass reloads the time; with one, mains passes hold
// it until they add up. In HoldWhileExpiredEndsNothing, mains passes short of 60 s keep the time
// at -5.
INSTANTIATE_TEST_SUITE_P(
    Settings, InterpreterPolicy,
    testing::Values(PolicyCase{"LowBatteryMissing", {{"TurnOffTime", "20"}, {"Sleep", "5"}}, run({{0x06, 5}}), "....S"},
                    PolicyCase{"LowBatteryZero",
                               {{"TurnOffTime", "20"}, {"Sleep", "5"}, {"LowBatteryTurnOffTime", "0"}},
                               run({{0x02, 1}, {0x06, 2}}),
                               ".SS"},
                    PolicyCase{"LowBatteryNegative",
                               {{"TurnOffTime", "20"}, {"Sleep", "5"}, {"LowBatteryTurnOffTime", "-5"}},
                               run({{0x06, 1}}),
                               "S"},
                    PolicyCase{"LowBatteryNotANumberIsZero",
                               {{"TurnOffTime", "20"}, {"Sleep", "5"}, {"LowBatteryTurnOffTime", "soon"}},
                               run({{0x06, 1}}),
                               "S"},
                    PolicyCase{"LowBatteryNanCutsNothing",
                               {{"TurnOffTime", "20"}, {"Sleep", "5"}, {"LowBatteryTurnOffTime", "nan"}},
                               run({{0x06, 5}}),
                               "....S"},
                    PolicyCase{"LowBatteryCutsOnceThenCounts",
                               {{"TurnOffTime", "100"}, {"Sleep", "5"}, {"LowBatteryTurnOffTime", "10"}},
                               run({{0x02, 3}, {0x06, 3}}),
                               dots(5) + "S"},
                    // Battery low that clears again leaves the time where the cut put it.
                    PolicyCase{"LowBatteryClearsKeepsTheCut",
                               {{"TurnOffTime", "100"}, {"Sleep", "5"}, {"LowBatteryTurnOffTime", "10"}},
                               run({{0x06, 1}, {0x02, 2}}),
                               "..S"},
                    PolicyCase{"LowBatteryOnMainsOrWithoutSecondaryPower",
                               {{"TurnOffTime", "20"}, {"Sleep", "5"}, {"LowBatteryTurnOffTime", "0"}},
                               run({{0x07, 3}, {0x05, 2}, {0x04, 2}}),
                               dots(7)},
                    PolicyCase{"SteadyMissingReloadsOnEveryMainsPass",
                               {{"TurnOffTime", "10"}, {"Sleep", "5"}},
                               run({{0x02, 1}, {0x03, 1}, {0x02, 2}, {0x03, 1}, {0x02, 3}}),
                               dots(7) + "S"},
                    PolicyCase{"SteadyZeroIsMissing",
                               {{"TurnOffTime", "10"}, {"Sleep", "5"}, {"MainsSteadyTime", "0"}},
                               run({{0x02, 1}, {0x03, 1}, {0x02, 3}}),
                               dots(4) + "S"},
                    PolicyCase{"SteadyNegativeIsMissing",
                               {{"TurnOffTime", "10"}, {"Sleep", "5"}, {"MainsSteadyTime", "-60"}},
                               run({{0x02, 1}, {0x03, 1}, {0x02, 3}}),
                               dots(4) + "S"},
                    PolicyCase{"SteadyNanIsMissing",
                               {{"TurnOffTime", "10"}, {"Sleep", "5"}, {"MainsSteadyTime", "nan"}},
                               run({{0x02, 1}, {0x03, 1}, {0x02, 3}}),
                               dots(4) + "S"},
                    // Flicker: one pass of mains between passes on battery never refills the 10 s.
                    PolicyCase{"FlickerNeverRefills",
                               {{"TurnOffTime", "10"}, {"Sleep", "5"}, {"MainsSteadyTime", "5"}},
                               run({{0x02, 1}, {0x03, 1}, {0x02, 1}, {0x03, 1}, {0x02, 1}}),
                               dots(4) + "S"},
                    // Two passes of mains are 5 s of it without a break: the second reloads.
                    PolicyCase{"SteadyForItsTimeReloads",
                               {{"TurnOffTime", "10"}, {"Sleep", "5"}, {"MainsSteadyTime", "5"}},
                               run({{0x02, 1}, {0x03, 2}, {0x02, 2}, {0x02, 1}}),
                               dots(5) + "S"},
                    // Mains without secondary power is mains without a break all the same.
                    PolicyCase{"MainsAloneCountsTowardsSteady",
                               {{"TurnOffTime", "10"}, {"Sleep", "5"}, {"MainsSteadyTime", "10"}},
                               run({{0x02, 2}, {0x03, 1}, {0x01, 1}, {0x03, 1}, {0x02, 2}}),
                               dots(7)},
                    PolicyCase{"HoldWhileExpiredEndsNothing",
                               {{"TurnOffTime", "5"}, {"Sleep", "5"}, {"MainsSteadyTime", "60"}},
                               run({{0x02, 2}, {0x03, 3}, {0x02, 1}}),
                               ".S...S"}),
    [](const testing::TestParamInfo<PolicyCase>& info) { return std::string(info.param.name); });

// What koraxctl status will show: the time left, a battery-low cut, the sequence started, a script that the
// shell could not run and the fallback; a full reload clears all four.
TEST_F(InterpreterTest, DecisionStateUntilTheNextFullReload)
{
    CInterpreter interpreter;
    interpreter.setVARS(
        {{"TurnOffTime", "300"}, {"Sleep", "5"}, {"LowBatteryTurnOffTime", "5"}, {"ShutDownScript", "ups-down"}});
    // The time left, cut to a whole number, followed by a word for each flag that is set.
    auto state = [&] {
        return std::to_string(static_cast<int>(interpreter.getTurnOffTime())) +
               (interpreter.getBatteryLowCut() ? " cut" : "") + (interpreter.getSequenceStarted() ? " started" : "") +
               (interpreter.getScriptFailed() ? " failed" : "") + (interpreter.getFallbackRun() ? " fallback" : "");
    };
    std::vector<std::string> seen{state()};
    // Every script run reports the wait status of exit code 127, which the interpreter takes as a
    // script the shell could not run.
    sim::RecordingShell::instance().result = 127 << 8;
    // Captured only to keep the shutdown messages out of the test output; the text is not checked.
    testing::internal::CaptureStderr();
    for (const int status : {0x02, 0x06, 0x06, 0x06, 0x03}) {
        pass(interpreter, status);
        seen.push_back(state());
    }
    testing::internal::GetCapturedStderr();
    // The time is 300, then 295 on battery; battery low cuts it to 5 and the pass takes it to 0;
    // at -5 the sequence starts, the script fails and init 0 runs; at -10 only init 0 runs again;
    // the mains pass, with no MainsSteadyTime, reloads 300 and clears every flag.
    EXPECT_EQ(seen, (std::vector<std::string>{"300", "295", "0 cut", "-5 cut started failed fallback",
                                              "-10 cut started failed fallback", "300"}));
    EXPECT_EQ(commands(), (Cmds{"ups-down", "init 0", "init 0"}));
}

}  // namespace
