// The boardsim launcher: options and their checks, exit statuses, LD_PRELOAD, values handed on whole
// or refused, and the state file.
#include "board_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace boardtest {
namespace {

using Lines = std::vector<std::string>;

// One command line the launcher must refuse. The named text is kept apart from the options because
// the check looks for it in the launcher's own message format, between "boardsim: " and a colon.
struct BadOption {
    std::vector<std::string> options;
    std::string named;  // the option the message must name
};

// Fixture for tests that need to know whether the program was started at all. Exit status 2 alone
// could also come from the program, so a refusal is tested by running marker() and then checking
// that ran() is false.
class BoardLauncher : public Board {
protected:
    // A program that leaves a mark when it runs at all.
    std::vector<std::string> marker() const { return {"/bin/sh", "-c", "touch " + dir.file("ran")}; }
    // Looks only for the file, so a mark left by an earlier run in the same test still counts. A
    // loop that mixes accepted and refused starts has to remove the file between rounds.
    bool ran() const { return std::filesystem::exists(dir.file("ran")); }
};

TEST_F(BoardLauncher, BadOptionOrValueIsNamedAndNothingRuns)
{
    // Many of these values would pass a lenient parser: strtod takes " 25" and "0x19" (25), and
    // turns "1e999" into infinity, while strtol takes "+5". Others sit just past a bound: 0x80 is
    // one above the highest 7-bit bus address, 9223372036854775808 is 2^63, one above the largest
    // signed 64-bit number, and the window 5-5 is empty, while 2s-1.5s ends before it starts.
    const std::vector<BadOption> cases = {
        {{"--voltage", "abc"}, "--voltage"},
        {{"--voltage", "sine:1,0,0"}, "--voltage"},
        {{"--temperature", "warm"}, "--temperature"},
        {{"--temperature", "200"}, "--temperature"},
        {{"--temperature", "nan"}, "--temperature"},
        {{"--temperature", " 25"}, "--temperature"},
        {{"--temperature", "25 "}, "--temperature"},
        {{"--temperature", "0x19"}, "--temperature"},
        {{"--temperature", "1e999"}, "--temperature"},
        {{"--temperature", ""}, "--temperature"},
        {{"--issue", "/nonexistent/issue"}, "--issue"},
        {{"--fault", "meltdown"}, "--fault"},
        {{"--fault", "absent=0x80"}, "--fault"},
        {{"--fault", "absent="}, "--fault"},
        {{"--fault", "slow="}, "--fault"},
        {{"--fault", "slow=fast"}, "--fault"},
        {{"--fault", "slow=-5"}, "--fault"},
        {{"--fault", "empty-reads"}, "--fault"},
        {{"--fault", "no-bus=1"}, "--fault"},
        {{"--fault", "nack"}, "--fault"},
        {{"--fault", "timeout=10@"}, "--fault"},
        {{"--fault", "nack=0x68@0"}, "--fault"},
        {{"--fault", "nack=0x68@5-5"}, "--fault"},
        {{"--fault", "nack=0x68@2s-1.5s"}, "--fault"},
        {{"--fault", "nack=0x68@1.5"}, "--fault"},
        {{"--fault", "nack=0x68@x-3"}, "--fault"},
        {{"--sigint-at", "-1"}, "--sigint-at"},
        {{"--sigint-at", "1.5s"}, "--sigint-at"},
        {{"--sigint-at-message", "0"}, "--sigint-at-message"},
        {{"--sigint-at-message", "x"}, "--sigint-at-message"},
        {{"--sigint-at-message", "+5"}, "--sigint-at-message"},
        {{"--sigint-at-message", " 5"}, "--sigint-at-message"},
        {{"--sigint-at-message", "-1"}, "--sigint-at-message"},
        {{"--sigint-at-message", "9223372036854775808"}, "--sigint-at-message"},
        {{"--sigint-at-message", ""}, "--sigint-at-message"},
        {{"--gpio", ""}, "--gpio"},
        {{"--bogus"}, "--bogus"},
    };
    for (const auto &c : cases) {
        // The last case has an option and no value, so options[1] may be read only after the size
        // check.
        SCOPED_TRACE(c.options[0] + " " + (c.options.size() > 1 ? c.options[1] : ""));
        const auto r = run(c.options, marker());
        EXPECT_EQ(r.status, 2);
        // The closing colon matters: without it a message about --sigint-at-message would also
        // satisfy a case that expects --sigint-at.
        EXPECT_NE(r.err.find("boardsim: " + c.named + ":"), std::string::npos) << r.err;
        EXPECT_FALSE(ran());
    }
}

// The board creates and truncates the GPIO line files in the tree: one that others can write (a
// sticky shared directory such as /tmp) is refused.
TEST_F(BoardLauncher, GpioTreeOthersCanWriteIsRefused)
{
    const std::string shared = dir.file("shared-gpio");
    std::filesystem::create_directory(shared);
    // Gives mode 1777, the same as /tmp. It is set in a separate step because the mode
    // create_directory gives is cut down by the umask, which usually removes write permission for
    // others.
    std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    const auto r = run({"--gpio", shared}, marker());
    EXPECT_EQ(r.status, 2);
    // The message is matched beyond the option's name, so that a refusal of --gpio for some other
    // reason, such as a path that is too long, does not pass for this one.
    EXPECT_NE(r.err.find("boardsim: --gpio: the GPIO tree"), std::string::npos) << r.err;
    EXPECT_FALSE(ran());
}

TEST_F(BoardLauncher, OptionWithoutItsValueOrWithoutProgram)
{
    // The launcher is called directly here, so that the command line ends exactly where the case
    // needs it: after --state with no value, and below after the value with no program.
    const auto missing = testsupport::run({testsupport::bin_path("boardsim"), "--state"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("--state: missing value"), std::string::npos) << missing.err;
    const auto no_program = testsupport::run({testsupport::bin_path("boardsim"), "--state", state});
    EXPECT_EQ(no_program.status, 2);
    EXPECT_NE(no_program.err.find("no program given"), std::string::npos) << no_program.err;
}

TEST_F(BoardLauncher, HelpDocumentsEveryOption)
{
    const auto r = testsupport::run({testsupport::bin_path("boardsim"), "--help"});
    EXPECT_EQ(r.status, 0);
    // "--sigint-at " ends in a space on purpose: without it, the longer --sigint-at-message or
    // --sigint-at-issue would match and hide a missing entry.
    for (const char *option : {"--state", "--reset", "--issue", "--no-issue", "--voltage", "--temperature", "--gpio",
                               "--trace", "--virtual-time", "--chip ADDR[=FILE]", "--fault", "--sigint-at ", "--sigint-at-message", "no-bus",
                               "bind-refused", "close-fails", "absent=ADDR", "nack=ADDR", "slow=MS", "timeout=MS", "@FROM[-UNTIL]", "--sigint-at-issue"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    // Has to be checked separately from the comparison that follows, because two searches that
    // both find nothing return npos and compare equal.
    EXPECT_NE(r.out.find("--voltage WAVEFORM"), std::string::npos) << r.out;
    // Every mention of the option names its argument WAVEFORM.
    EXPECT_EQ(r.out.find("--voltage "), r.out.find("--voltage WAVEFORM")) << r.out;
}

TEST_F(BoardLauncher, ExitStatusIsTheProgramsOr127WhenItCannotRun)
{
    EXPECT_EQ(run({}, {"/bin/sh", "-c", "exit 7"}).status, 7);
    const auto missing = run({}, {"/nonexistent/program"});
    EXPECT_EQ(missing.status, 127);
    EXPECT_NE(missing.err.find("/nonexistent/program"), std::string::npos);
    EXPECT_EQ(run({}, {"sh", "-c", "exit 3"}).status, 3);  // found on PATH
    // The script itself exists, yet execve reports ENOENT when the interpreter on its #! line is
    // missing. The launcher therefore has to name the interpreter, or "No such file" would seem to
    // be about a script that is plainly there.
    testsupport::write_file(dir.file("orphan"), "#!/nonexistent/interpreter\n");
    // Adds the execute bit. Without it the start would fail with a permission error before the
    // interpreter is looked at.
    std::filesystem::permissions(dir.file("orphan"), std::filesystem::perms::owner_all);
    const auto orphan = run({}, {dir.file("orphan")});
    EXPECT_EQ(orphan.status, 127);
    EXPECT_NE(orphan.err.find("cannot run " + dir.file("orphan") + ": interpreter /nonexistent/interpreter: No such file"),
              std::string::npos) << orphan.err;
}

TEST_F(BoardLauncher, PreloadIsAppendedToAnExistingLdPreload)
{
    testsupport::RunOptions how;
    how.env = {"LD_PRELOAD=/lib/x86_64-linux-gnu/libc.so.6"};
    if (!std::filesystem::exists("/lib/x86_64-linux-gnu/libc.so.6")) how.env = {"LD_PRELOAD=libc.so.6"};
    // In the sanitizer build LD_PRELOAD already holds the sanitizer's runtime, which must stay first.
    const char *inherited = std::getenv("LD_PRELOAD");
    // Replaces either choice made above, so the sanitizer's runtime stays at the front of the list
    // when there is one.
    if (inherited != nullptr && inherited[0] != '\0') how.env = {std::string("LD_PRELOAD=") + inherited};
    // The shell prints the variable from its own environment, which shows what the program really
    // receives and not what the launcher meant to pass.
    const auto r = run({}, {"/bin/sh", "-c", "echo \"$LD_PRELOAD\""}, how);
    const std::string first = how.env[0].substr(std::string("LD_PRELOAD=").size());
    // rfind with position 0 can match only at the start of the output, so this is a prefix test.
    // The next check wants a colon before the library and the end of the line after it, which
    // makes the library the last entry.
    EXPECT_EQ(r.out.rfind(first + ":", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(":" + preload_library() + "\n"), std::string::npos) << r.out;
}

TEST_F(BoardLauncher, FreshStateIsABoardAtPowerOnAndResetRestoresIt)
{
    // Writes 0x77 to register 0x08. The reads below run in new processes, so the value can reach
    // them only through the state file: the first read gets 77 back, and the one with --reset gets
    // the power-on value 00.
    ASSERT_EQ(probe({"open", "/dev/i2c-1", "bind", "0x68", "write", "0877"}).status, 0);
    EXPECT_EQ(probe({"open", "/dev/i2c-1", "bind", "0x68", "write", "08", "read", "1"}).out,
              "open ok\nbind ok\nwrite 1\nread 1: 77\n");
    EXPECT_EQ(probe({"open", "/dev/i2c-1", "bind", "0x68", "write", "08", "read", "1"}, {"--reset"}).out,
              "open ok\nbind ok\nwrite 1\nread 1: 00\n");
}

TEST_F(BoardLauncher, StateFileOfAnotherKindIsRejectedUnlessReset)
{
    struct Corruption {
        const char *name;
        std::string contents;
        const char *message;
    };
    // An empty file is a case of its own: a state file that does not exist yet gives a fresh
    // board, but one that exists with no contents is refused.
    const std::vector<Corruption> cases = {
        {"not_a_state", "hello", "is not a board state file"},
        {"empty", "", "is not a board state file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::write_file(state, c.contents);
        const auto r = run({}, marker());
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("--state"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(ran());
    }
    // The state file still holds the rejected contents of the last case, so this start succeeds
    // only because --reset replaces them. It also shows that marker() does leave its mark when the
    // program is allowed to run.
    EXPECT_EQ(run({"--reset"}, marker()).status, 0);
    EXPECT_TRUE(ran());
}

TEST_F(BoardLauncher, StateFileOfAnotherLayoutVersionOrSizeIsRejected)
{
    // Lets the simulator write a valid state file first, so that each altered copy below differs
    // from a good one in a single respect.
    ASSERT_EQ(run({}, {"true"}).status, 0);
    const std::string good = testsupport::read_file(state);
    // Guards the access to byte 8 below: on a short file the test stops here and does not index
    // past the end.
    ASSERT_GT(good.size(), 16u);

    std::string other_version = good;
    other_version[8] = static_cast<char>(other_version[8] + 1);  // layout version follows the 8-byte magic
    testsupport::write_file(state, other_version);
    const auto version = run({}, {"true"});
    EXPECT_EQ(version.status, 2);
    EXPECT_NE(version.err.find("layout version"), std::string::npos) << version.err;

    // The magic and the version are intact here and only the length is wrong, by 8 bytes, so the
    // refusal must come from the size check.
    testsupport::write_file(state, good + std::string(8, '\0'));
    const auto size = run({}, {"true"});
    EXPECT_EQ(size.status, 2);
    EXPECT_NE(size.err.find("bytes"), std::string::npos) << size.err;
}

TEST_F(BoardLauncher, TraceIsEmptiedWhenTheLauncherStarts)
{
    // The leftover line must be gone afterwards: the trace is compared as a whole, so appending to
    // the old file would give two lines and fail.
    testsupport::write_file(trace_file, "old line\n");
    ASSERT_EQ(probe({"open", "/dev/i2c-1"}).status, 0);
    EXPECT_EQ(trace(), Lines{"open /dev/i2c-1"});
}

// The kernel's MAX_ARG_STRLEN: the longest argument or environment string, terminator included.
std::size_t exec_string_limit()
{
    // With 4096-byte pages this is 131072 bytes. It is computed at run time because the page size
    // differs between kernels.
    return 32 * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// LD_PRELOAD as the test inherits it (the sanitizer's runtime in the sanitizer build), which stays first.
std::string inherited_preload()
{
    // An unset variable and an empty one both come back as an empty string, so callers need only
    // empty() to decide whether a separator is required.
    const char *inherited = std::getenv("LD_PRELOAD");
    return inherited != nullptr ? inherited : "";
}

// Selects register 0x11 and reads one byte, the whole degrees as a two's complement number: 100
// reads as 64, and -12 reads as f4, since 256 - 12 = 244.
const std::vector<std::string> read_temperature = {"open", "/dev/i2c-1", "bind", "0x68", "write", "11", "read", "1"};

TEST_F(BoardLauncher, LongValuesReachTheBoardWhole)
{
    struct Whole {
        const char *name;
        std::vector<std::string> options;
        std::string out;
    };
    // The digits that count stand after the padding, or the padding is the tail, so a value cut
    // short would read as 0 or be refused. In the last case the value has limit - 98 characters;
    // with "BOARDSIM_TEMPERATURE=" (21) and the terminator it comes to limit - 76 and still fits
    // in one environment string.
    const std::vector<Whole> cases = {
        {"5000 leading zeros", {"--temperature", std::string(5000, '0') + "100"}, "read 1: 64\n"},
        {"a long fraction", {"--temperature", "-12." + std::string(9000, '0')}, "read 1: f4\n"},
        {"the longest that fits", {"--temperature", std::string(exec_string_limit() - 100, '0') + "99"}, "read 1: 63\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(state);  // the temperature registers hold the power-up conversion
        const auto r = probe(read_temperature, c.options);
        EXPECT_EQ(r.status, 0) << r.err.substr(0, 200);
        EXPECT_EQ(r.out, "open ok\nbind ok\nwrite 1\n" + c.out);
    }
}

TEST_F(BoardLauncher, LongLdPreloadStillCarriesTheBoardsLibrary)
{
    std::string libraries;
    for (int i = 0; i < 2000; ++i) libraries += "libm.so.6 ";  // 20 000 bytes; the loader loads it once
    // The loader accepts both spaces and colons between entries, so the inherited runtime can be
    // joined to this list with a space.
    const std::string first = inherited_preload().empty() ? libraries : inherited_preload() + " " + libraries;
    testsupport::RunOptions how;
    how.env = {"LD_PRELOAD=" + first};
    // Reading 1c from register 0x0e shows that the loader really found the board's library at the
    // end of the long list. The echo below checks separately that the text of the list was passed
    // on unchanged.
    const auto r = run({"--virtual-time"}, {probe_path("board_probe"), "open", "/dev/i2c-1", "bind", "0x68", "write", "0e", "read", "1"}, how);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 200);
    EXPECT_EQ(r.out, "open ok\nbind ok\nwrite 1\nread 1: 1c\n");
    const auto echo = run({}, {"/bin/sh", "-c", "echo \"$LD_PRELOAD\""}, how);
    EXPECT_EQ(echo.out, first + ":" + preload_library() + "\n");
}

TEST_F(BoardLauncher, LibraryAlreadyInLdPreloadIsNotAddedTwiceButANameThatOnlyContainsItIs)
{
    const std::string library = preload_library();
    const std::string base = inherited_preload().empty() ? "" : inherited_preload() + ":";
    struct List {
        std::string given;
        std::string handed_on;
    };
    // Entries have to be compared whole, with colon and space both ending one. In the last two
    // cases the library's path is only part of a longer entry, with ".old" after it or "/x" before
    // it, so a plain substring search would wrongly leave the library out.
    const std::vector<List> cases = {
        {base + library, base + library},
        {base + library + " libm.so.6", base + library + " libm.so.6"},
        {base + library + ".old", base + library + ".old:" + library},
        {base + "/x" + library, base + "/x" + library + ":" + library},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        testsupport::RunOptions how;
        how.env = {"LD_PRELOAD=" + c.given};
        const auto r = run({}, {"/bin/sh", "-c", "echo \"$LD_PRELOAD\""}, how);
        EXPECT_EQ(r.out, c.handed_on + "\n") << r.err;
    }
}

TEST_F(BoardLauncher, ValueTooLongToHandOnIsRefusedAndNothingRuns)
{
    struct TooLong {
        const char *name;
        std::vector<std::string> options;
        std::vector<std::string> env;
        const char *message;
    };
    // sizeof "LD_PRELOAD=" is 12 because it counts the terminator, so the variable built below
    // takes limit - 8 bytes in all. That is accepted when the launcher is started, but leaves too
    // little room for a colon and the library's path.
    const std::size_t limit = exec_string_limit();
    // Fits as LD_PRELOAD, but not once the board's library is added to it.
    const std::string full_preload = "LD_PRELOAD=" + std::string(limit - sizeof "LD_PRELOAD=" - 8, 'x');
    // The temperature is limit - 14 characters long, which fits as an argument. As a variable it
    // gains "BOARDSIM_TEMPERATURE=" (21) and a terminator and reaches limit + 8. The GPIO path is
    // one character longer than PATH_MAX.
    const std::vector<TooLong> cases = {
        {"LD_PRELOAD with the library", {}, {full_preload}, "boardsim: LD_PRELOAD: value too long to hand on"},
        {"a temperature as its variable", {"--temperature", std::string(limit - 16, '0') + "25"}, {},
         "boardsim: --temperature: value too long to hand on"},
        {"a path longer than the kernel takes", {"--trace", std::string(5000, 't')}, {}, "boardsim: --trace: path too long"},
        {"a GPIO directory as long", {"--gpio", "/" + std::string(PATH_MAX, 'g')}, {}, "boardsim: --gpio: path too long"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::RunOptions how;
        how.env = c.env;
        const auto r = run(c.options, marker(), how);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err.substr(0, 300);
        EXPECT_FALSE(ran());
    }
}

// The kernel also limits arguments and environment together (a quarter of the stack limit). With the
// stack limit lowered and a long working directory, which the launcher adds to each relative path, the
// environment grows from what the launcher got to what the program would get, and somewhere in between
// the launcher starts but the program cannot: that is refused with status 2, not 127.
TEST_F(BoardLauncher, ArgumentsAndEnvironmentTooLargeTogetherAreRefused)
{
    if (testsupport::target_is_emulated()) GTEST_SKIP() << "the host's shell cannot start the emulated launcher";
    // Each round adds 201 characters to a path shorter than 3800, so the result is at most 4000
    // and stays below PATH_MAX (4096) with room for the short file names. A component of 200 also
    // stays within the usual limit of 255 for one name.
    std::string deep = dir.path();
    while (deep.size() < 3800) deep += "/" + std::string(200, 'd');
    std::filesystem::create_directories(deep);
    testsupport::write_file(deep + "/i", "Raspbian\n");
    // The stack limit is lowered inside the shell, after the shell itself has started, so it
    // applies first to the launcher's own start. 1024 KiB gives 262144 bytes for arguments and
    // environment together. The exec makes the status seen by the test the launcher's own, or 126
    // from the shell if the launcher does not fit.
    const std::string launch = "cd " + deep + " && ulimit -s 1024 && exec '" + testsupport::bin_path("boardsim") +
                               "' --state s --trace t --gpio g --issue i -- /bin/sh -c 'touch " + dir.file("ran") + "'";
    // The two halves take 200000 of the 262144 bytes, so the padding below decides the outcome. At
    // 30000 there is room for the long paths too; at 80000 the launcher itself no longer fits.
    const std::string half(100000, 'p');  // two of these, below the limit per string
    int refused = 0;
    // The step of 1000 is much smaller than the growth, since a single relative path gains at
    // least 3800 characters. The sizes at which only the program fails to fit therefore cannot be
    // stepped over.
    for (std::size_t pad = 30000; pad <= 80000; pad += 1000) {
        // env -i drops the inherited environment, so the total size depends on the padding and not
        // on the machine running the test. LD_PRELOAD is put back afterwards for the sanitizer
        // build.
        std::vector<std::string> command = {"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "P1=" + half, "P2=" + half,
                                            "P3=" + std::string(pad, 'r')};
        if (!inherited_preload().empty()) command.push_back("LD_PRELOAD=" + inherited_preload());
        command.insert(command.end(), {"/bin/sh", "-c", launch});
        const auto r = testsupport::run(command);
        SCOPED_TRACE(pad);
        if (r.status == 2) {
            ++refused;
            EXPECT_NE(r.err.find("boardsim: not starting /bin/sh: its arguments and environment together are larger "
                                 "than the kernel passes to a program"), std::string::npos) << r.err;
            EXPECT_FALSE(ran());
        } else {
            EXPECT_TRUE(r.status == 0 || r.status == 126) << r.status << " " << r.err;  // 126: too large for boardsim
        }
        // With smaller padding the program does run and leaves its mark. It has to go before the
        // next round, or a later refusal would look as if the program had started.
        std::filesystem::remove(dir.file("ran"));
    }
    // Without this the test would also pass if no padding led to a refusal and the message above
    // was never checked.
    EXPECT_GT(refused, 0);
}

TEST_F(BoardLauncher, EveryEnvironmentVariableIsHandedOn)
{
    constexpr int count = 9000;  // more than the 8192 that used to be kept
    testsupport::RunOptions how;
    for (int i = 0; i < count; ++i) how.env.push_back("BOARD_TEST_VARIABLE_" + std::to_string(i) + "=" + std::to_string(i));
    // As the last entry, PATH would be the first to go if the environment were cut short. The bare
    // name board_probe below is then found only if the launcher has the whole list, because its
    // directory comes last in PATH.
    how.env.push_back("PATH=/usr/bin:/bin:" + std::string(BOARD_TEST_DIR));  // after all of them
    const auto r = run({}, {"/bin/sh", "-c", "env | grep -c ^BOARD_TEST_VARIABLE_; echo \"$BOARD_TEST_VARIABLE_8999 $PATH\""}, how);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(count) + "\n8999 /usr/bin:/bin:" + BOARD_TEST_DIR + "\n");
    const auto found = run({}, {"board_probe", "open", "/dev/i2c-1"}, how);
    EXPECT_EQ(found.out, "open ok\n") << found.err;
}

// The preload started without the launcher, on a hand-made environment: a setting that breaks the
// launcher's rule is named on stderr, and the bus then fails rather than run on other settings.
TEST_F(BoardLauncher, PreloadRefusesASettingThatBreaksItsRule)
{
    if (testsupport::target_is_emulated()) GTEST_SKIP() << "the emulated program gets LD_PRELOAD through the launcher only";
    struct Setting {
        std::string entry;
        const char *variable;
    };
    // These are rules the launcher applies to its options, tried here on the variables themselves.
    // The three paths are one character longer than PATH_MAX. The BOARDSIM_STATE case gives that
    // variable a second time, after the valid one, and expects the later value to count.
    const std::vector<Setting> cases = {
        {"BOARDSIM_TEMPERATURE=warm", "BOARDSIM_TEMPERATURE"},
        {"BOARDSIM_TEMPERATURE=200", "BOARDSIM_TEMPERATURE"},
        {"BOARDSIM_TEMPERATURE= 25", "BOARDSIM_TEMPERATURE"},
        {"BOARDSIM_VOLTAGE=sine:1,0,0", "BOARDSIM_VOLTAGE"},
        {"BOARDSIM_SIGINT_AT=1.5s", "BOARDSIM_SIGINT_AT"},
        {"BOARDSIM_SIGINT_AT_MESSAGE=0", "BOARDSIM_SIGINT_AT_MESSAGE"},
        {"BOARDSIM_SIGINT_AT_MESSAGE=+3", "BOARDSIM_SIGINT_AT_MESSAGE"},
        {"BOARDSIM_TRACE=/" + std::string(PATH_MAX, 't'), "BOARDSIM_TRACE"},
        {"BOARDSIM_GPIO=/" + std::string(PATH_MAX, 'g'), "BOARDSIM_GPIO"},
        {"BOARDSIM_STATE=/" + std::string(PATH_MAX, 's'), "BOARDSIM_STATE"},
    };
    // Built in the order the launcher uses, with the inherited runtime first and the board's
    // library last.
    const std::string preload = (inherited_preload().empty() ? "" : inherited_preload() + ":") + preload_library();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry.substr(0, 40));
        testsupport::RunOptions how;
        how.env = {"LD_PRELOAD=" + preload, "BOARDSIM_STATE=" + state, c.entry};
        const auto r = testsupport::run({probe_path("board_probe"), "open", "/dev/i2c-1", "bind", "0x68", "write", "0e"}, how);
        // Unlike the launcher, the preload does not keep the program from starting: the probe
        // runs, and its first call, the open of the bus, already fails with EIO.
        EXPECT_EQ(r.out.rfind("open EIO\n", 0), 0u) << r.out;
        EXPECT_NE(r.err.find(std::string("boardsim: ") + c.variable + ": "), std::string::npos) << r.err;
    }
    // The opposite case: a long but valid value set by hand must arrive whole, so 5000 zeros
    // followed by 100 read as 64. The empty stderr shows that the refusals above come from the bad
    // settings and not from running without the launcher.
    testsupport::RunOptions whole;
    whole.env = {"LD_PRELOAD=" + preload, "BOARDSIM_STATE=" + state, "BOARDSIM_TEMPERATURE=" + std::string(5000, '0') + "100"};
    std::vector<std::string> program{probe_path("board_probe")};
    program.insert(program.end(), read_temperature.begin(), read_temperature.end());
    const auto r = testsupport::run(program, whole);
    EXPECT_EQ(r.out, "open ok\nbind ok\nwrite 1\nread 1: 64\n") << r.err;
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace boardtest
