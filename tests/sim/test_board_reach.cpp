// The launcher starts nothing that the board's library will not reach: a static program (also behind
// "#!" interpreters and on PATH), a program that gains rights, a missing or unloadable library. Each
// refusal has status 2, names its reason and runs nothing; the programs it still starts get the board.
#include "board_test_support.h"

#include <sys/stat.h>

#include <elf.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace boardtest {
namespace {

namespace fs = std::filesystem;

constexpr uid_t nobody_uid = 65534;

class BoardReach : public Board {
protected:
    // The mark goes into a directory that anyone may write to, for a program that runs as another user.
    std::string mark_dir = dir.file("marks");
    std::string mark = mark_dir + "/ran";

    void SetUp() override
    {
        fs::create_directory(mark_dir);
        fs::permissions(mark_dir, fs::perms::all);
    }

    testsupport::RunResult start(const std::vector<std::string> &program, std::vector<std::string> env = {}) const
    {
        testsupport::RunOptions how;
        env.push_back("BOARD_PROBE_MARK=" + mark);
        how.env = env;
        return run({}, program, how);
    }
    bool ran() const { return fs::exists(mark); }

    std::string script(const std::string &name, const std::string &text) const
    {
        const std::string path = dir.file(name);
        testsupport::write_file(path, text);
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        return path;
    }
};

struct Refusal {
    const char *name;
    std::vector<std::string> program;  // "@" stands for the test's directory
    std::vector<std::string> env;
    const char *reason;                // what the message must say
};

std::string in_dir(const std::string &word, const std::string &dir)
{
    const auto at = word.find('@');
    return at == std::string::npos ? word : word.substr(0, at) + dir + word.substr(at + 1);
}

TEST_F(BoardReach, StaticProgramsAreRefusedWherePreloadCannotReachThem)
{
    const std::string static_probe = probe_path("board_probe_mark_static");
    // A "#!" line ends its interpreter at a blank: the scripts name a copy on a path without one.
    const std::string interpreter = dir.file("board_probe_mark_static");
    fs::copy_file(static_probe, interpreter);
    script("static-script", "#!" + interpreter + "\n");
    script("blank-script", "#!  \t" + interpreter + " -x\n");
    script("nested-script", "#!" + dir.file("static-script") + "\n");
    std::vector<Refusal> cases = {
        {"static", {static_probe}, {}, "is a static executable"},
        {"static on PATH", {"board_probe_mark_static"}, {"PATH=" + std::string(BOARD_TEST_DIR) + ":/usr/bin:/bin"},
         "is a static executable"},
        {"script for a static interpreter", {"@/static-script"}, {}, "board_probe_mark_static is a static executable"},
        {"blanks and an argument on the #! line", {"@/blank-script"}, {}, "board_probe_mark_static is a static executable"},
        {"script whose interpreter is such a script", {"@/nested-script"}, {}, "board_probe_mark_static is a static executable"},
    };
    if (!testsupport::target_is_emulated()) {  // there the host's own programs run on purpose
        copy_for_other_machine(probe_path("board_probe_mark"), dir.file("foreign"));
        cases.push_back({"a program for another machine", {"@/foreign"}, {}, "the loader would skip it"});
        script("foreign-script", "#!" + dir.file("foreign") + "\n");
        cases.push_back({"a script for such a program", {"@/foreign-script"}, {}, "the loader would skip it"});
    }
    if (BOARD_HAVE_STATIC_PIE) {
        cases.push_back({"static-pie", {probe_path("board_probe_mark_static_pie")}, {}, "is a static executable"});
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> program;
        for (const auto &word : c.program) program.push_back(in_dir(word, dir.path()));
        const auto r = start(program, c.env);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("boardsim: not starting " + program[0] + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_FALSE(ran());
    }
}

TEST_F(BoardReach, DynamicProgramsRunWithTheBoardHoweverTheyAreStarted)
{
    const std::string probe = probe_path("board_probe_mark");
    script("sh-script", "#! /bin/sh\nexec '" + probe + "'\n");
    script("plain-script", "exec '" + probe + "'\n");  // no "#!": execvp hands it to /bin/sh
    struct Start {
        const char *name;
        std::vector<std::string> program;
        std::vector<std::string> env;
        bool through_host_shell;  // which cannot start the target's programs in a cross build
    };
    const std::vector<Start> cases = {
        {"by path", {probe}, {}, false},
        {"on PATH", {"board_probe_mark"}, {"PATH=/nonexistent:" + std::string(BOARD_TEST_DIR) + ":/usr/bin:/bin"}, false},
        {"script with a blank after #!", {dir.file("sh-script")}, {}, true},
        {"script without #!", {dir.file("plain-script")}, {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.through_host_shell && testsupport::target_is_emulated()) continue;
        fs::remove(mark);
        const auto r = start(c.program, c.env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "bus open\n") << r.err;
        EXPECT_TRUE(ran());
    }
}

TEST_F(BoardReach, ProgramThatGainsRightsIsRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "making a program set-user-ID for another user needs root";
    const std::string copy = dir.file("setuid-probe");
    fs::copy_file(probe_path("board_probe_mark"), copy);
    ASSERT_EQ(chown(copy.c_str(), nobody_uid, nobody_uid), 0);
    ASSERT_EQ(chmod(copy.c_str(), 04755), 0);
    fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
    const auto r = start({copy});
    if (r.status == 0 && r.out == "bus open\n") GTEST_SKIP() << "set-user-ID bits are ignored on this file system";
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("runs with other rights"), std::string::npos) << r.err;
    EXPECT_FALSE(ran());
}

TEST_F(BoardReach, ProgramThatCannotBeReadToBeCheckedIsRefused)
{
    if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
    const std::string copy = dir.file("execute-only");
    fs::copy_file(probe_path("board_probe_mark"), copy);
    fs::permissions(copy, fs::perms::owner_exec);
    const auto r = start({copy});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot read " + copy + " to check"), std::string::npos) << r.err;
    EXPECT_FALSE(ran());
}

// A FIFO (or device) that is executable: exec would refuse it, and checking it must not wait for a
// writer that never comes.
TEST_F(BoardReach, ProgramThatIsNoRegularFileIsRefusedAtOnce)
{
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0700), 0);
    testsupport::RunOptions how;
    how.deadline = std::chrono::seconds(10);
    const auto r = testsupport::run({testsupport::bin_path("boardsim"), "--state", state, fifo}, how);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
}

// A launcher of its own beside a library that the loader would skip or not find.
TEST_F(BoardReach, LibraryTheLoaderWouldSkipIsRefused)
{
    struct Library {
        const char *name;
        const char *top;  // the launcher's copy goes to top/bin, the library to top/lib
        void (*make)(const std::string &library);
        const char *reason;
    };
    const std::vector<Library> cases = {
        {"missing", "missing", [](const std::string &) {}, "cannot find the board's library (looked for "},
        {"not a shared library", "text", [](const std::string &l) { testsupport::write_file(l, "not a library\n"); },
         "is not a shared library for this machine"},
        {"a program, not a library", "program", [](const std::string &l) { fs::copy_file(probe_path("board_probe_mark"), l); },
         "is not a shared library for this machine"},
        {"unreadable", "directory", [](const std::string &l) { fs::create_directory(l); }, "cannot read the board's library"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(mark);
        const std::string top = dir.file(c.top);
        fs::create_directories(top + "/bin");
        fs::create_directories(top + "/lib");
        fs::copy_file(testsupport::bin_path("boardsim"), top + "/bin/boardsim");
        c.make(top + "/lib/libboardsim_preload.so");
        testsupport::RunOptions how;
        how.env = {"BOARD_PROBE_MARK=" + mark};
        const auto r = testsupport::run({top + "/bin/boardsim", "--state", state, probe_path("board_probe_mark")}, how);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("boardsim: not starting " + probe_path("board_probe_mark") + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_FALSE(ran());
    }
}

// A checkout in "~/My projects/board": LD_PRELOAD splits at spaces and colons, so the launcher reaches
// its library through a link in the private directory. Only when that directory has a separator too
// is there no way to name the library.
TEST_F(BoardReach, LibraryOnAPathWithASeparatorIsReachedThroughALink)
{
    struct Case {
        const char *top;
        const char *temporary_dir;  // TMPDIR, where the private directory goes (no XDG_RUNTIME_DIR)
        bool runs;
    };
    const std::vector<Case> cases = {
        {"My projects", "", true},
        {"with:colon", "", true},
        {"both with space", "tmp with space", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.top);
        fs::remove(mark);
        const std::string top = dir.file(c.top);
        fs::create_directories(top + "/bin");
        fs::create_directories(top + "/lib");
        fs::copy_file(testsupport::bin_path("boardsim"), top + "/bin/boardsim");
        fs::copy_file(testsupport::bin_path("../lib/libboardsim_preload.so"), top + "/lib/libboardsim_preload.so");
        const std::string temporary = dir.file(*c.temporary_dir != '\0' ? c.temporary_dir : "tmp");
        fs::create_directories(temporary);
        testsupport::RunOptions how;
        how.env = {"BOARD_PROBE_MARK=" + mark, "TMPDIR=" + temporary, "XDG_RUNTIME_DIR="};
        const auto r = testsupport::run({top + "/bin/boardsim", "--state", state, probe_path("board_probe_mark")}, how);
        if (c.runs) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "bus open\n");
            EXPECT_TRUE(ran());
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find("both have a space or colon in their path"), std::string::npos) << r.err;
            EXPECT_FALSE(ran());
        }
    }
}

TEST_F(BoardReach, LauncherBesideAGoodLibraryRuns)
{
    const std::string top = dir.file("good");
    fs::create_directories(top + "/bin");
    fs::create_directories(top + "/lib");
    fs::copy_file(testsupport::bin_path("boardsim"), top + "/bin/boardsim");
    fs::copy_file(testsupport::bin_path("../lib/libboardsim_preload.so"), top + "/lib/libboardsim_preload.so");
    testsupport::RunOptions how;
    how.env = {"BOARD_PROBE_MARK=" + mark};
    const auto r = testsupport::run({top + "/bin/boardsim", "--state", state, probe_path("board_probe_mark")}, how);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "bus open\n");
    EXPECT_TRUE(ran());
}

}  // namespace
}  // namespace boardtest
