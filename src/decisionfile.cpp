// SPDX-License-Identifier: MIT
#include "decisionfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "trustedfolder.h"

DecisionFile::DecisionFile() : Tried(false), Pending(false), Failing(false), Updates(0) {}

void DecisionFile::setPath(std::string path)
{
    Path = std::move(path);
    const std::size_t slash = Path.rfind('/');
    // The folder and the name are split at the last slash: "/run/x/decision" gives "/run/x" and
    // "decision", "/decision" gives "/" and "decision", and a bare "decision" gives "." and
    // "decision".
    Folder = slash == std::string::npos ? "." : slash == 0 ? "/" : Path.substr(0, slash);
    Name = slash == std::string::npos ? Path : Path.substr(slash + 1);
    Last = HaltDecision();
    Tried = false;
    // Pending is set only when there is a path, so pending() asks for a first publish() after a
    // new path and never when there is none.
    Pending = !Path.empty();
    Failing = false;
}

void DecisionFile::publish(HaltDecision decision, unsigned period)
{
    if (Path.empty()) return;
    // sameAs() ignores the clock fields, so a countdown that only ticks down leaves the file
    // alone.
    if (Tried && decision.sameAs(Last)) return;
    // Tried and Last are set before the write is attempted, so a failed write is not retried until
    // a different decision comes.
    Tried = true;
    Pending = false;
    Last = decision;
    decision.decidedAt = std::time(nullptr);
    decision.period = period;
    decision.dueAt = 0;
    const bool refills = decision.phase == HaltDecision::Phase::Idle && decision.timeHeld;
    // The due time is the decision time plus passesLeft periods. For example, passesLeft 3 with
    // period 10 at time T gives T+30. A passesLeft of -1 leaves dueAt at 0.
    if ((decision.phase == HaltDecision::Phase::Counting || refills) && decision.passesLeft >= 0)
        decision.dueAt = decision.decidedAt + static_cast<std::time_t>(decision.passesLeft) * period;
    else if (decision.phase == HaltDecision::Phase::Started)
        decision.dueAt = decision.decidedAt;
    // Judged afresh on every write, which are rare: a folder may be changed while the daemon runs.
    const TrustedFolder folder(Folder);
    // The first failure wins: the folder's open error, then EPERM for an unsafe folder, then the
    // write's own error.
    int error = folder.fd() < 0 ? folder.error() : 0;
    if (error == 0 && !folder.safe()) error = EPERM;
    if (error == 0) error = replaceFileIn(folder.fd(), Name, haltDecisionText(decision));
    if (error == 0) {
        // This is said only after a failure was reported, so it appears once per recovery.
        if (Failing) std::fprintf(stderr, "koraxmonitor: decision file %s is up to date again\n", Path.c_str());
        Failing = false;
        Published = decision;
        ++Updates;
        return;
    }
    // An old decision shown as the present one would mislead more than none.
    if (folder.fd() >= 0 && folder.safe()) ::unlinkat(folder.fd(), Name.c_str(), 0);
    // Failing is cleared only by a successful write, so a run of failures is reported once.
    if (Failing) return;
    Failing = true;
    if (!folder.whyUnsafe().empty())
        std::fprintf(stderr,
                     "koraxmonitor: will not write decision file %s: %s; koraxctl status cannot tell what the daemon "
                     "decided\n",
                     Path.c_str(), folder.whyUnsafe().c_str());
    else
        std::fprintf(stderr,
                     "koraxmonitor: cannot write decision file %s: %s; koraxctl status cannot tell what the daemon "
                     "decided until it is written\n",
                     Path.c_str(), std::strerror(error));
}
