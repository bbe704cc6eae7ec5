// The text rules of the simulated sysfs attributes against the kernel's: kstrtol(text, 0) on a 64-bit
// kernel and sysfs_streq, at the edges that decide a write's fate.
#include "preload/sysfs_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(SysfsParseLong, ReadsNumbersAsTheKernelsKstrtol)
{
    struct Case {
        const char *text;
        int status;
        std::int64_t value;  // when status is 0
    };
    const std::vector<Case> cases = {
        {"0", 0, 0},
        {"17", 0, 17},
        {"17\n", 0, 17},
        {"+17", 0, 17},
        {"-17", 0, -17},
        {"-0", 0, 0},
        {"0x1f", 0, 31},
        {"0X1F\n", 0, 31},
        {"-0x10", 0, -16},
        {"017", 0, 15},
        {"9223372036854775807", 0, INT64_MAX},
        {"-9223372036854775808", 0, INT64_MIN},
        {"9223372036854775808", -ERANGE, 0},
        {"-9223372036854775809", -ERANGE, 0},
        {"18446744073709551616", -ERANGE, 0},
        {"0x", -EINVAL, 0},    // "0" in octal, then an x
        {"0xg", -EINVAL, 0},
        {"08", -EINVAL, 0},    // 8 is no octal digit
        {"", -EINVAL, 0},
        {"\n", -EINVAL, 0},
        {"-", -EINVAL, 0},
        {"+-1", -EINVAL, 0},
        {"-+1", -EINVAL, 0},
        {" 1", -EINVAL, 0},
        {"1 ", -EINVAL, 0},
        {"1\n\n", -EINVAL, 0},
        {"1\r\n", -EINVAL, 0},
        {"1.0", -EINVAL, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        std::int64_t value = 12345;
        EXPECT_EQ(sysfs_parse_long(c.text, &value), c.status);
        EXPECT_EQ(value, c.status == 0 ? c.value : 12345);  // untouched on failure
    }
}

TEST(SysfsTextIs, TakesTheWordWithOneOptionalLineFeed)
{
    struct Case {
        const char *text;
        bool same;
    };
    const std::vector<Case> cases = {
        {"out", true}, {"out\n", true}, {"out\n\n", false}, {"ou", false}, {"outs", false},
        {"Out", false}, {" out", false}, {"out ", false}, {"", false}, {"\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        EXPECT_EQ(sysfs_text_is(c.text, "out"), c.same);
    }
}

}  // namespace
