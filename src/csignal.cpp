// SPDX-License-Identifier: MIT
#include "csignal.h"

#include <utility>

// All three flags start false, so a fresh record reports no condition.
CSignal::CSignal() : PRI_POW(false), SEC_POW(false), BAT_LOW(false) {}

void CSignal::setPRI_POW(bool value) { PRI_POW = value; }
bool CSignal::getPRI_POW() const { return PRI_POW; }
void CSignal::setSEC_POW(bool value) { SEC_POW = value; }
bool CSignal::getSEC_POW() const { return SEC_POW; }
void CSignal::setBAT_LOW(bool value) { BAT_LOW = value; }
bool CSignal::getBAT_LOW() const { return BAT_LOW; }

void CSignal::setMessage(std::string text) { message = std::move(text); }
std::string CSignal::getMessage() const { return message; }

void CSignal::generateMessage()
{
    // Cleared first, so that calling it again does not repeat the words. For example, PRI_POW and
    // BAT_LOW set give "PRI_POW BAT_LOW ", with a trailing space, and no flag set gives "".
    message.clear();
    if (PRI_POW) message += "PRI_POW ";
    if (SEC_POW) message += "SEC_POW ";
    if (BAT_LOW) message += "BAT_LOW ";
}
