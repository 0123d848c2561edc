// SPDX-License-Identifier: MIT
#pragma once

#include <string>

/// The status record: the board's three conditions and their text form.
class CSignal {
public:
    /// A record with no condition present and an empty message.
    CSignal();

    /// Primary (mains) power is present.
    void setPRI_POW(bool value);
    bool getPRI_POW() const;
    /// Secondary (battery) power is present.
    void setSEC_POW(bool value);
    bool getSEC_POW() const;
    /// The battery is low.
    void setBAT_LOW(bool value);
    bool getBAT_LOW() const;

    /// The text form of the flags, as generateMessage left it.
    void setMessage(std::string text);
    std::string getMessage() const;

    /// Rebuilds the message: "PRI_POW ", "SEC_POW ", "BAT_LOW " for the flags that are set, in this order.
    void generateMessage();

private:
    std::string message;
    bool PRI_POW;
    bool SEC_POW;
    bool BAT_LOW;
};
