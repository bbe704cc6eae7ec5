// The bus trace only looks on: when its lines cannot be written (no descriptor free, no room on the
// disk, the process's file size limit reached) they are lost with one message on standard error and
// the program sees what it would see without a trace. Every line that is written is one whole line of
// ASCII fields, whatever bytes the program's path holds.
#include "board_test_support.h"

#include <cstdio>
#include <filesystem>
#include <regex>
#include <unistd.h>

namespace boardtest {
namespace {

using Lines = std::vector<std::string>;

// A stamp, then fields of printable ASCII split by single spaces.
bool every_line_parses(const std::string &text)
{
    static const std::regex line("[0-9]+\\.[0-9]{6}( [!-~]+)+");
    if (text.empty()) return true;
    if (text.back() != '\n') return false;
    for (const std::string &each : testsupport::split_lines(text)) {
        if (!std::regex_match(each, line)) return false;
    }
    return true;
}

// The temporary directory's own path as a trace line shows it (it may hold a space).
std::string escaped(const std::string &path)
{
    std::string out;
    for (const unsigned char byte : path) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02x", byte);
        out += byte > ' ' && byte < 0x7f && byte != '\\' ? std::string(1, static_cast<char>(byte)) : std::string(hex);
    }
    return out;
}

class BoardTrace : public Board {
protected:
    std::vector<std::string> probe_program(const std::vector<std::string> &commands) const
    {
        std::vector<std::string> program{probe_path("board_probe")};
        program.insert(program.end(), commands.begin(), commands.end());
        return program;
    }
    // The same commands on a board of their own with no trace: what the program must see.
    std::string untraced_output(const std::vector<std::string> &commands) const
    {
        const auto r = testsupport::run(
            testsupport::boardsim({"--state", dir.file("untraced-state"), "--virtual-time"}, probe_program(commands)));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return r.out;
    }
    // Rounds of a register read of the clock chip, two trace lines each.
    static std::vector<std::string> reads(int rounds)
    {
        std::vector<std::string> commands{"open", "/dev/i2c-1", "bind", "0x68"};
        for (int i = 0; i < rounds; ++i) commands.insert(commands.end(), {"write", "0e", "read", "2"});
        commands.push_back("close");
        return commands;
    }
    void expect_one_loss(const testsupport::RunResult &r, const std::string &reason) const
    {
        EXPECT_EQ(testsupport::count(r.err, "boardsim: "), 1) << r.err;
        EXPECT_EQ(testsupport::count(r.err, "boardsim: trace file " + trace_file + ": " + reason +
                                                ": trace lines are lost, the bus goes on\n"),
                  1)
            << r.err;
    }
};

// Every descriptor in use while the bus is: those lines are lost, and written again once some are free.
TEST_F(BoardTrace, NoFreeDescriptorLosesTheLinesNotTheBus)
{
    const std::vector<std::string> commands{"open", "/dev/i2c-1", "bind", "0x68", "fill-fds", "write", "0e", "read", "2",
                                            "free-fds", "write", "0f", "read", "1", "close"};
    const auto r = run({"--virtual-time"}, probe_program(commands));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, untraced_output(commands));
    expect_one_loss(r, "Too many open files");
    EXPECT_EQ(trace(), (Lines{"open /dev/i2c-1", "bind 0x68", "write 0x68 0f", "read 0x68 88", "close"}));
}

// A trace that would grow past the process's file size limit would draw SIGXFSZ, which ends a program
// by default: the lines past it are lost instead.
TEST_F(BoardTrace, FileSizeLimitLosesTheLinesNotTheProgram)
{
    constexpr std::size_t limit = 512;
    std::vector<std::string> commands{"fsize", std::to_string(limit)};
    for (const std::string &command : reads(40)) commands.push_back(command);
    const auto r = run({"--virtual-time"}, probe_program(commands));
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, untraced_output(commands));
    expect_one_loss(r, "File too large");
    const std::string text = testsupport::read_file(trace_file);
    EXPECT_LE(text.size(), limit);
    EXPECT_GT(text.size(), limit - 32);  // lines were written up to the limit
    EXPECT_TRUE(every_line_parses(text)) << text;
    ASSERT_FALSE(trace().empty());
    EXPECT_EQ(trace().front(), "open /dev/i2c-1");
}

// A trace on a full file system: a tmpfs of one page in a mount namespace of its own (root only).
// The line that finds the page full is cut off again, so the file holds whole lines only.
TEST_F(BoardTrace, FullDiskLosesTheLinesNotTheBus)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs in a private mount namespace needs root";
    if (!have_program("/usr/bin/unshare")) GTEST_SKIP() << "no unshare (util-linux) to make the mount namespace";
    if (testsupport::target_is_emulated()) GTEST_SKIP() << "the host's shell in the namespace cannot start the target's launcher";
    const std::vector<std::string> commands = reads(150);
    const std::string small = dir.file("small");
    const std::string copy = dir.file("trace-copy");
    std::filesystem::create_directory(small);
    const std::string small_trace = small + "/trace";
    // The copy is made from inside the namespace, the only place where the small tmpfs is seen.
    std::vector<std::string> in_namespace{
        "/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
        "mount -t tmpfs -o size=4k tmpfs \"$1\" || exit 77; from=$2; to=$3; shift 3; \"$@\"; status=$?; "
        "cp \"$from\" \"$to\"; exit $status",
        "sh", small, small_trace, copy};
    const auto board = testsupport::boardsim({"--state", state, "--trace", small_trace, "--virtual-time"}, probe_program(commands));
    in_namespace.insert(in_namespace.end(), board.begin(), board.end());
    const auto r = testsupport::run(in_namespace);
    // unshare itself speaks first when it cannot make the namespace (inside a chroot, / is no mount
    // whose propagation it can change).
    if (r.status == 77 || (r.status != 0 && r.err.rfind("unshare", 0) == 0)) {
        GTEST_SKIP() << "no private mount namespace with a tmpfs here: " << r.err;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, untraced_output(commands));
    EXPECT_EQ(testsupport::count(r.err, "boardsim: "), 1) << r.err;
    EXPECT_EQ(testsupport::count(r.err, "boardsim: trace file " + small_trace +
                                            ": No space left on device: trace lines are lost, the bus goes on\n"),
              1)
        << r.err;
    const std::string text = testsupport::read_file(copy);
    EXPECT_GT(text.size(), 3000u);  // the page was filled
    EXPECT_LE(text.size(), 4096u);
    EXPECT_TRUE(every_line_parses(text)) << text;
}

// The path of an open, as the program gave it, with every byte that could break a line or a field
// escaped: here each reaches the bus through a symbolic link named i2c-1 in a directory of that name.
TEST_F(BoardTrace, NamesAreEscapedSoThatEveryLineParses)
{
    struct Case {
        const char *what;
        std::string directory;
        std::string traced;
    };
    const std::vector<Case> cases = {
        {"a line feed that would start a false line", "x\n0.000000 write 0x68 ff", "x\\x0a0.000000\\x20write\\x200x68\\x20ff"},
        {"a space, which splits fields", "a b", "a\\x20b"},
        {"a tab and a carriage return", "t\tr\r", "t\\x09r\\x0d"},
        {"the escape mark itself", "back\\x0a", "back\\x5cx0a"},
        {"delete and bytes past ASCII", "\x7f\xc3\xa9", "\\x7f\\xc3\\xa9"},
        {"a long name, escaped past the room on the stack", std::string(200, ' '), [] {
             std::string escaped;
             for (int i = 0; i < 200; ++i) escaped += "\\x20";
             return escaped;
         }()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string directory = dir.file(c.directory);
        std::filesystem::create_directory(directory);
        std::filesystem::create_symlink("/dev/i2c-1", directory + "/i2c-1");
        const std::string escaped_path = escaped(dir.path()) + "/" + c.traced + "/i2c-1";
        for (const bool fails : {false, true}) {
            std::vector<std::string> options{"--virtual-time"};
            if (fails) options.insert(options.end(), {"--fault", "no-bus"});
            const auto r = run(options, probe_program({"open", directory + "/i2c-1", "close"}));
            EXPECT_EQ(r.err, "");
            const std::string text = testsupport::read_file(trace_file);
            EXPECT_TRUE(every_line_parses(text)) << text;
            EXPECT_EQ(trace(), fails ? Lines{"open " + escaped_path + " ENOENT"} : (Lines{"open " + escaped_path, "close"}));
        }
    }
}

}  // namespace
}  // namespace boardtest
