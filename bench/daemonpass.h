#pragma once

#include <string>

#include "cconfigreader.h"
#include "cinterpreter.h"
#include "clogger.h"
#include "cmonitor.h"
#include "csignal.h"

namespace bench {

/// The daemon's objects and one pass of its loop without the sleep, as main() builds and runs them.
/// The board must be set up before construction: the monitor opens its link at once.
class DaemonPass {
public:
    explicit DaemonPass(const VarMap& VARS) : Logfile(lookupValue(VARS, "Logfile")) { Interpreter.setVARS(VARS); }

    /// One pass: poll, copy the record, decide, and a state line only on a change.
    void run()
    {
        Monitor.updateState();
        actState = Monitor.getState();
        Interpreter.updateState(actState);
        Interpreter.act();
        if (Interpreter.getStatechange()) Logger.signalToLog(actState, Logfile);
    }

    bool changed() const { return Interpreter.getStatechange(); }

private:
    CLogger Logger;
    CMonitor Monitor;
    CInterpreter Interpreter;
    CSignal actState;
    std::string Logfile;
};

/// Settings as a small installation has them; Logfile is the given path. The default turn-off time of
/// 120 s runs out after 120 passes on battery; a run that must stay on battery without reaching the
/// shutdown sequence gives a larger one (4000000000 lasts over a century of passes).
inline VarMap typicalSettings(const std::string& logfile, const std::string& turnOffTime = "120")
{
    std::string text = "Logfile=" + logfile + "\n";
    text += "Sleep=1\n";
    text += "TurnOffTime=" + turnOffTime + "\n";
    text += "ShutDownScript=/usr/local/sbin/ups-shutdown\n";
    text += "PRI_POW=/usr/local/bin/mains-back\n";
    text += "SEC_POW=/usr/local/bin/on-battery\n";
    text += "BAT_LOW=/usr/local/bin/battery-low\n";
    return CConfigReader::parse(text);
}

}  // namespace bench
