// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "csignal.h"

namespace {

// Tests that CSignal's generateMessage builds its text from the three flags set through
// setPRI_POW, setSEC_POW and setBAT_LOW. Each flag that is set is named in the order PRI_POW,
// SEC_POW, BAT_LOW, with one trailing space after each name. A parameterized suite covers every
// flag mix, and plain tests check the starting state, replacement of old text and copying.
struct FlagsCase {
    bool pri, sec, bat;
    const char* message;
};

class SignalMessage : public testing::TestWithParam<FlagsCase> {};

TEST_P(SignalMessage, NamesTheConditionsPresentInFixedOrderEachWithOneSpace)
{
    const FlagsCase c = GetParam();
    CSignal signal;
    signal.setPRI_POW(c.pri);
    signal.setSEC_POW(c.sec);
    signal.setBAT_LOW(c.bat);
    signal.generateMessage();
    EXPECT_EQ(signal.getMessage(), c.message);
}

// The eight cases are every true/false mix of the three flags; with none set the expected message
// is empty.
INSTANTIATE_TEST_SUITE_P(AllFlagCombinations, SignalMessage,
                         testing::Values(FlagsCase{false, false, false, ""}, FlagsCase{true, false, false, "PRI_POW "},
                                         FlagsCase{false, true, false, "SEC_POW "},
                                         FlagsCase{false, false, true, "BAT_LOW "},
                                         FlagsCase{true, true, false, "PRI_POW SEC_POW "},
                                         FlagsCase{false, true, true, "SEC_POW BAT_LOW "},
                                         FlagsCase{true, false, true, "PRI_POW BAT_LOW "},
                                         FlagsCase{true, true, true, "PRI_POW SEC_POW BAT_LOW "}));

TEST(Signal, StartsWithNoConditionAndAnEmptyMessage)
{
    const CSignal signal;
    EXPECT_FALSE(signal.getPRI_POW());
    EXPECT_FALSE(signal.getSEC_POW());
    EXPECT_FALSE(signal.getBAT_LOW());
    EXPECT_EQ(signal.getMessage(), "");
}

TEST(Signal, GenerateMessageReplacesTheOldTextRatherThanAppending)
{
    CSignal signal;
    signal.setPRI_POW(true);
    // This first call yields "PRI_POW "; appending would then give "PRI_POW SEC_POW ", not the
    // "SEC_POW " expected below.
    signal.generateMessage();
    signal.setPRI_POW(false);
    signal.setSEC_POW(true);
    signal.generateMessage();
    EXPECT_EQ(signal.getMessage(), "SEC_POW ");
}

TEST(Signal, CopiesAreIndependent)
{
    CSignal original;
    original.setBAT_LOW(true);
    original.setMessage("BAT_LOW ");
    // The original is changed after the copy, so the copy must still hold its own true flag and
    // "BAT_LOW " text.
    CSignal copy(original);
    original.setBAT_LOW(false);
    original.setMessage("");
    EXPECT_TRUE(copy.getBAT_LOW());
    EXPECT_EQ(copy.getMessage(), "BAT_LOW ");
}

}  // namespace
