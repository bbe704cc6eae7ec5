// board_probe's own command line: the board tests drive it word by word, so a command that takes the
// wrong number of words or a misspelt one must stop it loudly rather than shift every later command.
#include "board_test_support.h"

#include <ostream>
#include <string>
#include <vector>

namespace boardtest {
namespace {

struct ProbeLine {
    const char *what;
    std::vector<std::string> commands;
    int status;
    std::string out;
    std::string err;
};

std::ostream &operator<<(std::ostream &os, const ProbeLine &line)
{
    return os << line.what;
}

class BoardProbeLine : public Board, public ::testing::WithParamInterface<ProbeLine> {};

TEST_P(BoardProbeLine, RunsEachCommandWithItsOwnWords)
{
    const ProbeLine &line = GetParam();
    const auto r = probe(line.commands);
    EXPECT_EQ(r.status, line.status);
    EXPECT_EQ(r.out, line.out);
    EXPECT_EQ(r.err, line.err);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BoardProbeLine,
    ::testing::Values(
        // The commands before the bad one have run; the bad one and those after it have not.
        ProbeLine{"unknown", {"open", "/dev/i2c-1", "frobnicate", "close"}, 2, "open ok\n",
                  "board_probe: unknown command frobnicate\n"},
        ProbeLine{"short", {"open", "/dev/i2c-1", "bind"}, 2, "open ok\n", "board_probe: bind takes 1 argument\n"},
        ProbeLine{"short of two", {"open", "/dev/i2c-1", "word-write", "0x0e"}, 2, "open ok\n",
                  "board_probe: word-write takes 2 arguments\n"},
        // I2C_RDWR's messages end at the first word that is not one, which runs as the next command.
        ProbeLine{"messages", {"open", "/dev/i2c-1", "rdwr", "w:68:0e", "r:68:1", "close"}, 0,
                  "open ok\nrdwr 2\nrdwr-read 1: 1c\nclose ok\n", ""}),
    [](const ::testing::TestParamInfo<ProbeLine> &param_info) {
        std::string name = param_info.param.what;
        for (char &c : name) c = c == ' ' ? '_' : c;
        return name;
    });

}  // namespace
}  // namespace boardtest
