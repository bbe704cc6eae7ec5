// The emulator that runs the target's programs in a cross build (qemu-user), for the stress tests that
// start the simulated board themselves rather than through testsupport::run.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace stress {

// argv with the emulator's command in front in a cross build; argv itself in a native one.
inline std::vector<std::string> through_target_emulator(const std::vector<std::string> &argv)
{
#ifdef TARGET_EMULATOR
    std::vector<std::string> command;
    std::istringstream words(TARGET_EMULATOR);
    for (std::string word; words >> word;) {
        command.push_back(word);
    }
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
#else
    return argv;
#endif
}

}  // namespace stress
