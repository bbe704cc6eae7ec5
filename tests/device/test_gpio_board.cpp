// GPIO end to end on the simulated board, whose --gpio tree behaves as the kernel's sysfs GPIO: export
// creates gpioN with direction "in" and value "0", exporting twice is refused with EBUSY, unexporting
// an unknown line with EINVAL, and a level cannot be set on an input.
#include "process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::split_lines;

class GpioOnBoard : public ::testing::Test {
protected:
    // Runs the probe with these operations under the simulated board; one result line per operation.
    std::vector<std::string> probe(const std::vector<std::string> &operations)
    {
        std::vector<std::string> program{GPIO_PROBE_PATH};
        program.insert(program.end(), operations.begin(), operations.end());
        const auto result = testsupport::run(
            testsupport::boardsim({"--state", board.file("state"), "--reset", "--gpio", gpio.path()}, program));
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        return split_lines(result.out);
    }
    std::string line_file(int pin, const std::string &name) const
    {
        return testsupport::read_file(gpio.file("gpio" + std::to_string(pin) + "/" + name));
    }
    bool exported(int pin) const { return fs::is_directory(gpio.file("gpio" + std::to_string(pin))); }

    testsupport::TempDir board;
    testsupport::TempDir gpio;
};

// The board numbers the Pi's lines as its kernels 6.6 and later do, from 512 (GPIO17 is line 529).
TEST_F(GpioOnBoard, ALineGoesThroughExportDirectionLevelsAndUnexport)
{
    const std::vector<std::string> results = probe({
        "export", "529",                                     // 0
        "read", "529",                                       // 0: an exported line reads low
        "write", "529", "1",                                 // -1: no level on an input
        "direction", "529", "1",                             // 0
        "write", "529", "5",                                 // 0: high
        "read", "529",                                       // 1
        "write", "529", "0",                                 // 0
        "read", "529",                                       // 0
        "direction", "529", "0",                             // 0
        "export", "530", "direction", "530", "-1", "write", "530", "1",  // 0 0 0
        "unexport", "529",                                   // 0
        "read", "529",                                       // -1: gone
        "dread", "529",                                      // 255
    });
    EXPECT_EQ(results, (std::vector<std::string>{"0", "0", "-1", "0", "0", "1", "0", "0", "0", "0", "0", "0",
                                                 "0", "-1", "255"}));
    EXPECT_FALSE(exported(529));
    ASSERT_TRUE(exported(530));
    EXPECT_EQ(line_file(530, "direction"), "out\n");
    EXPECT_EQ(line_file(530, "value"), "1\n");
}

// The kernel's refusals are not reported by export and unexport: the control file was there.
TEST_F(GpioOnBoard, ExportAndUnexportSucceedWhenTheKernelRefuses)
{
    EXPECT_EQ(probe({"export", "529", "export", "529", "unexport", "530", "unexport", "529", "unexport", "529"}),
              (std::vector<std::string>{"0", "0", "0", "0", "0"}));
    EXPECT_FALSE(exported(529));
}

// The facade passes any 16-bit pin number on: a line the Pi has not (17 of the old numbering, 566 and
// up, four- and five-digit numbers among them) is refused by export, so it has no direction file to
// set and reads 255, while the Pi's last line, 565, goes through.
TEST_F(GpioOnBoard, ModeOnALineThePiHasNotExportsNothing)
{
    EXPECT_EQ(probe({"mode", "565", "1", "dwrite", "565", "1", "dread", "565", "mode", "566", "1", "mode", "17", "1",
                     "mode", "1000", "1", "mode", "10000", "0", "dread", "566", "dread", "17", "dread", "1000", "dread",
                     "10000"}),
              (std::vector<std::string>{"done", "done", "1", "done", "done", "done", "done", "255", "255", "255", "255"}));
    EXPECT_EQ(line_file(565, "direction"), "out\n");
    EXPECT_EQ(line_file(565, "value"), "1\n");
    for (const int pin : {566, 17, 1000, 10000}) EXPECT_FALSE(exported(pin)) << pin;
}

}  // namespace
