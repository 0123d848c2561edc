// SPDX-License-Identifier: MIT
#include "cinterpreter.h"

#include <sys/wait.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "boardprotocol.h"
#include "clogger.h"
#include "haltmark.h"
#include "i2cbus.h"
#include "settingskeys.h"
#include "shell.h"

namespace {
constexpr const char* ShutdownMessage = "KORAX shutdown has started";
constexpr const char* HaltCommand = "init 0";
// A script that the shell cannot run (not found, a syntax error) ends at once: the pass that starts it
// waits this long for such an end, so that "init 0" follows on that very pass.
constexpr int ScriptEndWaitMilliseconds = 500;
constexpr int ScriptEndPollMilliseconds = 10;

void sleepMilliseconds(int milliseconds)
{
    const timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    ::nanosleep(&pause, nullptr);
}

// The exit code in a wait status; -1 for no shell or a signal.
int exitCodeOf(int status) { return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// A wait status in words: "still runs" is the caller's.
std::string endText(int status)
{
    char text[64];
    if (status != -1 && WIFSIGNALED(status))
        std::snprintf(text, sizeof text, "was ended by signal %d", WTERMSIG(status));
    else
        std::snprintf(text, sizeof text, "returned with status %d", exitCodeOf(status));
    return text;
}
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
      fallbackRun(false),
      clock(bootClockSeconds),
      pauseMilliseconds(sleepMilliseconds)
{
}

void CInterpreter::deriveSettings()
{
    // VARS changes only here, so the reload on every pass on mains can take the value converted once.
    FullTurnOffTime = std::atof(lookupValue(VARS, settingsKey("TurnOffTime")).c_str());
    SleepTime = std::atof(lookupValue(VARS, settingsKey("Sleep")).c_str());
    // Missing or empty: NaN, which no ordered test passes, so battery low cuts nothing, as before the key.
    const std::string lowBattery = lookupValue(VARS, settingsKey("LowBatteryTurnOffTime"));
    LowBatteryTurnOffTime = lowBattery.empty() ? NAN : std::atof(lowBattery.c_str());
    LowBatterySet = !std::isnan(LowBatteryTurnOffTime);
    LowBatteryHaltsAtOnce = LowBatteryTurnOffTime <= 0;
    MainsSteadyTime = std::atof(lookupValue(VARS, settingsKey("MainsSteadyTime")).c_str());
    // An ordered test: 0, a negative value and NaN leave every pass with primary power reloading, as before.
    MainsSteadySet = MainsSteadyTime > 0;
    // Missing or empty: the script is run in the foreground and waited for, as it always was.
    const std::string grace = lookupValue(VARS, settingsKey("ShutDownGraceTime"));
    ShutDownGraceTime = grace.empty() ? NAN : std::atof(grace.c_str());
    GraceSet = !std::isnan(ShutDownGraceTime);
}

void CInterpreter::setVARS(VarMap varmap)
{
    VARS = std::move(varmap);
    deriveSettings();
    TurnOffTime = FullTurnOffTime;
    MainsPresentFor = 0.0;
    shutdownScriptstarted = false;
    shutdownEntry = false;
    batteryLowCut = false;
    scriptFailed = false;
    fallbackRun = false;
    takenOver = false;
    restorePending = false;
}

void CInterpreter::reloadVARS(VarMap varmap)
{
    const bool wasFull = TurnOffTime == FullTurnOffTime || (std::isnan(TurnOffTime) && std::isnan(FullTurnOffTime));
    VARS = std::move(varmap);
    deriveSettings();
    TurnOffTime = wasFull ? FullTurnOffTime : atMostFull(TurnOffTime);
}

void CInterpreter::restoreCountdown(double left, double elapsed, bool acrossBoot)
{
    restorePending = true;
    restoreLeft = left;
    restoreElapsed = elapsed < 0 ? 0 : elapsed;
    restoreAcrossBoot = acrossBoot;
}

double CInterpreter::atMostFull(double value) const { return value < FullTurnOffTime ? value : FullTurnOffTime; }

void CInterpreter::applyRestore()
{
    restorePending = false;
    if (actState.getPRI_POW()) {
        // As flicker does: mains that is back holds the time until it has been steady, from this pass on.
        if (MainsSteadySet && (restoreAcrossBoot || restoreElapsed < MainsSteadyTime))
            TurnOffTime = atMostFull(restoreLeft);
        return;
    }
    // The time while no daemon ran counts as time on battery: it may have been.
    TurnOffTime = atMostFull(restoreLeft - (restoreAcrossBoot ? 0.0 : restoreElapsed));
}

void CInterpreter::updateState(CSignal NewState)
{
    lastState = std::move(actState);
    actState = std::move(NewState);
    // Here rather than in act(), so that shutdownDue() already answers for the kept time.
    if (restorePending) applyRestore();
}

void CInterpreter::act()
{
    statechange = false;
    stateLineWritten = false;
    if (scriptRunning) pollScript();
    checkCondition(lastState.getPRI_POW(), actState.getPRI_POW(), "PRI_POW");
    checkCondition(lastState.getSEC_POW(), actState.getSEC_POW(), "SEC_POW");
    checkCondition(lastState.getBAT_LOW(), actState.getBAT_LOW(), "BAT_LOW");
    // Right after the event commands of the pass, in the same order: those of the conditions that went off.
    if (statechange) {
        checkConditionOff(lastState.getPRI_POW(), actState.getPRI_POW(), "PRI_POW_OFF");
        checkConditionOff(lastState.getSEC_POW(), actState.getSEC_POW(), "SEC_POW_OFF");
        checkConditionOff(lastState.getBAT_LOW(), actState.getBAT_LOW(), "BAT_LOW_OFF");
        if (actState.getPRI_POW() && !lastState.getPRI_POW()) {
            // The host outlived its shutdown sequence: the next outage writes its entry and runs its script
            // again, whenever it comes. The time itself follows MainsSteadyTime. Done here, on the change, so
            // that a steady pass on mains pays nothing for it.
            rearmSequence();
            // Without MainsSteadyTime, mains that comes back reloads in full on this very pass.
            if (!MainsSteadySet) rearm();
        }
    }

    if (actState.getPRI_POW()) {
        reloadOnMains();
        BatteryFor = 0;
    }

    const bool onBattery = actState.getSEC_POW() && !actState.getPRI_POW();
    if (onBattery && BatteryFor == 0) heldAtOutageStart = TurnOffTime < FullTurnOffTime;
    // On battery with the battery low, what is left is at most the battery-low time: an old battery may not
    // last the rest of the countdown. A missing key (NaN) cuts nothing; a time left that is NaN is cut.
    const bool lowOnBattery = onBattery && LowBatterySet && actState.getBAT_LOW();
    if (lowOnBattery && !(TurnOffTime <= LowBatteryTurnOffTime)) {
        TurnOffTime = LowBatteryTurnOffTime;
        batteryLowCut = true;
    }
    // The same bound for a host that outlives its script: counted from the first pass with the battery low.
    if (!lowOnBattery)
        LowBatteryLeft = NAN;
    else if (std::isnan(LowBatteryLeft))
        LowBatteryLeft = LowBatteryTurnOffTime;
    // Only ever on battery: settings that leave the time at or below zero must not halt a host on mains.
    // An ordered test, so a time that is NaN never runs out.
    if (onBattery && TurnOffTime <= 0) runShutdownSequence();
    // Tested before it is counted: the sequence comes one period after the time reaches zero.
    if (onBattery) {
        TurnOffTime -= SleepTime;
        BatteryFor += SleepTime;
        LowBatteryLeft -= SleepTime;
    }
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

void CInterpreter::setStateLineBeforeHalt(std::function<void(const CSignal&)> callback)
{
    stateLineBeforeHalt = std::move(callback);
}

void CInterpreter::setClock(std::function<double()> now, std::function<void(int)> pause)
{
    clock = std::move(now);
    pauseMilliseconds = std::move(pause);
}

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

void CInterpreter::rearmSequence()
{
    shutdownEntry = false;
    shutdownScriptstarted = false;
    scriptFailed = false;
    fallbackRun = false;
    takenOver = false;
}

void CInterpreter::rearm()
{
    rearmSequence();
    batteryLowCut = false;
}

void CInterpreter::startCommandOf(const char* key)
{
    const std::string command = commandValue(VARS, settingsKey(key));
    // The shell puts the command in the background and returns at once; the loop goes on.
    if (!command.empty()) runShell(command + " &");
}

void CInterpreter::beforeHaltCommand(bool starting, const std::string& next)
{
    if (statechange && !stateLineWritten && stateLineBeforeHalt) {
        stateLineBeforeHalt(actState);
        stateLineWritten = true;
    }
    if (!starting) return;
    // The journal's one line on why the host goes down.
    char cause[256];
    if (LowBatterySet && actState.getBAT_LOW())
        std::snprintf(cause, sizeof cause, "the battery is low (LowBatteryTurnOffTime %g s)", LowBatteryTurnOffTime);
    else if (heldAtOutageStart && MainsSteadySet)
        std::snprintf(cause, sizeof cause,
                      "TurnOffTime %g s has run out over %g s on battery since mains was last steady "
                      "(MainsSteadyTime %g s held the time)",
                      FullTurnOffTime, FullTurnOffTime - TurnOffTime, MainsSteadyTime);
    else
        std::snprintf(cause, sizeof cause, "TurnOffTime %g s has run out", FullTurnOffTime);
    std::string then = "\"" + next + "\"";
    if (next != HaltCommand) {
        then = "ShutDownScript " + then;
        if (GraceSet) {
            char grace[96];
            std::snprintf(grace, sizeof grace, ", then \"%s\" if the host is still up after ShutDownGraceTime %g s",
                          HaltCommand, ShutDownGraceTime);
            then += grace;
        }
    }
    std::fprintf(stderr, "koraxmonitor: shutting down after %g s on battery: %s; running %s\n", BatteryFor, cause,
                 then.c_str());
}

void CInterpreter::runShutdownSequence()
{
    const bool starting = !shutdownEntry;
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
    // The host outlived the script: "init 0" on every expired pass from now on.
    if (takenOver) {
        beforeHaltCommand(starting, HaltCommand);
        runShell(HaltCommand);
        return;
    }
    if (GraceSet && !scriptFailed) {
        runWatchedScript(starting);
        return;
    }
    // A script that the shell could not run is as no script: "init 0" on every expired pass.
    if (shutdownScriptstarted && !scriptFailed) {
        takeOverWhenDue();
        return;
    }
    const std::string script = scriptFailed ? std::string() : commandValue(VARS, settingsKey("ShutDownScript"));
    if (script.empty()) {
        // Issued on every expired pass until the host goes down.
        beforeHaltCommand(starting, HaltCommand);
        runShell(HaltCommand);
        return;
    }
    beforeHaltCommand(starting, script);
    runShutdownScript(script);
}

bool CInterpreter::shellCouldNotRun(int status, bool parses) const
{
    const int code = exitCodeOf(status);
    // 126: found but not executable; 127: not found, or a "#!" interpreter that is not there; -1: no shell.
    return status == -1 || code == 126 || code == 127 || (!parses && code != 0);
}

void CInterpreter::fallBack(const std::string& script, int status, bool parses)
{
    const int code = exitCodeOf(status);
    scriptFailed = true;
    std::fprintf(stderr, "koraxmonitor: the shell could not run ShutDownScript \"%s\" (%s %d); halting with \"%s\"\n",
                 script.c_str(), !parses && code != 127 && code != 126 ? "a syntax error, status" : "status",
                 status == -1 ? -1 : code, HaltCommand);
    runShell(HaltCommand);
    fallbackRun = true;
}

void CInterpreter::runShutdownScript(const std::string& script)
{
    // Asked before the run: a syntax error and the script's own "exit 2" give the same status after it.
    scriptParses = checkShellSyntax(script) == 0;
    scriptStartedAt = clock();
    // In the foreground: the loop waits until the script returns.
    scriptStatus = runShell(script);
    scriptReturned = true;
    shutdownScriptstarted = true;
    if (shellCouldNotRun(scriptStatus, scriptParses)) fallBack(script, scriptStatus, scriptParses);
}

void CInterpreter::pollScript()
{
    int status = 0;
    if (!shellEnded(scriptHandle, status)) return;
    scriptRunning = false;
    scriptReturned = true;
    scriptStatus = status;
    std::fprintf(stderr, "koraxmonitor: ShutDownScript \"%s\" %s, %.0f s after it started\n",
                 commandValue(VARS, settingsKey("ShutDownScript")).c_str(), endText(status).c_str(),
                 clock() - scriptStartedAt);
}

void CInterpreter::runWatchedScript(bool starting)
{
    const std::string script = commandValue(VARS, settingsKey("ShutDownScript"));
    if (shutdownScriptstarted) {
        // It ended since: one that the shell could not run is replaced at once.
        if (scriptReturned && shellCouldNotRun(scriptStatus, scriptParses)) {
            fallBack(script, scriptStatus, scriptParses);
            return;
        }
        takeOverWhenDue();
        return;
    }
    if (script.empty()) {
        beforeHaltCommand(starting, HaltCommand);
        runShell(HaltCommand);
        return;
    }
    beforeHaltCommand(starting, script);
    shutdownScriptstarted = true;
    // One from an earlier expiry still runs: it is not started twice, and the grace counts from now.
    scriptStartedAt = clock();
    if (scriptRunning) return;
    scriptParses = checkShellSyntax(script) == 0;
    scriptHandle = startShell(script);
    scriptReturned = false;
    if (scriptHandle < 0) {
        scriptReturned = true;
        scriptStatus = -1;
        fallBack(script, -1, scriptParses);
        return;
    }
    scriptRunning = true;
    // A script that the shell cannot run ends at once: wait a moment for that, and no longer.
    for (int waited = 0; scriptRunning && waited < ScriptEndWaitMilliseconds; waited += ScriptEndPollMilliseconds) {
        pollScript();
        if (!scriptRunning) break;
        pauseMilliseconds(ScriptEndPollMilliseconds);
    }
    if (scriptReturned && shellCouldNotRun(scriptStatus, scriptParses)) fallBack(script, scriptStatus, scriptParses);
}

bool CInterpreter::takeOverWhenDue()
{
    const double since = clock() - scriptStartedAt;
    const bool graceOver = GraceSet && since >= ShutDownGraceTime;
    // Battery low halts soon, whatever the script is doing: the battery may not wait for it.
    const bool lowDue = LowBatteryLeft <= 0;
    if (!graceOver && !lowDue) return false;
    const std::string script = commandValue(VARS, settingsKey("ShutDownScript"));
    const std::string state =
        scriptRunning ? std::string("still runs") : endText(scriptStatus) + ", and the host is still up";
    char reason[96];
    if (graceOver)
        std::snprintf(reason, sizeof reason, "ShutDownGraceTime %g s", ShutDownGraceTime);
    else
        std::snprintf(reason, sizeof reason, "the battery is low: LowBatteryTurnOffTime %g s", LowBatteryTurnOffTime);
    std::fprintf(stderr, "koraxmonitor: ShutDownScript \"%s\" %s %.0f s after it started (%s); halting with \"%s\"\n",
                 script.c_str(), state.c_str(), since, reason, HaltCommand);
    takenOver = true;
    beforeHaltCommand(false, HaltCommand);
    runShell(HaltCommand);
    return true;
}
