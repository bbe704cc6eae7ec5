// Test support: the texts that both monitors print around their reports, byte for byte.
#pragma once

#include <string>

namespace testsupport {

// The device layer's start-up lines on a board whose /etc/issue begins with "Raspbian".
inline const std::string start_up_text = "USE_DEV_LIB \r\nCurrent environment: Raspbian\r\nDEV I2C Device\r\n";

// What Ctrl-C prints, last of all.
inline const std::string stop_text = "\r\nHandler:Program stop\r\n";

}  // namespace testsupport
