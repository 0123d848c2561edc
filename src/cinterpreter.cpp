// SPDX-License-Identifier: MIT
#include "cinterpreter.h"

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "boardprotocol.h"
#include "clogger.h"
#include "i2cbus.h"
#include "settingskeys.h"
#include "shell.h"

namespace {
constexpr const char* ShutdownMessage = "KORAX shutdown has started";
constexpr const char* HaltCommand = "init 0";
}  // namespace

CInterpreter::CInterpreter()
    : statechange(false),
      shutdownScriptstarted(false),
      shutdownEntry(false),
      USVHandle(-1),
      TurnOffTime(0.0),
      SleepTime(0.0),
      FullTurnOffTime(0.0),
      LowBatteryTurnOffTime(NAN),
      MainsSteadyTime(0.0),
      MainsPresentFor(0.0),
      LowBatterySet(false),
      LowBatteryHaltsAtOnce(false),
      MainsSteadySet(false),
      batteryLowCut(false),
      scriptFailed(false),
      fallbackRun(false)
{
}

void CInterpreter::setVARS(VarMap varmap)
{
    VARS = std::move(varmap);
    // VARS changes only here, so the reload on every pass on mains can take the value converted once.
    FullTurnOffTime = std::atof(lookupValue(VARS, settingsKey("TurnOffTime")).c_str());
    TurnOffTime = FullTurnOffTime;
    SleepTime = std::atof(lookupValue(VARS, settingsKey("Sleep")).c_str());
    // Missing or empty: NaN, which no ordered test passes, so battery low cuts nothing, as before the key.
    const std::string lowBattery = lookupValue(VARS, settingsKey("LowBatteryTurnOffTime"));
    LowBatteryTurnOffTime = lowBattery.empty() ? NAN : std::atof(lowBattery.c_str());
    LowBatterySet = !std::isnan(LowBatteryTurnOffTime);
    LowBatteryHaltsAtOnce = LowBatteryTurnOffTime <= 0;
    MainsSteadyTime = std::atof(lookupValue(VARS, settingsKey("MainsSteadyTime")).c_str());
    // An ordered test: 0, a negative value and NaN leave every pass with primary power reloading, as before.
    MainsSteadySet = MainsSteadyTime > 0;
    MainsPresentFor = 0.0;
    shutdownScriptstarted = false;
    shutdownEntry = false;
    batteryLowCut = false;
    scriptFailed = false;
    fallbackRun = false;
}

void CInterpreter::updateState(CSignal NewState)
{
    lastState = std::move(actState);
    actState = std::move(NewState);
}

void CInterpreter::act()
{
    statechange = false;
    checkCondition(lastState.getPRI_POW(), actState.getPRI_POW(), "PRI_POW");
    checkCondition(lastState.getSEC_POW(), actState.getSEC_POW(), "SEC_POW");
    checkCondition(lastState.getBAT_LOW(), actState.getBAT_LOW(), "BAT_LOW");
    // Right after the event commands of the pass, in the same order: those of the conditions that went off.
    if (statechange) {
        checkConditionOff(lastState.getPRI_POW(), actState.getPRI_POW(), "PRI_POW_OFF");
        checkConditionOff(lastState.getSEC_POW(), actState.getSEC_POW(), "SEC_POW_OFF");
        checkConditionOff(lastState.getBAT_LOW(), actState.getBAT_LOW(), "BAT_LOW_OFF");
        // Without MainsSteadyTime, mains that comes back reloads in full on this very pass. Done here, on the
        // change, so that a steady pass on mains pays nothing for it.
        if (!MainsSteadySet && actState.getPRI_POW() && !lastState.getPRI_POW()) rearm();
    }

    if (actState.getPRI_POW()) reloadOnMains();

    const bool onBattery = actState.getSEC_POW() && !actState.getPRI_POW();
    // On battery with the battery low, what is left is at most the battery-low time: an old battery may not
    // last the rest of the countdown. A missing key (NaN) cuts nothing; a time left that is NaN is cut.
    if (onBattery && LowBatterySet && actState.getBAT_LOW() && !(TurnOffTime <= LowBatteryTurnOffTime)) {
        TurnOffTime = LowBatteryTurnOffTime;
        batteryLowCut = true;
    }
    // Only ever on battery: settings that leave the time at or below zero must not halt a host on mains.
    // An ordered test, so a time that is NaN never runs out.
    if (onBattery && TurnOffTime <= 0) runShutdownSequence();
    // Tested before it is counted: the sequence comes one period after the time reaches zero.
    if (onBattery) TurnOffTime -= SleepTime;
}

bool CInterpreter::shutdownDue() const
{
    // act()'s own test. The reload that act() makes first only happens on mains, where the test is false.
    // The time first: on a steady pass it is all that is looked at. Battery low counts as act() cuts it.
    return (TurnOffTime <= 0 || (LowBatteryHaltsAtOnce && actState.getBAT_LOW())) && actState.getSEC_POW() &&
           !actState.getPRI_POW();
}

bool CInterpreter::getStatechange() const { return statechange; }

double CInterpreter::getTurnOffTime() const { return TurnOffTime; }

HaltDecision CInterpreter::getDecision() const
{
    HaltDecision decision;
    decision.secondsLeft = TurnOffTime;
    decision.fullSeconds = FullTurnOffTime;
    if (shutdownEntry && shutdownDue()) {
        decision.phase = HaltDecision::Phase::Started;
    } else if (actState.getPRI_POW()) {
        decision.phase = HaltDecision::Phase::Idle;
        // After an outage the time holds below full until mains has stayed MainsSteadyTime (reloadOnMains()):
        // each further pass with mains counts a period, and the first to reach it refills.
        if (MainsSteadySet && !(MainsPresentFor >= MainsSteadyTime) && TurnOffTime < FullTurnOffTime) {
            decision.timeHeld = true;
            const double periods = (MainsSteadyTime - MainsPresentFor) / SleepTime;
            if (SleepTime > 0 && periods < 1e12) decision.passesLeft = static_cast<long>(std::ceil(periods));
        }
    } else if (actState.getSEC_POW()) {
        decision.phase = HaltDecision::Phase::Counting;
        // The next pass tests the time before it counts: the sequence comes on the first pass that finds it at
        // or below zero. A time that does not run down (a period of 0, a time that is NaN) brings none.
        const double periods = TurnOffTime / SleepTime;
        if (TurnOffTime <= 0)
            decision.passesLeft = 1;
        else if (SleepTime > 0 && periods < 1e12)
            decision.passesLeft = static_cast<long>(std::ceil(periods)) + 1;
    } else {
        decision.phase = HaltDecision::Phase::Held;
    }
    if (batteryLowCut) decision.cause = HaltDecision::Cause::BatteryLow;
    decision.scriptFailed = scriptFailed;
    decision.fallbackRun = fallbackRun;
    return decision;
}

void CInterpreter::initSetupWiringPi() { USVHandle = wiringPiI2CSetup(board::Address); }

void CInterpreter::setShutdownBytesSent(std::function<void()> callback) { shutdownBytesSent = std::move(callback); }

void CInterpreter::checkCondition(bool last, bool now, const char* key)
{
    if (last == now) return;
    statechange = true;
    if (now) startCommandOf(key);
}

void CInterpreter::checkConditionOff(bool last, bool now, const char* key)
{
    if (last && !now) startCommandOf(key);
}

void CInterpreter::reloadOnMains()
{
    if (MainsSteadySet) {
        // Mains that has only just come back counts nothing yet; each further pass with it adds a period.
        MainsPresentFor = lastState.getPRI_POW() ? MainsPresentFor + SleepTime : 0.0;
        // Until then the time holds where it stood: flickering mains must not refill it.
        if (!(MainsPresentFor >= MainsSteadyTime)) return;
        rearm();
    }
    // Without MainsSteadyTime the expiry was ended on the pass on which mains came back (act()).
    TurnOffTime = FullTurnOffTime;
}

void CInterpreter::rearm()
{
    shutdownEntry = false;
    shutdownScriptstarted = false;
    batteryLowCut = false;
    scriptFailed = false;
    fallbackRun = false;
}

void CInterpreter::startCommandOf(const char* key)
{
    const std::string command = commandValue(VARS, settingsKey(key));
    // The shell puts the command in the background and returns at once; the loop goes on.
    if (!command.empty()) runShell(command + " &");
}

void CInterpreter::runShutdownSequence()
{
    if (!shutdownEntry) {
        CLogger logger;
        logger.makeDatedEntry(ShutdownMessage, lookupValue(VARS, settingsKey("Logfile")));
        shutdownEntry = true;
    }
    // A failed open leaves no handle, so the next expired pass tries again.
    if (USVHandle < 0) initSetupWiringPi();
    wiringPiI2CWrite(USVHandle, board::ShutdownFirstByte);
    wiringPiI2CWrite(USVHandle, board::ShutdownSecondByte);
    if (shutdownBytesSent) shutdownBytesSent();
    // A script that the shell could not run is as no script: "init 0" on every expired pass.
    if (shutdownScriptstarted && !scriptFailed) return;
    const std::string script = scriptFailed ? std::string() : commandValue(VARS, settingsKey("ShutDownScript"));
    if (script.empty()) {
        // Issued on every expired pass until the host goes down.
        runShell(HaltCommand);
        return;
    }
    runShutdownScript(script);
}

void CInterpreter::runShutdownScript(const std::string& script)
{
    // Asked before the run: a syntax error and the script's own "exit 2" give the same status after it.
    const bool parses = checkShellSyntax(script) == 0;
    // In the foreground: the loop waits until the script returns.
    const int status = runShell(script);
    shutdownScriptstarted = true;
    const int code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // 126: found but not executable; 127: not found, or a "#!" interpreter that is not there; -1: no shell.
    const bool notRun = status == -1 || code == 126 || code == 127 || (!parses && code != 0);
    if (!notRun) return;
    scriptFailed = true;
    std::fprintf(stderr, "koraxmonitor: the shell could not run ShutDownScript \"%s\" (%s %d); halting with \"%s\"\n",
                 script.c_str(), !parses && code != 127 && code != 126 ? "a syntax error, status" : "status",
                 status == -1 ? -1 : code, HaltCommand);
    runShell(HaltCommand);
    fallbackRun = true;
}
