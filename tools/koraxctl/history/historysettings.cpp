// SPDX-License-Identifier: MIT
#include "historysettings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cinterpreter.h"
#include "settingskeys.h"

namespace koraxctl {

HistorySettings historySettings(const std::string& path, const VarMap& VARS)
{
    // The daemon's conversions: the interpreter's for the turn-off time, atof and atoi of Sleep as the
    // countdown and the pause take it.
    HistorySettings settings;
    settings.path = path;
    CInterpreter Interpreter;
    Interpreter.setVARS(VARS);
    settings.read = true;
    settings.Logfile = lookupValue(VARS, settingsKey("Logfile"));
    settings.TurnOffTime = Interpreter.getTurnOffTime();
    settings.SleepTime = std::atof(lookupValue(VARS, settingsKey("Sleep")).c_str());
    const int period = std::atoi(lookupValue(VARS, settingsKey("Sleep")).c_str());
    settings.pause = period < 0 ? 0 : static_cast<unsigned>(period);
    return settings;
}

HistorySettings readHistorySettings(const std::string& path, std::string& why)
{
    HistorySettings settings;
    settings.path = path;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string bytes;
    if (fd < 0 || !readAll(fd, bytes)) {
        why = std::strerror(errno);
        settings.why = why;
        if (fd >= 0) ::close(fd);
        return settings;
    }
    ::close(fd);
    return historySettings(path, CConfigReader::parse(bytes));
}

}  // namespace koraxctl
