// koraxmonitor: polls the UPS board, starts the configured commands, logs every change, and shuts the
// host down before the battery runs out.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cconfigreader.h"
#include "cinterpreter.h"
#include "clogger.h"
#include "cmonitor.h"
#include "csignal.h"

#ifndef KORAX_CONFIG_FILE
#define KORAX_CONFIG_FILE "/usr/share/koraxmonitor/config.korax"
#endif

int main(int, char**)
{
    CLogger Logger;
    CMonitor Monitor;  // opens the board link before the settings are read
    CInterpreter Interpreter;
    CSignal actState;
    CConfigReader Reader;

    const VarMap VARS = Reader.readFile(KORAX_CONFIG_FILE);
    const std::string Logfile = lookupValue(VARS, "Logfile");
    int sleeptime = std::atoi(lookupValue(VARS, "Sleep").c_str());
    // sleep() would read a negative period as some 136 years and polling would stop.
    if (sleeptime < 0) sleeptime = 0;
    Interpreter.setVARS(VARS);

    for (;;) {
        Monitor.updateState();
        actState = Monitor.getState();
        Interpreter.updateState(actState);
        Interpreter.act();
        if (Interpreter.getStatechange()) Logger.signalToLog(actState, Logfile);
        sleep(static_cast<unsigned>(sleeptime));
    }
}
