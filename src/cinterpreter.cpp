// SPDX-License-Identifier: MIT
#include "cinterpreter.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "boardprotocol.h"
#include "clogger.h"
#include "i2cbus.h"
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
      FullTurnOffTime(0.0)
{
}

void CInterpreter::setVARS(VarMap varmap)
{
    VARS = std::move(varmap);
    // VARS changes only here, so the reload on every pass on mains can take the value converted once.
    FullTurnOffTime = std::atof(lookupValue(VARS, "TurnOffTime").c_str());
    TurnOffTime = FullTurnOffTime;
    SleepTime = std::atof(lookupValue(VARS, "Sleep").c_str());
    shutdownScriptstarted = false;
    shutdownEntry = false;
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
    }

    if (actState.getPRI_POW()) TurnOffTime = FullTurnOffTime;

    const bool onBattery = actState.getSEC_POW() && !actState.getPRI_POW();
    // Only ever on battery: settings that leave the time at or below zero must not halt a host on mains.
    // An ordered test, so a time that is NaN never runs out.
    if (onBattery && TurnOffTime <= 0) runShutdownSequence();
    // Tested before it is counted: the sequence comes one period after the time reaches zero.
    if (onBattery) TurnOffTime -= SleepTime;
}

bool CInterpreter::shutdownDue() const
{
    // act()'s own test. The reload that act() makes first only happens on mains, where the test is false.
    // The time first: on a steady pass it is all that is looked at.
    return TurnOffTime <= 0 && actState.getSEC_POW() && !actState.getPRI_POW();
}

bool CInterpreter::getStatechange() const { return statechange; }

double CInterpreter::getTurnOffTime() const { return TurnOffTime; }

HaltDecision CInterpreter::getDecision() const
{
    HaltDecision decision;
    decision.secondsLeft = TurnOffTime;
    if (shutdownEntry && shutdownDue()) {
        decision.phase = HaltDecision::Phase::Started;
    } else if (actState.getPRI_POW()) {
        decision.phase = HaltDecision::Phase::Idle;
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
    // Left at their defaults until the interpreter keeps them: a cut of the time for a low battery (cause),
    // a ShutDownScript that the shell could not run (scriptFailed), "init 0" run in its place (fallbackRun).
    return decision;
}

void CInterpreter::initSetupWiringPi() { USVHandle = wiringPiI2CSetup(board::Address); }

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

void CInterpreter::startCommandOf(const char* key)
{
    const std::string command = lookupValue(VARS, key);
    // The shell puts the command in the background and returns at once; the loop goes on.
    if (!command.empty()) runShell(command + " &");
}

void CInterpreter::runShutdownSequence()
{
    if (!shutdownEntry) {
        CLogger logger;
        logger.makeDatedEntry(ShutdownMessage, lookupValue(VARS, "Logfile"));
        shutdownEntry = true;
    }
    // A failed open leaves no handle, so the next expired pass tries again.
    if (USVHandle < 0) initSetupWiringPi();
    wiringPiI2CWrite(USVHandle, board::ShutdownFirstByte);
    wiringPiI2CWrite(USVHandle, board::ShutdownSecondByte);
    if (shutdownScriptstarted) return;
    const std::string script = lookupValue(VARS, "ShutDownScript");
    if (script.empty()) {
        // Issued on every expired pass until the host goes down.
        runShell(HaltCommand);
        return;
    }
    // In the foreground: the loop waits until the script returns.
    runShell(script);
    shutdownScriptstarted = true;
}
