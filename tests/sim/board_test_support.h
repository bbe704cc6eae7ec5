// A fresh simulated board per test: its own state and trace files in a temporary directory, and a way
// to run programs (the probes in build/tests, the programs in build/bin, or tools on PATH) on it.
#pragma once

#include "process.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <elf.h>
#include <filesystem>
#include <fstream>

#include <string>
#include <vector>

namespace boardtest {

inline std::string probe_path(const std::string &name)
{
    return std::string(BOARD_TEST_DIR) + "/" + name;
}

// word in single quotes for a shell command line: a checkout's path may hold a space.
inline std::string shell_quoted(const std::string &word)
{
    std::string quoted(1, '\'');
    quoted += word;
    quoted += '\'';
    return quoted;
}

class Board : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::string state = dir.file("state");
    std::string trace_file = dir.file("trace");

    // boardsim with this board's state and trace, the given options, then the program.
    testsupport::RunResult run(std::vector<std::string> options, const std::vector<std::string> &program,
                               const testsupport::RunOptions &how = {}) const
    {
        options.insert(options.begin(), {"--state", state, "--trace", trace_file});
        return testsupport::run(testsupport::boardsim(options, program), how);
    }

    // board_probe with these commands, in virtual time unless told otherwise.
    testsupport::RunResult probe(const std::vector<std::string> &commands, std::vector<std::string> options = {}) const
    {
        options.push_back("--virtual-time");
        std::vector<std::string> program{probe_path("board_probe")};
        program.insert(program.end(), commands.begin(), commands.end());
        return run(options, program);
    }

    std::vector<std::string> trace() const { return testsupport::trace_events(trace_file); }
    std::vector<std::string> trace_lines() const { return testsupport::split_lines(testsupport::read_file(trace_file)); }
};

// A copy of a program marked for another machine than its own (x86-64 for ARM, 64-bit ARM otherwise).
inline void copy_for_other_machine(const std::string &from, const std::string &to)
{
    std::filesystem::copy_file(from, to);
    std::fstream file(to, std::ios::in | std::ios::out | std::ios::binary);
    char machine[2] = {};
    file.seekg(offsetof(Elf64_Ehdr, e_machine));
    file.read(machine, sizeof machine);
    const unsigned other = machine[0] == static_cast<char>(EM_X86_64) ? EM_AARCH64 : EM_X86_64;
    const char patched[2] = {static_cast<char>(other & 0xff), static_cast<char>(other >> 8)};  // little-endian
    file.seekp(offsetof(Elf64_Ehdr, e_machine));
    file.write(patched, sizeof patched);
}

// Whether a program can be found on PATH (or at its path).
bool have_program(const std::string &name);

// The path of the board's library as the launcher hands it on in LD_PRELOAD: the library itself, or
// the link to it that the launcher makes when the checkout's path has a space or colon. A path the
// loader takes, also for a test that sets LD_PRELOAD by hand.
const std::string &preload_library();

}  // namespace boardtest
