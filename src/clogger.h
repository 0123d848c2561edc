// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "csignal.h"

/// The dated entry of the daemon's first good poll on mains after a boot that followed its own shutdown
/// (the reader of the log, koraxctl history, takes it from here too).
constexpr const char* RestartedOnMainsMessage = "KORAX restarted on mains after its shutdown";
/// The dated entry, in its place, when the last shutdown stage noted that its time ran out first and the host
/// powered off: this boot came later, by hand or by the board, on mains or not.
constexpr const char* BootedAfterPowerOffMessage = "KORAX booted after powering off at its shutdown";

/// Formats the log's state lines and dated entries and appends them to the log file.
class CLogger {
public:
    CLogger();

    /// Appends message and a line feed to FileName (created when missing), then closes it. A non-empty
    /// FileName that cannot be written is reported on standard error, with the line that was lost. A line
    /// cut short (a full disk) is reported so; the next line begins with a line feed, so that it is not
    /// glued to the fragment.
    void writeLog(std::string message, std::string FileName);

    /// The local time as "HH:MM:SS YYYY-MM-DD " (strftime "%T %F ").
    std::string getActTime();

    /// "PRI_POW ", "SEC_POW ", "BAT_LOW " for the conditions present, in this order.
    std::string getSignalInfo(const CSignal& signal);

    /// Appends a state line for signal: the time stamp and the conditions present.
    void signalToLog(const CSignal& signal, std::string LogFileName);

    /// Appends a dated entry: the time stamp, one more space and msg.
    void makeDatedEntry(std::string msg, std::string LF);

    /// Names kept for callers; no write reads them.
    void setConfigFile(std::string FileName);
    void setLogFile(std::string FileName);
    std::string getLogFile();

private:
    std::string ConfigFileName;
    std::string LogFile;
};
