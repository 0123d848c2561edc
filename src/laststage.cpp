// SPDX-License-Identifier: MIT
#include "laststage.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "haltmark.h"

LastStage::LastStage(VarMap mark, std::string verb)
    : Halting(verb == "poweroff" || verb == "halt"),
      Marked(!mark.empty()),
      Enabled(!lookupValue(mark, "RestartOnMains").empty()),
      Delay(std::atof(lookupValue(mark, "RestartOnMains").c_str())),
      SentAt(std::atof(lookupValue(mark, HaltMarkSentAtKey).c_str())),
      Period(1)
{
    const int sleep = std::atoi(lookupValue(mark, "Sleep").c_str());
    // A pause of 0 would keep a core and the bus busy on the battery's last charge.
    if (sleep > 1) Period = static_cast<unsigned>(sleep);
}

bool LastStage::wanted() const { return Halting && Marked && Enabled; }

double LastStage::latestRestart() const
{
    // Mains that comes back just after a poll on battery is seen one period later.
    return (Delay < 0 ? 0.0 : Delay) + Period + LastStageMargin;
}

LastStage::Outcome LastStage::run(CMonitor& monitor, const std::function<double()>& now,
                                  const std::function<void(unsigned)>& pause, std::FILE* console) const
{
    if (!wanted()) return Outcome::LeaveAlone;
    // Ordered tests, so a delay of nan never passes: such a host powers off when systemd stops waiting.
    const double restartAt = SentAt + (Delay < 0 ? 0.0 : Delay);
    bool toldBattery = false;
    bool toldDelay = false;
    for (;;) {
        monitor.updateState();
        // A silent board is not mains: the monitor would keep the last answer, which may be an old one.
        const bool mains = monitor.answered() && monitor.getState().getPRI_POW();
        const double at = now();
        if (mains && at >= restartAt) {
            if (console) {
                std::fprintf(console, "koraxmonitor: primary power is back: restarting\n");
                // The restart comes next and flushes nothing.
                std::fflush(console);
            }
            return Outcome::Reboot;
        }
        unsigned wait = Period;
        if (mains) {
            const double left = restartAt - at;
            if (!toldDelay && console) {
                std::fprintf(console,
                             "koraxmonitor: primary power is back: restarting %.0f s after the shutdown bytes "
                             "(RestartOnMains), in %.0f s\n",
                             Delay, std::ceil(left));
                toldDelay = true;
            }
            // To the moment itself when it comes before the next poll.
            if (left < wait) wait = static_cast<unsigned>(std::ceil(left));
        } else if (!toldBattery && console) {
            std::fprintf(console,
                         "koraxmonitor: on battery: waiting for primary power to restart (polling the UPS board "
                         "every %u s); the board may cut the power meanwhile\n",
                         Period);
            toldBattery = true;
        }
        if (console) std::fflush(console);
        pause(wait);
    }
}
