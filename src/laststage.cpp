// SPDX-License-Identifier: MIT
#include "laststage.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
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
    const double began = now();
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
        // An ordered test: a time to give up of infinity never comes.
        if (at >= GiveUpAt) {
            if (console) {
                std::fprintf(console,
                             mains ? "koraxmonitor: primary power is back, but RestartOnMains is not over before "
                                     "systemd stops waiting: the host powers off after %.0f s of waiting\n"
                                   : "koraxmonitor: no primary power, and systemd stops waiting soon: the host "
                                     "powers off after %.0f s of waiting\n",
                             at - began);
                std::fflush(console);
            }
            return Outcome::PowerOff;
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
        // Nor past the moment to give up.
        const double beforeGivingUp = GiveUpAt - at;
        if (beforeGivingUp < wait) wait = static_cast<unsigned>(std::ceil(beforeGivingUp));
        if (console) std::fflush(console);
        pause(wait);
    }
}

bool LastStage::leaveNote(const std::string& keptPath, const StageRemount& remount, const std::function<double()>& now,
                          std::FILE* console) const
{
    const auto say = [console](const std::string& text) {
        if (!console) return;
        std::fprintf(console, "koraxmonitor: %s\n", text.c_str());
        std::fflush(console);
    };
    const auto cannot = [&](const std::string& why) {
        say("cannot note the power-off in " + keptPath + ": " + why +
            "; a boot on mains after this power-off will be logged as a restart");
        return false;
    };
    const double began = now();
    const VarMap kept = HaltMark::read(keptPath);
    if (kept.empty()) return cannot("no halt mark there");
    // A mark of another halt is not this one's to amend.
    if (std::atof(lookupValue(kept, HaltMarkSentAtKey).c_str()) != SentAt)
        return cannot("the mark there is of another halt");
    const std::size_t slash = keptPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : keptPath.substr(0, slash);
    bool remounted = false;
    if (const int error = remount.writable(folder, remounted))
        return cannot("its file system cannot be made writable: " + std::string(std::strerror(error)));
    HaltMark mark;
    mark.setPath(keptPath);
    const int written = mark.amend({{HaltMarkNoteKey, HaltMarkPoweredOff}});
    // Read-only again whatever the write did: systemd-shutdown left it so, and the power may go any time.
    const int back = remounted ? remount.readOnly(folder) : 0;
    if (written != 0) return cannot(std::strerror(written));
    char took[32];
    std::snprintf(took, sizeof took, "%.2f", now() - began);
    say("noted the power-off in " + keptPath + " for the next boot (" + took + " s)");
    if (back != 0)
        say("cannot make the file system of " + folder + " read-only again: " + std::string(std::strerror(back)) +
            "; the note is on disk");
    return true;
}
