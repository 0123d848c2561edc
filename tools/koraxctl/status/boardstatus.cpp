// SPDX-License-Identifier: MIT
#include "boardstatus.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "boardprotocol.h"
#include "i2cbus.h"
#include "jsontext.h"
#include "linuxi2c.h"
#include "nutstatusfile.h"

namespace koraxctl {

namespace {
// The status record that the daemon's monitor makes of this answer.
CSignal recordOf(const BoardPoll& poll)
{
    // Meaningful only for an answered poll: both callers reach it only after checking
    // poll.answered, so the status byte is a real answer from the board.
    CSignal state;
    board::decodeStatus(poll.status, state);
    return state;
}

}  // namespace

BoardPoll pollBoard()
{
    BoardPoll poll{"", false, 0, "", 0, 0};
    // The device name is taken even when the open fails, so the messages and hints below can still
    // name the bus that was tried.
    const int fd = linuxI2COpen(board::Address);
    poll.device = linuxI2CDevice();
    if (fd < 0) {
        poll.failed = "cannot open";
        poll.error = i2cErrorOf(fd);
        return poll;
    }
    // The daemon's poll: the request, then at once the read; the request's result only explains a failure.
    const int written = linuxI2CWriteByte(fd, board::StatusRequest);
    // A failed request does not stop the read, and it does not mark the poll failed: only the read
    // decides answered, and writeError is kept apart to explain a read failure.
    if (written < 0) poll.writeError = i2cErrorOf(written);
    const int status = linuxI2CReadByte(fd);
    // A negative result is an error code; i2cErrorOf turns it into the errno value that hintFor
    // switches on and strerror prints.
    if (status < 0) {
        poll.failed = "no answer from";
        poll.error = i2cErrorOf(status);
    } else {
        poll.answered = true;
        poll.status = status;
    }
    return poll;
}

std::string hintFor(const BoardPoll& poll)
{
    // An answered poll needs no hint, so the empty string stands for none.
    if (poll.answered) return "";
    // Each errno group points at a different layer: ENOENT at a missing device node, EACCES and
    // EPERM at permissions, EBUSY at a kernel driver, the I/O errors at the board itself.
    switch (poll.error) {
        case ENOENT:
            return "I2C is not enabled or the i2c-dev module is not loaded: enable I2C (dtparam=i2c_arm=on in the "
                   "boot config, or raspi-config), then run \"modprobe i2c-dev\"";
        case EACCES:
        case EPERM:
            return "no permission: run as root, or as a member of the group that owns " + poll.device;
        case EBUSY:
            return "a kernel driver holds address 0x18 on " + poll.device;
        case ENXIO:
        case EREMOTEIO:
        case EIO:
        case ETIMEDOUT:
            return "nothing answers at 0x18: is the board seated on the header, and does \"i2cdetect -y 1\" show 0x18?";
        default:
            return "is the board seated, and is I2C enabled?";
    }
}

std::string describePoll(const BoardPoll& poll)
{
    char line[256];
    // poll.failed reads as the start of the sentence, e.g. "cannot open the UPS board at 0x18 on
    // …" or "no answer from …".
    if (!poll.answered) {
        std::string text;
        std::snprintf(line, sizeof line, "%s the UPS board at 0x%02x on %s: %s\n", poll.failed.c_str(), board::Address,
                      poll.device.c_str(), std::strerror(poll.error));
        text += line;
        // The request's error is shown only when it adds something: a write and a read that both
        // fail with EIO give one line, not two.
        if (poll.writeError != 0 && poll.writeError != poll.error) {
            std::snprintf(line, sizeof line, "the status request failed first: %s\n", std::strerror(poll.writeError));
            text += line;
        }
        return text + "hint: " + hintFor(poll) + "\n";
    }
    const CSignal state = recordOf(poll);
    // In the summary below, primary power wins: secondary together with primary still reads as
    // running on primary power.
    const bool primary = state.getPRI_POW();
    const bool secondary = state.getSEC_POW();
    const bool low = state.getBAT_LOW();
    std::snprintf(line, sizeof line, "UPS board at 0x%02x on %s: status 0x%02x\n", board::Address, poll.device.c_str(),
                  poll.status);
    std::string text = line;
    text += std::string("primary power:   ") + (primary ? "present" : "absent") + "\n";
    text += std::string("secondary power: ") + (secondary ? "present" : "absent") + "\n";
    text += std::string("battery:         ") + (low ? "low" : "not low") + "\n";
    // What the daemon's NUT status file says for this record before any shutdown; nullptr: not known.
    const char* nut = nutStatus(state, false);
    text += std::string("in NUT's words: ") +
            (nut ? std::string("ups.status ") + nut : "unknown (the daemon removes its NUT status file)") + "\n";
    // What the daemon makes of it is its own decision, which koraxctl status reads from the daemon.
    if (secondary && !primary)
        text += "the host runs on battery\n";
    else if (primary)
        text += "the host runs on primary power\n";
    else
        text += "neither power is present\n";
    return text;
}

// more is spliced in just before the closing brace, so a caller that passes anything must begin it
// with a comma; the address is written as a decimal number, as JSON has no hex literal.
std::string pollAsJson(const BoardPoll& poll, const std::string& more)
{
    char number[16];
    std::snprintf(number, sizeof number, "%d", board::Address);
    std::string json = "{\"device\":" + jsonString(poll.device) + ",\"address\":" + number;
    if (!poll.answered) {
        return json + ",\"answered\":false,\"error\":" + jsonString(std::strerror(poll.error)) +
               ",\"errno\":" + std::to_string(poll.error) + ",\"hint\":" + jsonString(hintFor(poll)) + more + "}\n";
    }
    const CSignal state = recordOf(poll);
    // These are bare JSON literals, not strings, and nut_status becomes null when nutStatus
    // returns nullptr.
    const auto flag = [](bool set) { return set ? "true" : "false"; };
    const char* nut = nutStatus(state, false);
    return json + ",\"answered\":true,\"status\":" + std::to_string(poll.status) +
           ",\"primary_power\":" + flag(state.getPRI_POW()) + ",\"secondary_power\":" + flag(state.getSEC_POW()) +
           ",\"battery_low\":" + flag(state.getBAT_LOW()) +
           ",\"nut_status\":" + (nut ? jsonString(nut) : std::string("null")) + more + "}\n";
}

}  // namespace koraxctl
