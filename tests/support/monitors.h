// Test support for the two monitors: the texts both print around their reports, byte for byte, and
// what a clean stop looks like.
#pragma once

#include "process.h"

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// The device layer's start-up: the banner, the environment line as far as its first word, the halt
// message on an unknown platform, and all three start-up lines on a board whose /etc/issue begins
// with "Raspbian".
inline const std::string banner_text = "USE_DEV_LIB \r\n";
inline const std::string environment_text = "Current environment: ";
inline const std::string halt_text = "Device read failed or unrecognized!!!\r\n";
inline const std::string start_up_text = banner_text + environment_text + "Raspbian\r\nDEV I2C Device\r\n";

// What Ctrl-C prints, last of all.
inline const std::string stop_text = "\r\nHandler:Program stop\r\n";

// Stopped by SIGINT as the programs stop: in time, by exiting with status 0, nothing on standard error.
inline void expect_clean_stop(const RunResult &r)
{
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

}  // namespace testsupport
