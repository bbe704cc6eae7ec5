// Programs started inside the board stay on the board: an exec or spawn whose environment lost the
// board's library and settings gets them back, and one of a program that the library cannot reach is
// refused as the launcher refuses it. Off the board the same starts run their programs as the kernel
// runs them, which shows that each way really starts its program.
#include "board_test_support.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace boardtest {
namespace {

namespace fs = std::filesystem;

const std::string board_epoch = "946684800\n";  // clock_probe's wall clock on a board at power-on

class BoardStartsInside : public Board {
protected:
    std::string mark = dir.file("ran");
    bool ran() const { return fs::exists(mark); }
};

const std::vector<std::string> lost_environment_ways = {
    "execve-empty",  "execve-handmade", "execv-cleared",      "execvp-cleared",    "execvpe-empty",
    "execl-cleared", "execle-empty",    "execlp-cleared",     "fexecve-empty",     "posix_spawn-empty",
    "posix_spawnp-empty", "vfork-execve-empty", "unsetenv-preload",
};

// The program started reads the board's virtual wall clock: it has the library and the settings.
TEST_F(BoardStartsInside, StartWhoseEnvironmentLostTheBoardGetsItBack)
{
    if (testsupport::target_is_emulated()) GTEST_SKIP() << "an emulated program cannot exec another of the target's programs";
    for (const auto &how : lost_environment_ways) {
        SCOPED_TRACE(how);
        std::filesystem::remove(state);
        const auto on_board = run({"--virtual-time"}, {probe_path("exec_probe"), how, probe_path("clock_probe"), "wall"});
        EXPECT_EQ(on_board.out, board_epoch) << on_board.err;
        EXPECT_EQ(on_board.status, 0);
        const auto off_board = testsupport::run({probe_path("exec_probe"), how, probe_path("clock_probe"), "wall"});
        EXPECT_NEAR(std::stoll(off_board.out.empty() ? "0" : off_board.out), static_cast<long long>(std::time(nullptr)), 5)
            << off_board.out << off_board.err;
    }
}

// The usual shell ways to start a program in a cleaned environment.
TEST_F(BoardStartsInside, ShellStartsInACleanedEnvironmentStayOnTheBoard)
{
    if (testsupport::target_is_emulated()) GTEST_SKIP() << "an emulated program cannot exec another of the target's programs";
    const std::string probe = shell_quoted(probe_path("clock_probe")) + " wall";
    std::vector<std::string> commands = {"env -i " + probe, "env -u LD_PRELOAD " + probe, "env LD_PRELOAD= " + probe,
                                         "env -u BOARDSIM_STATE -u BOARDSIM_VIRTUAL_TIME " + probe,
                                         "exec env -i sh -c \"" + probe + "\""};
    // A list of the program's own gets the library added (where the sanitizer's runtime is not in
    // that list, a sanitized program cannot start at all).
    if (!testsupport::address_sanitizer_build()) commands.push_back("env LD_PRELOAD=libm.so.6 " + probe);
    for (const std::string &command : commands) {
        SCOPED_TRACE(command);
        std::filesystem::remove(state);
        const auto r = run({"--virtual-time"}, {"/bin/sh", "-c", command});
        EXPECT_EQ(r.out, board_epoch) << r.err;
    }
}

// env -0's output: the entries, each ended by a NUL.
std::vector<std::string> entries_of(const std::string &text)
{
    std::vector<std::string> entries;
    for (std::size_t at = 0, end = 0; (end = text.find('\0', at)) != std::string::npos; at = end + 1) {
        entries.push_back(text.substr(at, end - at));
    }
    return entries;
}

bool starts(const std::string &entry, const std::string &prefix) { return entry.rfind(prefix, 0) == 0; }

std::vector<std::string> without(std::vector<std::string> entries, const std::string &prefix)
{
    std::erase_if(entries, [&](const std::string &entry) { return starts(entry, prefix); });
    return entries;
}

struct LostEnvironment {
    const char *name;
    std::string command;  // ends in the program that prints what it got
    bool cleared;         // the program's entries are none of the shell's, else the shell's but those lost
    bool preload_back;    // LD_PRELOAD as at the start goes after them
    bool settings_back;   // then the settings as at the start, in their order
};

// What an exec hands on exactly: an environment that keeps the board as it is; else the entries that
// stay in their order, then LD_PRELOAD (the start's, or the program's own list with the library
// added) and the settings as at the start. Each program before the exec of a case is the shell's
// child and started with the shell's environment, printed first.
TEST_F(BoardStartsInside, StartGetsBackExactlyWhatItsEnvironmentLost)
{
    if (testsupport::target_is_emulated()) GTEST_SKIP() << "an emulated program cannot exec another of the target's programs";
    const std::vector<LostEnvironment> cases = {
        {"nothing lost", "env -0", false, false, false},
        {"everything lost", "env -i A=1 env -0", true, true, true},
        {"LD_PRELOAD removed", "env -u LD_PRELOAD env -0", false, true, false},
        {"LD_PRELOAD empty", "env LD_PRELOAD= env -0", false, true, false},
        {"a setting removed", "env -u BOARDSIM_STATE env -0", false, false, true},
        {"LD_PRELOAD and a setting removed", "env -u LD_PRELOAD -u BOARDSIM_STATE env -0", false, true, true},
    };
    // The board starts with a list of the caller's (the sanitizer's runtime in the sanitized build):
    // LD_PRELOAD put back is the start's whole list, not the library alone.
    testsupport::RunOptions how;
    if (!testsupport::address_sanitizer_build()) how.env = {"LD_PRELOAD=libm.so.6"};
    const std::string shell_file = dir.file("shell");
    const std::string program_file = dir.file("program");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run({}, {"/bin/sh", "-c", "env -0 > \"$0\" && " + c.command + " > \"$1\"", shell_file, program_file}, how);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto shell = entries_of(testsupport::read_file(shell_file));
        std::vector<std::string> expected = c.cleared ? std::vector<std::string>{"A=1"} : shell;
        std::vector<std::string> settings;
        std::copy_if(shell.begin(), shell.end(), std::back_inserter(settings),
                     [](const std::string &entry) { return starts(entry, "BOARDSIM_"); });
        ASSERT_FALSE(settings.empty());
        const auto preload = std::find_if(shell.begin(), shell.end(), [](const std::string &entry) { return starts(entry, "LD_PRELOAD="); });
        ASSERT_NE(preload, shell.end());
        EXPECT_NE(*preload, "LD_PRELOAD=" + preload_library());
        if (c.preload_back) {
            expected = without(expected, "LD_PRELOAD=");
            expected.push_back(*preload);
        }
        if (c.settings_back) {
            expected = without(expected, "BOARDSIM_");
            expected.insert(expected.end(), settings.begin(), settings.end());
        }
        EXPECT_EQ(entries_of(testsupport::read_file(program_file)), expected);
    }
    // A list of the program's own keeps its place at the end, the library added after a colon (a
    // sanitized program cannot start without its runtime first in the list).
    if (testsupport::address_sanitizer_build()) return;
    const auto r = run({}, {"/bin/sh", "-c", "env LD_PRELOAD=libm.so.6 env -0"});
    const auto entries = entries_of(r.out);
    ASSERT_FALSE(entries.empty()) << r.err;
    EXPECT_EQ(entries.back(), "LD_PRELOAD=libm.so.6:" + preload_library());
}

struct Unreachable {
    const char *name;
    std::string program;
    const char *reason;
    bool kernel_runs_it;  // off the board (a program for another machine the kernel refuses itself)
};

// A static or foreign program, or a script run by one, started from inside the board: the start
// fails with EACCES and the reason names the program, and nothing of it runs. Off the board the
// kernel runs the same program.
TEST_F(BoardStartsInside, ProgramTheLibraryCannotReachIsRefused)
{
    if (testsupport::target_is_emulated()) GTEST_SKIP() << "an emulated program cannot exec another of the target's programs";
    const std::string interpreter = dir.file("static-interpreter");
    fs::copy_file(probe_path("board_probe_mark_static"), interpreter);
    const std::string script = dir.file("script");
    testsupport::write_file(script, "#!" + interpreter + "\n");
    fs::permissions(script, fs::perms::owner_all);
    std::vector<Unreachable> cases = {
        {"static", probe_path("board_probe_mark_static"), "is a static executable", true},
        {"script for a static interpreter", script, "static-interpreter is a static executable", true},
    };
    if (BOARD_HAVE_STATIC_PIE) {
        cases.push_back({"static-pie", probe_path("board_probe_mark_static_pie"), "is a static executable", true});
    }
    copy_for_other_machine(probe_path("board_probe_mark"), dir.file("foreign"));
    cases.push_back({"a program for another machine", dir.file("foreign"), "the loader would skip it", false});
    testsupport::RunOptions how;
    how.env = {"BOARD_PROBE_MARK=" + mark};
    for (const auto &c : cases) {
        for (const char *way : {"execve-keep", "posix_spawn-keep"}) {
            SCOPED_TRACE(std::string(c.name) + " by " + way);
            fs::remove(mark);
            const auto on_board = run({}, {probe_path("exec_probe"), way, c.program}, how);
            EXPECT_EQ(on_board.out, "exec EACCES\n");
            EXPECT_NE(on_board.err.find("boardsim: not starting "), std::string::npos) << on_board.err;
            EXPECT_NE(on_board.err.find(c.reason), std::string::npos) << on_board.err;
            EXPECT_FALSE(ran());
            if (c.kernel_runs_it) {
                const auto off_board = testsupport::run({probe_path("exec_probe"), way, c.program}, how);
                EXPECT_EQ(off_board.status, 0) << off_board.err;
                EXPECT_TRUE(ran());
            }
        }
        SCOPED_TRACE(std::string(c.name) + " from a shell");
        fs::remove(mark);
        const auto shell = run({}, {"/bin/sh", "-c", shell_quoted(c.program)}, how);
        EXPECT_EQ(shell.status, 126);  // the shell's status for a program it found but could not run
        EXPECT_NE(shell.err.find(c.reason), std::string::npos) << shell.err;
        EXPECT_FALSE(ran());
    }
}

// The start that exec refuses by itself fails as it would: the errno is the kernel's.
TEST_F(BoardStartsInside, StartThatFailsAnywayFailsAsOffTheBoard)
{
    if (testsupport::target_is_emulated()) GTEST_SKIP() << "an emulated program cannot exec another of the target's programs";
    const std::string not_executable = dir.file("plain");
    testsupport::write_file(not_executable, "text\n");
    for (const std::string &program : {dir.file("missing"), not_executable, dir.path()}) {
        SCOPED_TRACE(program);
        const auto on_board = run({}, {probe_path("exec_probe"), "execve-keep", program});
        const auto off_board = testsupport::run({probe_path("exec_probe"), "execve-keep", program});
        EXPECT_EQ(on_board.out, off_board.out);
        EXPECT_EQ(on_board.err, "");
    }
}

// The board's own part of a start (the check, the message, the environment put back) uses no heap: a
// refused start, and starts that put the environment back, allocate just what a start that fails
// anyway does (the probe's own output buffer and its C++ library).
TEST_F(BoardStartsInside, StartsUseNoHeapOfTheBoards)
{
    if (testsupport::address_sanitizer_build()) GTEST_SKIP() << "valgrind cannot run AddressSanitizer programs";
    if (!have_program("valgrind")) GTEST_SKIP() << "valgrind is not installed (scripts/deps installs it)";
    if (testsupport::target_is_emulated()) GTEST_SKIP() << "valgrind cannot run the emulated target's programs";
    const auto allocations = [&](const std::string &way, const std::string &program) {
        const auto r = run({}, {"valgrind", probe_path("exec_probe"), way, program});
        const std::string marker = "total heap usage: ";
        const auto at = r.err.find(marker);
        return at == std::string::npos ? -1 : std::stoi(r.err.substr(at + marker.size()));
    };
    const int baseline = allocations("execve-keep", dir.file("missing"));
    ASSERT_GE(baseline, 0);
    for (const auto &[way, program] : std::vector<std::pair<std::string, std::string>>{
             {"execve-keep", probe_path("board_probe_mark_static")}, {"execve-empty", dir.file("missing")},
             {"execle-empty", dir.file("missing")}, {"posix_spawn-empty", dir.file("missing")}}) {
        SCOPED_TRACE(way + " " + program);
        const int used = allocations(way, program);
        EXPECT_GE(used, 0);
        EXPECT_LE(used, baseline);
    }
}

}  // namespace
}  // namespace boardtest
