// Where the default state file goes: a private XDG_RUNTIME_DIR, else a per-user directory made mode
// 0700 under TMPDIR and checked before use; a directory that fails a check is refused, by the launcher
// and by the preload started without it.
#include "board_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace boardtest {
namespace {

namespace fs = std::filesystem;

// Any id other than the test's own would serve, but the value is repeated in the text "uid 65534"
// that DirectoryOfAnotherUserIsRefused expects, so the two must change together.
constexpr uid_t nobody_uid = 65534;

// Permission bits with setuid, setgid and sticky, the file type masked off. lstat reports a
// symbolic link itself, not its target, and a path that cannot be read gives 0, which fails a
// comparison with 0700.
unsigned mode_of(const std::string &path)
{
    struct stat status = {};
    return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class BoardStateDir : public Board {
protected:
    // The order of these fields matters: own is built from tmp, and members are initialised in the
    // order they are declared.
    std::string runtime = dir.file("runtime");
    std::string tmp = dir.file("tmp");
    // Must match the directory name the board derives from TMPDIR and the user id, for example
    // <tmp>/boardsim-1000 for uid 1000.
    std::string own = tmp + "/boardsim-" + std::to_string(geteuid());

    // Only tmp is made here. runtime and own stay absent, so a test either plants them itself or
    // sees what the board creates.
    void SetUp() override { fs::create_directory(tmp); }

    // boardsim without --state, with this XDG_RUNTIME_DIR (none when empty) and TMPDIR.
    testsupport::RunResult start(const std::string &runtime_dir, const std::vector<std::string> &program) const
    {
        testsupport::RunOptions how;
        // With an empty runtime_dir the variable is still passed, set to an empty string, so a
        // value inherited from the tester's session cannot decide where the state goes.
        how.env = {"TMPDIR=" + tmp, "XDG_RUNTIME_DIR=" + runtime_dir};
        return testsupport::run(testsupport::boardsim({"--virtual-time"}, program), how);
    }
    // "0877" is two bytes, register 0x08 and then the value 0x77, hence the "write 2" in the
    // expected output. The value stays in the state file, where a later run can read it back.
    static std::vector<std::string> clock_write() { return {probe_path("board_probe"), "open", "/dev/i2c-1", "bind", "0x68", "write", "0877"}; }
};

TEST_F(BoardStateDir, DefaultStateGoesToAPrivateDirectory)
{
    struct Place {
        const char *name;
        // A plain function pointer, so the lambdas below cannot capture and get the path as their
        // argument.
        void (*make)(const std::string &runtime);
        std::string runtime_dir;  // XDG_RUNTIME_DIR as given
        bool in_runtime;          // else in TMPDIR/boardsim-<uid>
    };
    const std::vector<Place> cases = {
        {"private runtime directory", [](const std::string &r) { fs::create_directory(r); fs::permissions(r, fs::perms::owner_all); },
         runtime, true},
        {"runtime directory open to others", [](const std::string &r) { fs::create_directory(r); fs::permissions(r, fs::perms::all); },
         runtime, false},
        {"runtime directory open to its group", [](const std::string &r) {
             // Mode 0750: read and search permission for the group is already enough to fall back
             // to TMPDIR.
             fs::create_directory(r);
             fs::permissions(r, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
         },
         runtime, false},
        {"runtime directory through a symbolic link", [](const std::string &r) {
             // The real directory is 0700 and would be accepted by its own name, so the link alone
             // causes the fallback.
             fs::create_directory(r + "-real");
             fs::permissions(r + "-real", fs::perms::owner_all);
             fs::create_directory_symlink(r + "-real", r);
         },
         runtime, false},
        {"relative runtime directory", [](const std::string &) {}, "runtime", false},
        {"no runtime directory", [](const std::string &) {}, "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all deletes a symbolic link without following it, so the "-real" directory behind
        // it needs its own removal.
        fs::remove_all(runtime);
        fs::remove_all(runtime + "-real");
        // Without this, a directory left by the previous case could satisfy the checks on own
        // below; now its mode is the one the board gave it in this run.
        fs::remove_all(own);
        c.make(runtime);
        const auto r = start(c.runtime_dir, clock_write());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "open ok\nbind ok\nwrite 2\n");
        const std::string expected = c.in_runtime ? runtime + "/boardsim.state" : own + "/boardsim.state";
        EXPECT_TRUE(fs::is_regular_file(expected)) << expected;
        if (!c.in_runtime) {
            EXPECT_EQ(mode_of(own), 0700u);
            EXPECT_FALSE(fs::exists(runtime + "/boardsim.state"));
        }
    }
}

TEST_F(BoardStateDir, TheDirectoryKeepsTheBoardAcrossRuns)
{
    ASSERT_EQ(start("", clock_write()).status, 0);
    // This run writes only the register number 08, one byte, so the 77 it reads can come only from
    // the state file the first run left.
    const auto r = start("", {probe_path("board_probe"), "open", "/dev/i2c-1", "bind", "0x68", "write", "08", "read", "1"});
    EXPECT_EQ(r.out, "open ok\nbind ok\nwrite 1\nread 1: 77\n") << r.err;
}

struct Unsafe {
    const char *name;
    void (*make)(const std::string &own);
    // Part of the expected message, looked for in the output of both the launcher and the preload.
    const char *reason;
};

// One table for both refusal tests, so the launcher and the preload are held to the same cases and
// reasons.
const std::vector<Unsafe> &unsafe_directories()
{
    static const std::vector<Unsafe> cases = {
        {"a symbolic link to a private directory", [](const std::string &own) {
             // The target is private, so being a link is the only thing wrong with this directory.
             fs::create_directory(own + "-elsewhere");
             fs::permissions(own + "-elsewhere", fs::perms::owner_all);
             fs::create_directory_symlink(own + "-elsewhere", own);
         },
         "is a symbolic link"},
        {"open to others", [](const std::string &own) { fs::create_directory(own); fs::permissions(own, fs::perms::all); },
         "has mode 0777; it must be 0700, closed to group and others"},
        {"open to its group", [](const std::string &own) {
             fs::create_directory(own);
             fs::permissions(own, fs::perms::owner_all | fs::perms::group_all);
         },
         "has mode 0770"},
        {"a file", [](const std::string &own) { testsupport::write_file(own, ""); }, "is not a directory"},
        {"in a missing directory", [](const std::string &own) { fs::remove_all(fs::path(own).parent_path()); },
         "cannot create the state directory"},
    };
    return cases;
}

TEST_F(BoardStateDir, UnsafeDirectoryIsRefusedAndNothingRuns)
{
    for (const auto &c : unsafe_directories()) {
        SCOPED_TRACE(c.name);
        // Clears the planted directory together with its "-elsewhere" target. tmp is made anew
        // each time because the last case deletes it.
        fs::remove_all(tmp);
        fs::create_directory(tmp);
        c.make(own);
        // The program's only effect is a marker file, so its absence below proves that the program
        // was never started.
        const auto r = start("", {"/bin/sh", "-c", "touch " + dir.file("ran")});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("boardsim: --state: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(own), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir.file("ran")));
        // exists follows links, so in the link case this also shows that no state file was written
        // in the link's target.
        EXPECT_FALSE(fs::exists(own + "/boardsim.state"));
    }
}

TEST_F(BoardStateDir, DirectoryOfAnotherUserIsRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
    fs::create_directory(own);
    // Mode 0700 passes the mode check, which leaves the owner as the only reason to refuse.
    fs::permissions(own, fs::perms::owner_all);
    ASSERT_EQ(chown(own.c_str(), nobody_uid, nobody_uid), 0);
    const auto r = start("", clock_write());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the state directory " + own + " belongs to uid 65534, not to this user (uid 0)"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
}

// The preload started without the launcher finds its state by the same rule and refuses the same way:
// the program runs, but the bus cannot be opened (EIO).
TEST_F(BoardStateDir, PreloadWithoutLauncherRefusesAnUnsafeDirectoryToo)
{
    if (testsupport::target_is_emulated()) GTEST_SKIP() << "the emulated program gets LD_PRELOAD through the launcher only";
    for (const auto &c : unsafe_directories()) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp);
        fs::create_directory(tmp);
        c.make(own);
        testsupport::RunOptions how;
        const char *inherited = std::getenv("LD_PRELOAD");  // the sanitizer's runtime stays first
        // LD_PRELOAD is a list separated by colons: an inherited "a.so" gives "a.so:" before the
        // board's library, while an unset or empty value adds no separator.
        const std::string first = inherited != nullptr && inherited[0] != '\0' ? std::string(inherited) + ":" : "";
        how.env = {"TMPDIR=" + tmp, "XDG_RUNTIME_DIR=", "LD_PRELOAD=" + first + preload_library()};
        // The probe is started directly, so only the environment above puts it on the board.
        const auto r = testsupport::run(clock_write(), how);
        EXPECT_EQ(r.status, 0);
        // Only the start of the output is compared, as the commands after the failed open print
        // lines of their own.
        EXPECT_EQ(r.out.rfind("open EIO\n", 0), 0u) << r.out;
        EXPECT_NE(r.err.find("boardsim: BOARDSIM_STATE: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
}

// The default state file is boardsim's alone: one left by another boardsim (another layout, or not a
// state file at all) is recreated at power-on with a note, where a state file named with --state is
// the user's and is refused.
TEST_F(BoardStateDir, DefaultStateOfAnotherBoardsimStartsAtPowerOn)
{
    const std::string leftover = "not the state of this boardsim";
    struct Case {
        const char *name;
        bool named;
        int status;
        const char *out;
        const char *err;
    };
    const Case cases[] = {
        {"default state file", false, 0, "open ok\nbind ok\nwrite 2\n", "was left by another boardsim; the board starts at power-on"},
        {"state file named with --state", true, 2, "", "is not a board state file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(own);
        fs::create_directory(own);
        // The directory must pass its own checks, so that the outcome depends on the leftover file
        // alone.
        fs::permissions(own, fs::perms::owner_all);
        const std::string path = own + "/boardsim.state";
        testsupport::write_file(path, leftover);
        testsupport::RunOptions how;
        how.env = {"TMPDIR=" + tmp, "XDG_RUNTIME_DIR="};
        std::vector<std::string> options = {"--virtual-time"};
        // The named path is the very file the default would use, so the two cases differ only in
        // the option being given.
        if (c.named) options.insert(options.end(), {"--state", path});
        const auto r = testsupport::run(testsupport::boardsim(options, clock_write()), how);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        // The comparison must equal named: true when the user's file is kept byte for byte, false
        // when the default one has been replaced.
        EXPECT_EQ(testsupport::read_file(path) == leftover, c.named) << "the leftover file is recreated only when it is the default";
    }
}

}  // namespace
}  // namespace boardtest
