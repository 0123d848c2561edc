// SPDX-License-Identifier: MIT
// koraxctl status: the daemon's poll against a stand-in for the i2c-dev calls, and the real program on a
// host without a bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "boardstatus.h"
#include "fakelinuxi2c.h"
#include "toolrun.h"

namespace {

struct StatusCase {
    const char* name;
    fakei2c::Answers answers;
    std::vector<std::string> calls;  // what reached the bus, in order
    bool answered;
    std::vector<std::string> words;  // lines or parts that the report must hold
    std::string json;                // a part of the JSON report
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

fakei2c::Answers answering(int open, int openErrno, int write, int read, const char* device = "/dev/i2c-1")
{
    fakei2c::Answers answers;
    answers.open = open;
    answers.openErrno = openErrno;
    answers.write = write;
    answers.read = read;
    answers.device = device;
    return answers;
}

const std::vector<std::string> Poll = {"open 0x18", "write 3 0x00", "read 3"};

class StatusPoll : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusPoll, ReportsWhatTheBoardSaid)
{
    const StatusCase& c = GetParam();
    fakei2c::set(c.answers);
    const koraxctl::BoardPoll poll = koraxctl::pollBoard();
    EXPECT_EQ(c.calls, fakei2c::calls());
    EXPECT_EQ(c.answered, poll.answered);
    const std::string text = koraxctl::describePoll(poll);
    for (const std::string& word : c.words) EXPECT_NE(text.find(word), std::string::npos) << word << "\nin:\n" << text;
    const std::string json = koraxctl::pollAsJson(poll);
    EXPECT_NE(json.find(c.json), std::string::npos) << json;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StatusPoll,
    ::testing::Values(
        StatusCase{"mains_and_battery",
                   answering(3, 0, 0, 0x03),
                   Poll,
                   true,
                   {"status 0x03", "primary power:   present", "secondary power: present", "battery:         not low",
                    "in NUT's words: ups.status OL\n", "runs on primary power"},
                   "\"status\":3,\"primary_power\":true,\"secondary_power\":true,\"battery_low\":false,"
                   "\"nut_status\":\"OL\"}"},
        StatusCase{"on_battery_low",
                   answering(3, 0, 0, 0x06),
                   Poll,
                   true,
                   {"primary power:   absent", "secondary power: present", "battery:         low",
                    "in NUT's words: ups.status OB LB\n", "runs on battery"},
                   "\"primary_power\":false,\"secondary_power\":true,\"battery_low\":true,\"nut_status\":\"OB LB\"}"},
        StatusCase{"upper_bits_ignored",
                   answering(3, 0, 0, 0xF8),
                   Poll,
                   true,
                   {"status 0xf8", "primary power:   absent", "secondary power: absent", "battery:         not low",
                    "in NUT's words: unknown"},
                   "\"status\":248,\"primary_power\":false,\"secondary_power\":false,\"battery_low\":false,"
                   "\"nut_status\":null}"},
        StatusCase{"no_bus_device",
                   answering(-1, ENOENT, 0, 0),
                   {"open 0x18"},
                   false,
                   {"cannot open the UPS board at 0x18 on /dev/i2c-1: No such file or directory", "modprobe i2c-dev",
                    "I2C is not enabled"},
                   "\"answered\":false,\"error\":\"No such file or directory\",\"errno\":2"},
        StatusCase{"no_permission",
                   answering(-1, EACCES, 0, 0),
                   {"open 0x18"},
                   false,
                   {"Permission denied", "run as root"},
                   "\"errno\":13"},
        StatusCase{"address_taken_by_a_driver",
                   answering(-1, EBUSY, 0, 0, "/dev/i2c-0"),
                   {"open 0x18"},
                   false,
                   {"on /dev/i2c-0: Device or resource busy", "kernel driver holds address 0x18"},
                   "\"errno\":16"},
        StatusCase{"nothing_at_the_address",
                   answering(3, 0, -ENXIO, -ENXIO),
                   Poll,
                   false,
                   {"no answer from the UPS board at 0x18 on /dev/i2c-1: No such device or address",
                    "nothing answers at 0x18"},
                   "\"hint\":\"nothing answers at 0x18"},
        StatusCase{"request_failed_read_answered",
                   answering(3, 0, -EIO, 0x03),
                   Poll,
                   true,
                   {"status 0x03"},
                   "\"answered\":true"},
        StatusCase{"read_fails_after_request_failed_otherwise",
                   answering(3, 0, -EREMOTEIO, -EIO),
                   Poll,
                   false,
                   {"Input/output error", "the status request failed first: Remote I/O error"},
                   "\"errno\":5"}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// The real program, on a host without an I2C bus: a message naming the device and the error, and a hint.
TEST(StatusProgram, WithoutBusNamesDeviceErrorAndHint)
{
    if (::access("/dev/i2c-1", F_OK) == 0 || ::access("/dev/i2c-0", F_OK) == 0)
        GTEST_SKIP() << "this host has an I2C bus; what answers on it is not known here";
    const ToolResult text = runTool({KORAXCTL, "status"});
    EXPECT_EQ(2, text.exitCode);
    EXPECT_NE(text.err.find("koraxctl: cannot open the UPS board at 0x18 on /dev/i2c-1: No such file or directory"),
              std::string::npos)
        << text.err;
    EXPECT_NE(text.err.find("hint: I2C is not enabled"), std::string::npos) << text.err;
    const ToolResult json = runTool({KORAXCTL, "status", "--json"});
    EXPECT_EQ(2, json.exitCode);
    EXPECT_EQ(0u, json.out.find("{\"device\":\"/dev/i2c-1\",\"address\":24,\"answered\":false")) << json.out;
}

}  // namespace
