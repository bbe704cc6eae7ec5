// The example program of docs/library.md, built from examples/read_once.cpp against this build's
// libraries, on the simulated board: it binds the clock, then the converter, and must do so on one bus
// descriptor (one open, one close), with the facade's start-up lines and its readings as printed.
#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

TEST(ReadOnce, BindsBothChipsOnOneBusDescriptor)
{
    testsupport::TempDir board;
    const auto trace = board.file("trace");
    const auto result = testsupport::run(testsupport::boardsim(
        {"--state", board.file("state"), "--reset", "--virtual-time", "--trace", trace, "--temperature", "21.5",
         "--voltage", "1.024"},
        {READ_ONCE_PATH}));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // A board at power-on keeps time from midnight; virtual time moves only by the program's sleeps.
    EXPECT_EQ(result.out,
              "USE_DEV_LIB \r\nCurrent environment: Raspbian\r\nDEV I2C Device\r\nDEV I2C Device\r\n"
              "time 00:00:00\ntemperature 21.50 C\ninput 1.0240 V\n");

    std::vector<std::string> descriptor_events;
    for (const auto &event : testsupport::trace_events(trace)) {
        if (event.rfind("open", 0) == 0 || event.rfind("bind", 0) == 0 || event.rfind("close", 0) == 0) {
            descriptor_events.push_back(event);
        }
    }
    EXPECT_EQ(descriptor_events, (std::vector<std::string>{"open /dev/i2c-1", "bind 0x68", "bind 0x48", "close"}));
}

}  // namespace
