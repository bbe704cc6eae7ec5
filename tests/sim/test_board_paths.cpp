// Every door of the C library that takes a path reaches the board's /dev/i2c-1 whatever the path is
// called (the kernel's walk: links of any name, relative links, trailing "/"), the node is there to
// the stat family and access as the Pi's character device, the simulated trees can be listed and
// looked at, and no door reaches the host's own /dev/i2c-1 (checked in a mount namespace of its own
// whose /dev/i2c-1 is a marker file).
#include "board_test_support.h"

#include <grp.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <filesystem>
#include <ostream>
#include <unistd.h>

namespace boardtest {
namespace {

namespace fs = std::filesystem;

// The node's group as the board shows it: the host's group i2c, else root's.
std::string node_owner()
{
    const group *i2c = getgrnam("i2c");
    return "0:" + std::to_string(i2c == nullptr ? 0 : i2c->gr_gid);
}

class BoardPaths : public Board {
protected:
    // Names of the bus of another kind than /dev/i2c-1, made in the test's directory.
    std::string link = dir.file("bus-link");             // absolute link of another name
    std::string relative = dir.file("bus-relative");     // relative link to the link
    std::string dev_link = dir.file("devices");          // a link to /dev, through which the bus is walked
    void SetUp() override
    {
        fs::create_symlink("/dev/i2c-1", link);
        fs::create_symlink("bus-link", relative);
        fs::create_directory_symlink("/dev", dev_link);
    }
    std::string path_of(const std::string &name) const
    {
        if (name == "link") return link;
        if (name == "relative") return relative;
        if (name == "through-dev-link") return dev_link + "/i2c-1";
        if (name == "dotted") return "/dev/../dev/./i2c-1";
        return name;
    }
    testsupport::RunResult path_probe(std::vector<std::string> commands, const std::vector<std::string> &options = {},
                                      const std::string &probe = "path_probe") const
    {
        commands.insert(commands.begin(), probe_path(probe));
        return run(options, commands);
    }
};

struct Door {
    const char *door;
    const char *path;    // a path, or one of BoardPaths::path_of's names
    const char *output;  // what the probe prints
};

void PrintTo(const Door &d, std::ostream *os)
{
    *os << d.door << " " << d.path;
}

class OpenDoors : public BoardPaths, public ::testing::WithParamInterface<Door> {};

// Each door opens a client of the board's bus, traced under the name the program gave.
TEST_P(OpenDoors, ReachTheBoardsBus)
{
    const Door &d = GetParam();
    if (std::string(d.door) == "spawn-addopen" && testsupport::target_is_emulated())
        GTEST_SKIP() << "a program of the emulated target cannot start another one of its own under qemu-user";
    const std::string path = path_of(d.path);
    const auto r = path_probe({"open", d.door, path});
    EXPECT_EQ(r.out, std::string(d.door) + " " + d.output + "\n") << r.err;
    const auto events = trace();
    ASSERT_FALSE(events.empty());
    // openat from the directory traces the name it was given.
    const bool from_directory = std::string(d.door) == "openat-dir";
    EXPECT_EQ(events.front(), "open " + (from_directory ? path.substr(path.rfind('/') + 1) : path));
}

std::vector<Door> open_doors()
{
    std::vector<Door> doors;
    // Links of another name, absolute or relative, through every open door.
    for (const char *door : {"open", "open64", "openat", "openat64", "openat-dir", "fopen", "fopen64"}) {
        for (const char *path : {"link", "relative"}) doors.push_back({door, path, "ok 1c"});
    }
    // The doors that went to the C library with any name of the bus.
    for (const char *door : {"freopen", "freopen64", "spawn-addopen"}) {
        for (const char *path : {"/dev/i2c-1", "link", "relative", "through-dev-link", "dotted"}) doors.push_back({door, path, "ok 1c"});
    }
    // creat opens write-only: the bus takes the register pointer and refuses the read, as i2c-dev does.
    doors.push_back({"creat", "/dev/i2c-1", "ok EBADF"});
    doors.push_back({"creat64", "link", "ok EBADF"});
    return doors;
}

INSTANTIATE_TEST_SUITE_P(Paths, OpenDoors, ::testing::ValuesIn(open_doors()));

struct OpenAnswer {
    const char *name;
    std::vector<std::string> command;  // "@link" stands for the link of another name
    const char *output;
    const char *event;                 // the first trace line, or "" for none
};

void PrintTo(const OpenAnswer &a, std::ostream *os)
{
    *os << a.name;
}

class OpenAnswers : public BoardPaths, public ::testing::WithParamInterface<OpenAnswer> {};

// What the kernel answers at open time, before or around i2c-dev's open.
TEST_P(OpenAnswers, AreTheKernels)
{
    const OpenAnswer &a = GetParam();
    std::vector<std::string> command = a.command;
    for (auto &word : command) {
        if (word == "@link") word = link;
    }
    const auto r = path_probe(command);
    EXPECT_EQ(r.out, std::string(a.output) + "\n") << r.err;
    const auto events = trace();
    if (a.event[0] == '\0') {
        EXPECT_TRUE(events.empty()) << events.front();
    } else {
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.front(), a.event);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenAnswers,
    ::testing::Values(
        // No character device offers direct I/O.
        OpenAnswer{"direct_io", {"flags", "rdwr,direct", "/dev/i2c-1"}, "flags EINVAL", "open /dev/i2c-1 EINVAL"},
        // A trailing slash or "/." asks for a directory.
        OpenAnswer{"trailing_slash", {"flags", "rdwr", "/dev/i2c-1/"}, "flags ENOTDIR", "open /dev/i2c-1/ ENOTDIR"},
        OpenAnswer{"trailing_dot", {"flags", "rdwr", "/dev/i2c-1/."}, "flags ENOTDIR", "open /dev/i2c-1/. ENOTDIR"},
        // O_NOFOLLOW refuses a link in the last component, O_PATH|O_NOFOLLOW opens the link itself.
        OpenAnswer{"nofollow_link", {"flags", "rdwr,nofollow", "@link"}, "flags ELOOP", ""},
        OpenAnswer{"path_nofollow_link", {"flags", "path,nofollow", "@link"}, "flags ok", ""},
        // A reopen through /proc/self/fd is a new open of the device: unbound, the first still bound.
        // The descriptor's link in /proc names the node, whatever path opened it.
        OpenAnswer{"descriptor_link_names_the_node", {"fdlink", "/dev/i2c-1"}, "fdlink /dev/i2c-1", "open /dev/i2c-1"},
        OpenAnswer{"reopen_is_a_new_client", {"reopen", "/dev/i2c-1"}, "reopen second EREMOTEIO, first 1c", "open /dev/i2c-1"},
        // Nothing else a path can do reaches the node.
        OpenAnswer{"truncate", {"truncate", "/dev/i2c-1"}, "truncate EINVAL", ""},
        OpenAnswer{"handle", {"handle", "@link"}, "handle EOPNOTSUPP", ""},
        OpenAnswer{"opendir", {"list", "/dev/i2c-1"}, "list ENOTDIR", ""}));

// The reopen's own open is traced under its path.
TEST_F(BoardPaths, ReopenIsTracedAsAnOpen)
{
    const auto r = path_probe({"reopen", "/dev/i2c-1"});
    const auto events = trace();
    ASSERT_GE(events.size(), 3u) << r.out;
    EXPECT_EQ(events[1], "bind 0x68");
    EXPECT_EQ(events[2].rfind("open /proc/self/fd/", 0), 0u) << events[2];
}

class StatDoors : public BoardPaths, public ::testing::WithParamInterface<Door> {};

// The node as Raspberry Pi OS makes it, through every stat door and a link of another name.
TEST_P(StatDoors, ShowTheCharacterDevice)
{
    const Door &d = GetParam();
    std::string expected = d.output;
    const auto owner = expected.find("OWNER");
    if (owner != std::string::npos) expected.replace(owner, 5, node_owner());
    // Built with 64-bit offsets and time too, whose calls are other entries of a 32-bit C library.
    for (const char *probe : {"path_probe", "path_probe_wide"}) {
        const auto r = path_probe({"stat", d.door, path_of(d.path)}, {}, probe);
        EXPECT_EQ(r.out, std::string(d.door) + " " + expected + "\n") << probe << ": " << r.err;
    }
}

std::vector<Door> stat_doors()
{
    std::vector<Door> doors;
    for (const char *door : {"stat", "stat64", "fstatat", "statx", "xstat", "fstat", "fstat-path"}) {
        doors.push_back({door, "/dev/i2c-1", "chr 89,1 OWNER 0660"});
        doors.push_back({door, "link", "chr 89,1 OWNER 0660"});
    }
    for (const char *door : {"lstat", "lstat64", "lxstat"}) {
        doors.push_back({door, "/dev/i2c-1", "chr 89,1 OWNER 0660"});
        doors.push_back({door, "through-dev-link", "chr 89,1 OWNER 0660"});
    }
    doors.push_back({"stat", "/dev/i2c-1/", "ENOTDIR"});
    return doors;
}

INSTANTIATE_TEST_SUITE_P(Paths, StatDoors, ::testing::ValuesIn(stat_doors()));

// The node's group is the group file's i2c, wherever its line stands (a last line without its line
// feed too), else root's: each case's file is /etc/group in a mount namespace of its own (root only).
TEST_F(BoardPaths, NodesGroupIsTheGroupFilesI2c)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting over /etc/group in a private mount namespace needs root";
    if (!have_program("/usr/bin/unshare")) GTEST_SKIP() << "no unshare (util-linux) to make the mount namespace";
    if (testsupport::target_is_emulated()) GTEST_SKIP() << "the host's shell in the namespace cannot start the target's launcher";
    const std::string long_line = "staff:x:50:" + std::string(300, 'u') + "\n";
    const struct {
        const char *name;
        std::string file;
        const char *owner;
    } cases[] = {
        {"a line in the middle", "root:x:0:\ni2c:x:998:pi\nusers:x:100:\n", "0:998"},
        {"the last line, without its line feed", "root:x:0:\ni2c:x:997:pi", "0:997"},
        {"after a line longer than the reader keeps", long_line + "i2c:x:996:\n", "0:996"},
        {"only a group whose name starts with i2c", "i2cx:x:995:\n", "0:0"},
        {"no group i2c", "root:x:0:\n", "0:0"},
    };
    const std::string group_file = dir.file("group");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::write_file(group_file, c.file);
        std::vector<std::string> command{"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                         "mount --bind \"$1\" /etc/group || exit 77; shift; exec \"$@\"", "sh", group_file};
        const auto board = testsupport::boardsim({"--state", state}, {probe_path("path_probe"), "stat", "stat", "/dev/i2c-1"});
        command.insert(command.end(), board.begin(), board.end());
        const auto r = testsupport::run(command);
        if (r.status == 77 || (r.status != 0 && r.err.rfind("unshare", 0) == 0)) {
            GTEST_SKIP() << "no private mount namespace here: " << r.err;
        }
        EXPECT_EQ(r.out, std::string("stat chr 89,1 ") + c.owner + " 0660\n") << r.err;
    }
}

// lstat of the link is the link, not the node.
TEST_F(BoardPaths, LstatOfALinkIsTheLink)
{
    const auto r = path_probe({"stat", "lstat", link});
    EXPECT_EQ(r.out.rfind("lstat lnk ", 0), 0u) << r.out;
}

// With the no-bus fault the node is gone for every look, as the open finds it.
TEST_F(BoardPaths, NoBusTakesTheNodeAway)
{
    EXPECT_EQ(path_probe({"stat", "stat", "/dev/i2c-1"}, {"--fault", "no-bus"}).out, "stat ENOENT\n");
    EXPECT_EQ(path_probe({"access", "access", "/dev/i2c-1", "f"}, {"--fault", "no-bus"}).out, "access ENOENT\n");
    EXPECT_EQ(path_probe({"list", "/sys/class/i2c-dev"}, {"--fault", "no-bus"}).out, "list\n");
}

struct AccessCase {
    const char *door;
    const char *mode;
    const char *output;
};

void PrintTo(const AccessCase &a, std::ostream *os)
{
    *os << a.door << " " << a.mode;
}

class AccessDoors : public BoardPaths, public ::testing::WithParamInterface<AccessCase> {};

// The board's user may read and write the bus (the Pi's user is in group i2c); nobody executes it.
TEST_P(AccessDoors, AnswerForTheNode)
{
    const AccessCase &a = GetParam();
    for (const std::string &path : {std::string("/dev/i2c-1"), link}) {
        EXPECT_EQ(path_probe({"access", a.door, path, a.mode}).out, std::string(a.door) + " " + a.output + "\n") << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, AccessDoors,
                         ::testing::Values(AccessCase{"access", "f", "ok"}, AccessCase{"access", "rw", "ok"},
                                           AccessCase{"access", "x", "EACCES"}, AccessCase{"faccessat", "rw", "ok"},
                                           AccessCase{"euidaccess", "w", "ok"}, AccessCase{"eaccess", "rx", "EACCES"}));

// A shell's test, ls and i2cdetect -l see the bus as on a Pi.
TEST_F(BoardPaths, ToolsSeeTheBus)
{
    if (testsupport::target_is_emulated()) GTEST_SKIP() << "the host's tools do not load the emulated target's library";
    if (!have_program("i2cdetect")) GTEST_SKIP() << "i2c-tools is not installed (scripts/deps installs it)";
    // A plain user's PATH has no sbin.
    const std::string i2cdetect = have_program("/usr/sbin/i2cdetect") ? "/usr/sbin/i2cdetect" : "i2cdetect";
    const auto r = run({}, {"sh", "-c", "[ -c /dev/i2c-1 ] && echo char; ls /sys/class/i2c-dev; " + i2cdetect + " -l"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "char\ni2c-1\ni2c-1\ti2c       \tbcm2835 (i2c@7e804000)          \tI2C adapter\n");
}

struct ExecCase {
    const char *door;
    const char *program;  // "static" for the static probe, else a path
    const char *output;
};

void PrintTo(const ExecCase &e, std::ostream *os)
{
    *os << e.door << " " << e.program;
}

class ExecDoors : public BoardPaths, public ::testing::WithParamInterface<ExecCase> {};

// execveat and fexecve are checked as execve is, and the node is never executed.
TEST_P(ExecDoors, AreCheckedAsExecve)
{
    const ExecCase &e = GetParam();
    const bool static_program = std::string(e.program) == "static";
    const std::string program = static_program ? probe_path("board_probe_mark_static") : e.program;
    testsupport::RunOptions how;
    // A variable that once switched every check off.
    how.env = {"VALGRIND_LAUNCHER=/usr/bin/valgrind"};
    const auto r = run({}, {probe_path("path_probe"), "exec", e.door, program}, how);
    EXPECT_EQ(r.out, std::string(e.door) + " " + e.output + "\n") << r.err;
    if (static_program) EXPECT_NE(r.err.find("boardsim: not starting"), std::string::npos) << r.err;
    else EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Starts, ExecDoors,
                         ::testing::Values(ExecCase{"execve", "static", "EACCES"}, ExecCase{"execveat", "static", "EACCES"},
                                           ExecCase{"execveat-empty", "static", "EACCES"},
                                           ExecCase{"fexecve", "static", "EACCES"}, ExecCase{"execve", "/dev/i2c-1", "EACCES"},
                                           ExecCase{"execveat", "/dev/i2c-1", "EACCES"}));

// sysfs takes a positioned write and a gathered one as one write of their bytes: the tree judges them
// as it judges write(), whatever the offset.
TEST_F(BoardPaths, GpioTreeJudgesPositionedAndGatheredWrites)
{
    const std::string tree = dir.file("gpio");
    const std::vector<std::string> gpio{"--gpio", tree};
    struct Case {
        const char *door;
        const char *file;
        const char *text;
        const char *answer;
    };
    for (const Case &c : std::vector<Case>{{"pwrite", "export", "529", "pwrite 3"},
                                           {"writev", "export", "530\n", "writev 4"},
                                           {"pwrite", "export", "17", "pwrite EINVAL"},
                                           {"writev", "export", "abc", "writev EINVAL"},
                                           {"pwrite", "gpio529/direction", "high", "pwrite 4"},
                                           {"writev", "gpio530/direction", "sideways", "writev EINVAL"},
                                           {"pwrite", "gpio529/value", "0", "pwrite 1"}}) {
        SCOPED_TRACE(std::string(c.door) + " " + c.file + " <- " + c.text);
        EXPECT_EQ(path_probe({"put", c.door, std::string("/sys/class/gpio/") + c.file, c.text}, gpio).out,
                  std::string(c.answer) + "\n");
    }
    EXPECT_EQ(testsupport::read_file(tree + "/gpio529/direction"), "out\n");
    EXPECT_EQ(testsupport::read_file(tree + "/gpio529/value"), "0\n");
    EXPECT_EQ(testsupport::read_file(tree + "/gpio530/direction"), "in\n");
    EXPECT_FALSE(std::filesystem::exists(tree + "/gpio17"));
}

// The GPIO tree is there to directory reads, the stat family and access, as sysfs is.
TEST_F(BoardPaths, GpioTreeIsVisible)
{
    const std::string tree = dir.file("gpio");
    const std::vector<std::string> gpio{"--gpio", tree};
    EXPECT_EQ(path_probe({"list", "/sys/class/gpio"}, gpio).out, "list export gpiochip512 unexport\n");
    EXPECT_EQ(path_probe({"scandir", "/sys/class/gpio"}, gpio).out, "scandir export gpiochip512 unexport\n");
    EXPECT_EQ(path_probe({"scandir", "/sys/class/i2c-dev"}).out, "scandir i2c-1\n");
    EXPECT_EQ(path_probe({"stat", "stat", "/sys/class/gpio"}, gpio).out.rfind("stat dir ", 0), 0u);
    if (testsupport::target_is_emulated()) GTEST_SKIP() << "the host's shell does not load the emulated target's library";
    const auto r = run(gpio, {"sh", "-c", "echo 530 > /sys/class/gpio/export; [ -e /sys/class/gpio/gpio530/value ] && echo there; "
                                          "ls /sys/class/gpio; test -w /sys/class/gpio/gpio530/direction && echo writable"});
    EXPECT_EQ(r.out, "there\nexport\ngpio530\ngpiochip512\nunexport\nwritable\n") << r.err;
}

// The host's own /dev/i2c-1 (a marker file in a mount namespace of the test's own) is never opened,
// read or written through any door, while each door reaches the board's bus.
TEST_F(BoardPaths, NoDoorReachesTheHostsNode)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own (unshare, mount)";
    const std::string host_dev = dir.file("host-dev");
    fs::create_directory(host_dev);
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> open_doors{"open", "open64", "openat", "openat64", "openat-dir", "creat", "creat64",
                                        "fopen", "fopen64", "freopen", "freopen64"};
    // Under qemu-user a program of the target cannot start another one of its own.
    if (!testsupport::target_is_emulated()) open_doors.push_back("spawn-addopen");
    for (const auto &door : open_doors) {
        commands.push_back({"open", door, "/dev/i2c-1"});
        commands.push_back({"open", door, link});
    }
    for (const char *door : {"stat", "lstat", "stat64", "fstatat", "statx", "xstat", "fstat", "fstat-path"}) {
        commands.push_back({"stat", door, "/dev/i2c-1"});
    }
    for (const char *door : {"access", "faccessat", "euidaccess", "eaccess"}) commands.push_back({"access", door, link, "rw"});
    for (const char *door : {"execve", "execveat", "execveat-empty", "fexecve"}) commands.push_back({"exec", door, link});
    commands.push_back({"reopen", "/dev/i2c-1"});
    commands.push_back({"truncate", link});
    commands.push_back({"handle", "/dev/i2c-1"});
    commands.push_back({"list", "/dev/i2c-1"});
    commands.push_back({"flags", "rdwr,direct", link});

    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        // A /dev of its own: the host's null, and a marker file where the bus would be.
        bool ready = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                     mount("/dev", host_dev.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                     mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") == 0;
        if (ready) testsupport::write_file("/dev/null", "");
        ready = ready && mount((host_dev + "/null").c_str(), "/dev/null", nullptr, MS_BIND, nullptr) == 0;
        // Only inside the namespace: never a file in the host's own /dev.
        if (ready) testsupport::write_file("/dev/i2c-1", "marker\n");
        const int watch = ready ? inotify_init1(IN_NONBLOCK) : -1;
        ready = ready && watch >= 0 && inotify_add_watch(watch, "/dev/i2c-1", IN_ALL_EVENTS) >= 0;
        std::string out = ready ? "" : "namespace not made\n";
        for (const auto &command : commands) {
            if (!ready) break;
            out += path_probe(command).out;
        }
        char events[4096];
        const ssize_t got = ready ? read(watch, events, sizeof events) : 0;
        out += "events " + std::to_string(got > 0 ? got : 0) + "\n";
        out += "content " + testsupport::read_file("/dev/i2c-1");
        [[maybe_unused]] const ssize_t written = write(report[1], out.data(), out.size());
        _exit(0);
    }
    close(report[1]);
    std::string out;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(report[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(got));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Root of a user namespace (the binfmt run of the armhf suite) may not bind the host's /dev, whose
    // mounts below are locked to it: there is no namespace to test in, which is not a pass.
    if (out.find("namespace not made") != std::string::npos) GTEST_SKIP() << "no private /dev could be mounted here";
    EXPECT_NE(out.find("events 0\ncontent marker\n"), std::string::npos) << out;
    // Each door found the board's bus or answered for its node, as before: never the marker file.
    EXPECT_EQ(testsupport::count(out, "ok 1c\n") + testsupport::count(out, "ok EBADF\n"), static_cast<int>(2 * open_doors.size())) << out;
    EXPECT_EQ(testsupport::count(out, " chr 89,1 "), 8) << out;
    for (const char *door : {"access", "faccessat", "euidaccess", "eaccess"}) {
        std::string line = "\n";
        line.append(door).append(" ok\n");
        EXPECT_NE(out.find(line), std::string::npos) << door;
    }
    EXPECT_EQ(testsupport::count(out, " EACCES\n"), 4) << out;
    EXPECT_NE(out.find("reopen second EREMOTEIO, first 1c\n"), std::string::npos) << out;
    EXPECT_NE(out.find("truncate EINVAL\nhandle EOPNOTSUPP\nlist ENOTDIR\nflags EINVAL\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace boardtest
