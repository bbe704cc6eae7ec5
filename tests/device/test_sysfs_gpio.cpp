// The sysfs GPIO back end and the facade's GPIO entry points, against a temporary tree that stands in
// for /sys/class/gpio (see sysfs_redirect.h): exact bytes written, results, failures and descriptors.
#include "DEV_Config.h"
#include "process.h"
#include "sysfs_gpio.h"
#include "sysfs_redirect.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Relative names for one line's directory and files, shared by the set-up, which places them under
// the temporary tree, and by expect_opens, which puts /sys/class/gpio/ before them. Pin 529 gives
// gpio529, gpio529/direction and gpio529/value.
std::string line_dir(int pin)
{
    return "gpio" + std::to_string(pin);
}

std::string direction_of(int pin)
{
    return line_dir(pin) + "/direction";
}

std::string value_of(int pin)
{
    return line_dir(pin) + "/value";
}

// The iterator holds a descriptor on /proc/self/fd while it counts, so the result includes that
// one too. It is there in each count and cancels out when two results are compared; the number
// alone is not exact.
int open_descriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// A stand-in for /sys/class/gpio: the two control files, and lines "exported" by creating their
// directory with empty direction and value files, so that a file shows exactly the bytes written to it.
class FakeSysfs {
public:
    FakeSysfs()
    {
        put("export");
        put("unexport");
        // Besides clearing the record, this first call is what points the redirection at the new
        // tree; before it, calls on /sys/class/gpio would not reach dir_.
        forget_opens();
    }
    // The redirection is stopped in the destructor's body, so before dir_ itself is destroyed.
    ~FakeSysfs() { sysfs_redirect::stop(); }
    // The redirection is shared state outside the object: a copy going out of scope would stop it
    // while the original was still in use.
    FakeSysfs(const FakeSysfs &) = delete;
    FakeSysfs &operator=(const FakeSysfs &) = delete;

    // Starts a fresh record of the opens under /sys/class/gpio/.
    void forget_opens() const { sysfs_redirect::redirect_to(dir_.path()); }

    void put(const std::string &name, const std::string &contents = "") const
    {
        testsupport::write_file(dir_.file(name), contents);
    }
    // May be called again for a line that exists: create_directory accepts an existing directory,
    // and both files are then written empty again. Nothing here reacts to a write to export, so a
    // test must call this for any line it wants present.
    void add_line(int pin) const
    {
        fs::create_directory(dir_.file(line_dir(pin)));
        put(direction_of(pin));
        put(value_of(pin));
    }
    // Removes a file, a symbolic link without its target, or an empty directory, and accepts a
    // name that is not there. That lets refuse_writes and make_unreadable replace whatever holds
    // the name.
    void remove(const std::string &name) const { fs::remove(dir_.file(name)); }
    // The kernel refuses writes it does not accept (EBUSY, EINVAL); /dev/full refuses every one (ENOSPC).
    void refuse_writes(const std::string &name) const
    {
        // The name must be free first, because create_symlink fails on an existing one. Opening
        // the link for writing then succeeds and only the write fails, which separates a refused
        // write from a missing file.
        remove(name);
        fs::create_symlink("/dev/full", dir_.file(name));
    }
    // A file that opens but cannot be read: read() on a directory fails with EISDIR.
    void make_unreadable(const std::string &name) const
    {
        remove(name);
        fs::create_directory(dir_.file(name));
    }
    // Not for a name given to refuse_writes: /dev/full reads as endless zero bytes.
    std::string contents(const std::string &name) const { return testsupport::read_file(dir_.file(name)); }
    // symlink_status looks at the name itself, so a link counts as present whatever it points to.
    bool exists(const std::string &name) const { return fs::exists(fs::symlink_status(dir_.file(name))); }

private:
    testsupport::TempDir dir_;
};

// The sysfs files opened since the last forget_opens(), each once, with the given access mode and never
// created.
void expect_opens(const std::vector<std::pair<std::string, int>> &expected)
{
    const auto &opens = sysfs_redirect::opens();
    // Stops this helper before the loop can index past the record; the calling test goes on. The
    // comparison is by position, so the order of the opens is checked as well.
    ASSERT_EQ(opens.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(opens[i].path, "/sys/class/gpio/" + expected[i].first);
        // The access mode is a field and not a set of flags: O_RDONLY is 0 and cannot be tested as
        // a bit, so the field is masked out and compared whole.
        EXPECT_EQ(opens[i].flags & O_ACCMODE, expected[i].second) << opens[i].path;
        EXPECT_EQ(opens[i].flags & O_CREAT, 0) << opens[i].path;
    }
}

// Each test, and each parameter of a parameterised one, gets its own fixture object and so a new
// tree with empty control files and no lines.
class SysfsGpio : public ::testing::Test {
protected:
    FakeSysfs sysfs;
};

// Export and unexport share a signature and the same rules for results, so one table runs each
// check on both.
struct ControlFile {
    const char *name;
    int (*operation)(int pin);
};

const ControlFile control_files[] = {
    {"export", SYSFS_GPIO_Export},
    {"unexport", SYSFS_GPIO_Unexport},
};

struct PinText {
    int pin;
    const char *text;
};

// GoogleTest finds this by the argument's type, so it must stay in the same namespace as the
// struct. Without it a parameter is shown as raw bytes, pointer included.
void PrintTo(const PinText &c, std::ostream *os)
{
    *os << "pin " << c.pin;
}

// Current kernels number the Pi's lines from a base such as 512, so four-digit numbers are real.
const PinText pin_texts[] = {
    {17, "17"},     {0, "0"},           {529, "529"},          {1000, "1000"},         {65535, "65535"},
    {-1, "-1"},     {-100, "-100"},     {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"},
};

class ControlFileText : public SysfsGpio, public ::testing::WithParamInterface<PinText> {};

TEST_P(ControlFileText, ExportAndUnexportWriteExactlyThePinsDigits)
{
    for (const ControlFile &control : control_files) {
        SCOPED_TRACE(control.name);
        sysfs.put(control.name);
        // Drops the open made in the previous round; otherwise the second control file would show
        // two opens where one is expected.
        sysfs.forget_opens();
        EXPECT_EQ(control.operation(GetParam().pin), 0);
        // The whole content is compared, so a line feed, a terminating zero or a cut number would
        // fail: INT_MIN needs all eleven characters.
        EXPECT_EQ(sysfs.contents(control.name), GetParam().text);
        expect_opens({{control.name, O_WRONLY}});
    }
}

INSTANTIATE_TEST_SUITE_P(Pins, ControlFileText, ::testing::ValuesIn(pin_texts));

TEST_F(SysfsGpio, ExportAndUnexportSucceedWhenTheKernelRefusesTheNumber)
{
    for (const ControlFile &control : control_files) {
        SCOPED_TRACE(control.name);
        sysfs.refuse_writes(control.name);
        // The open succeeds and the write fails with ENOSPC, yet the result is 0. Direction and
        // level writes differ: failure_cases expects -1 from them for the same refusal.
        EXPECT_EQ(control.operation(17), 0);
    }
}

TEST_F(SysfsGpio, ExportAndUnexportFailWithoutTheirControlFileAndCreateNothing)
{
    for (const ControlFile &control : control_files) {
        SCOPED_TRACE(control.name);
        sysfs.remove(control.name);
        sysfs.forget_opens();
        EXPECT_EQ(control.operation(17), -1);
        EXPECT_FALSE(sysfs.exists(control.name));
        // The failed open is recorded too, which shows that the operation tried its control file
        // once and did not ask for it to be created.
        expect_opens({{control.name, O_WRONLY}});
    }
}

struct DirectionCase {
    int pin;
    int direction;
    const char *text;
};

void PrintTo(const DirectionCase &c, std::ostream *os)
{
    *os << "pin " << c.pin << " direction " << c.direction;
}

class DirectionText : public SysfsGpio, public ::testing::WithParamInterface<DirectionCase> {};

// The values 2, -1 and INT_MIN rule out a test for exactly 1, for the lowest bit or for a positive
// number: whatever is not 0 must give "out".
TEST_P(DirectionText, WritesInForZeroAndOutForAnythingElse)
{
    const DirectionCase &c = GetParam();
    sysfs.add_line(c.pin);
    sysfs.forget_opens();
    EXPECT_EQ(SYSFS_GPIO_Direction(c.pin, c.direction), 0);
    EXPECT_EQ(sysfs.contents(direction_of(c.pin)), c.text);
    expect_opens({{direction_of(c.pin), O_WRONLY}});
}

INSTANTIATE_TEST_SUITE_P(Directions, DirectionText,
                         ::testing::Values(DirectionCase{17, 0, "in"}, DirectionCase{17, 1, "out"},
                                           DirectionCase{529, 2, "out"}, DirectionCase{1000, -1, "out"},
                                           DirectionCase{0, INT_MIN, "out"}));

struct LevelCase {
    int level;
    const char *text;
};

void PrintTo(const LevelCase &c, std::ostream *os)
{
    *os << "level " << c.level;
}

class LevelText : public SysfsGpio, public ::testing::WithParamInterface<LevelCase> {};

// A level is reduced to one digit, not printed as a number: 5 must leave "1" in the file, not "5".
TEST_P(LevelText, WritesOneCharacterZeroForLowAndOneForAnythingElse)
{
    constexpr int pin = 529;
    sysfs.add_line(pin);
    sysfs.forget_opens();
    EXPECT_EQ(SYSFS_GPIO_Write(pin, GetParam().level), 0);
    EXPECT_EQ(sysfs.contents(value_of(pin)), GetParam().text);
    expect_opens({{value_of(pin), O_WRONLY}});
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelText,
                         ::testing::Values(LevelCase{0, "0"}, LevelCase{1, "1"}, LevelCase{5, "1"},
                                           LevelCase{-1, "1"}));

struct ReadCase {
    const char *value_file;
    int level;
};

// PrintToString quotes and escapes the content, so the line feed in "1\n" stays visible and an
// empty file shows as "".
void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << "value file " << ::testing::PrintToString(std::string(c.value_file));
}

class ValueRead : public SysfsGpio, public ::testing::WithParamInterface<ReadCase> {};

// The kernel's value file holds one digit and a line feed; a read takes at most three bytes as a number.
TEST_P(ValueRead, ReturnsTheNumberTheValueFileHolds)
{
    constexpr int pin = 1000;
    sysfs.add_line(pin);
    sysfs.put(value_of(pin), GetParam().value_file);
    sysfs.forget_opens();
    EXPECT_EQ(SYSFS_GPIO_Read(pin), GetParam().level);
    expect_opens({{value_of(pin), O_RDONLY}});
}

// The empty file shows that a read delivering no bytes is level 0, not a failure. With "1234\n"
// the three-byte limit leaves "123", hence 123.
INSTANTIATE_TEST_SUITE_P(ValueFiles, ValueRead,
                         ::testing::Values(ReadCase{"1\n", 1}, ReadCase{"0\n", 0}, ReadCase{"1", 1},
                                           ReadCase{"", 0}, ReadCase{"1234\n", 123}));

// The preparation puts the line into a failing state and the operation must then return -1. Both
// receive the same pin, and the tree is passed in because each case has its own.
struct FailureCase {
    const char *name;
    void (*prepare)(const FakeSysfs &sysfs, int pin);
    int (*operation)(int pin);
};

// Leaves the tree without a directory for the line, so the operation already fails when it opens
// the file.
void not_exported(const FakeSysfs &, int) {}
void direction_refused(const FakeSysfs &sysfs, int pin)
{
    sysfs.add_line(pin);
    sysfs.refuse_writes(direction_of(pin));
}
void value_refused(const FakeSysfs &sysfs, int pin)
{
    sysfs.add_line(pin);
    sysfs.refuse_writes(value_of(pin));
}
// The value file opens for reading and only read() fails, a different path from a line that is not
// there.
void value_unreadable(const FakeSysfs &sysfs, int pin)
{
    sysfs.add_line(pin);
    sysfs.make_unreadable(value_of(pin));
}

// These two fix the second argument, so that direction and level calls fit the one-argument
// operation of FailureCase.
int set_output(int pin)
{
    return SYSFS_GPIO_Direction(pin, SYSFS_GPIO_OUT);
}
int set_high(int pin)
{
    return SYSFS_GPIO_Write(pin, SYSFS_GPIO_HIGH);
}

const FailureCase failure_cases[] = {
    {"direction of a line not exported", not_exported, set_output},
    {"direction refused", direction_refused, set_output},
    {"level of a line not exported", not_exported, set_high},
    {"level refused", value_refused, set_high},
    {"read of a line not exported", not_exported, SYSFS_GPIO_Read},
    {"read that fails", value_unreadable, SYSFS_GPIO_Read},
};

TEST_F(SysfsGpio, LineFileFailuresReturnMinusOneSilentlyAndCreateNothing)
{
    constexpr int pin = 529;
    for (const FailureCase &c : failure_cases) {
        SCOPED_TRACE(c.name);
        // Takes over the redirection from the fixture's tree, which is not used in this test. A
        // new tree for each case keeps a line added by one case from being present in a later one
        // that needs it missing.
        FakeSysfs fresh;
        c.prepare(fresh, pin);
        // Taken after the preparation and before the call: false for the lines not exported, true
        // for the others, and the call must change neither.
        const bool line_was_there = fresh.exists(line_dir(pin));
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(c.operation(pin), -1);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(fresh.exists(line_dir(pin)), line_was_there);
    }
}

TEST_F(SysfsGpio, DigitalReadGivesTheLevelOr255WhenTheLineCannotBeRead)
{
    // The facade passes its 16-bit pin number on unchanged, up to 65535.
    constexpr std::uint16_t pin = 65535;
    // No line has been added yet. As a signed 16-bit number the pin would be -1 and name gpio-1,
    // so the reads after add_line would still give 255 and fail the test.
    EXPECT_EQ(DEV_Digital_Read(pin), 255);
    sysfs.add_line(pin);
    sysfs.put(value_of(pin), "1\n");
    EXPECT_EQ(DEV_Digital_Read(pin), 1);
    sysfs.put(value_of(pin), "0\n");
    EXPECT_EQ(DEV_Digital_Read(pin), 0);
    sysfs.make_unreadable(value_of(pin));
    EXPECT_EQ(DEV_Digital_Read(pin), 255);
}

TEST_F(SysfsGpio, DigitalWriteSetsTheLinesLevel)
{
    constexpr std::uint16_t pin = 65535;
    const LevelCase levels[] = {{0, "0"}, {1, "1"}, {255, "1"}};
    for (const LevelCase &level : levels) {
        SCOPED_TRACE(level.level);
        // Empties the value file again in each round, so the content compared below comes from
        // this round's write alone.
        sysfs.add_line(pin);
        sysfs.forget_opens();
        DEV_Digital_Write(pin, static_cast<std::uint8_t>(level.level));
        EXPECT_EQ(sysfs.contents(value_of(pin)), level.text);
        expect_opens({{value_of(pin), O_WRONLY}});
    }
}

struct ModeCase {
    std::uint16_t pin;
    std::uint16_t mode;
    const char *pin_text;
    const char *direction;
};

void PrintTo(const ModeCase &c, std::ostream *os)
{
    *os << "pin " << c.pin << " mode " << c.mode;
}

class GpioMode : public SysfsGpio, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(GpioMode, ExportsTheLineThenSetsItsDirection)
{
    const ModeCase &c = GetParam();
    // The export file of this tree is a plain file and creates no directory, so the line must be
    // there before the call for its direction to be set.
    sysfs.add_line(c.pin);
    sysfs.forget_opens();
    DEV_GPIO_Mode(c.pin, c.mode);
    EXPECT_EQ(sysfs.contents("export"), c.pin_text);
    EXPECT_EQ(sysfs.contents(direction_of(c.pin)), c.direction);
    // The order matters: on a real board the direction file appears only through the export, so
    // export has to be opened first.
    expect_opens({{"export", O_WRONLY}, {direction_of(c.pin), O_WRONLY}});
}

INSTANTIATE_TEST_SUITE_P(Modes, GpioMode,
                         ::testing::Values(ModeCase{17, 0, "17", "in"}, ModeCase{529, 1, "529", "out"},
                                           ModeCase{1000, 2, "1000", "out"},
                                           ModeCase{65535, 65535, "65535", "out"}));

// Exporting a line twice is refused by the kernel (EBUSY); the direction is set all the same.
TEST_F(SysfsGpio, GpioModeSetsTheDirectionOfALineAlreadyExported)
{
    constexpr std::uint16_t pin = 529;
    sysfs.add_line(pin);
    sysfs.refuse_writes("export");
    DEV_GPIO_Mode(pin, 1);
    // The refused export must not end the call early, or the direction file would still be empty.
    EXPECT_EQ(sysfs.contents(direction_of(pin)), "out");
}

// Every call opens its file and closes it on every path; repeated calls must not use up descriptors.
TEST_F(SysfsGpio, ThousandsOfCallsFailingOrNotLeaveNoDescriptorOpen)
{
    constexpr int exported = 529;
    constexpr int missing = 530;
    constexpr int refusing = 531;
    sysfs.add_line(exported);
    sysfs.put(value_of(exported), "1\n");
    sysfs.add_line(refusing);
    sysfs.refuse_writes(direction_of(refusing));
    sysfs.refuse_writes(value_of(refusing));
    // As a directory, the value file makes both calls on it fail: opening it for writing gives
    // EISDIR, and so does read() after an open for reading.
    sysfs.make_unreadable(value_of(refusing));

    // Counted once the tree is set up, so that only descriptors left by the calls below can make a
    // difference.
    const int before = open_descriptors();
    int failures = 0;
    for (int i = 0; i < 2000; ++i) {
        for (int pin : {exported, missing, refusing}) {
            // The results are computed from left to right. Unexport only writes to its control
            // file here and removes no line, so the three calls after it still find the files of
            // the exported line.
            const int results[] = {SYSFS_GPIO_Export(pin),       SYSFS_GPIO_Unexport(pin),
                                   SYSFS_GPIO_Direction(pin, 1), SYSFS_GPIO_Write(pin, 0),
                                   SYSFS_GPIO_Read(pin)};
            for (int result : results) {
                failures += result == -1;
            }
        }
        DEV_GPIO_Mode(exported, 0);
        DEV_Digital_Write(exported, 1);
        EXPECT_EQ(DEV_Digital_Read(missing), 255);
        // Keeps the record short: a round makes 19 opens, 15 in the inner loop and 4 through the
        // facade, which would add up to 38000.
        sysfs.forget_opens();
    }
    // Per round: three failures on the missing line, three on the refusing one.
    EXPECT_EQ(failures, 2000 * 6);
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
