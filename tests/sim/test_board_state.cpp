// The board's own files and lock: the trace and the state file are never reached through a symbolic
// link nor taken from another user in a shared directory, a trace lost while a program runs loses
// lines only (the bus goes on), a state file removed or cut short under
// running processes gives EIO and one message (never SIGBUS, never a torn read), a process killed
// while it holds the lock does not stop the board, and the bus works from a thread with a 16 KiB stack
// and after a program has closed or overwritten every descriptor it did not open.
#include "board_test_support.h"

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace boardtest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string precious = "precious\n";

class BoardOwnFiles : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::string state = dir.file("state");
    std::string trace = dir.file("trace");

    static std::vector<std::string> state_probe(const std::vector<std::string> &arguments)
    {
        std::vector<std::string> program{probe_path("board_state_probe")};
        program.insert(program.end(), arguments.begin(), arguments.end());
        return program;
    }

    testsupport::RunResult run(const std::vector<std::string> &options, const std::vector<std::string> &program,
                               const testsupport::RunOptions &how = {}) const
    {
        return testsupport::run(testsupport::boardsim(options, program), how);
    }

    // Waits up to 10 s for path to exist.
    static bool appears(const std::string &path)
    {
        for (int i = 0; i < 1000 && !fs::exists(path); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return fs::exists(path);
    }
};

// ---- refusals by the launcher ----

struct Refusal {
    const char *name;
    const char *option;          // --trace or --state
    bool plant_symlink;          // the path is a symbolic link to the victim
    bool dangling;               // ... to a victim that does not exist
    bool another_users_file;     // the path is another user's file in a sticky world-writable directory
    const char *message;
    bool their_directory = false;  // ... and the directory is that user's own (0755), not a shared one
};

std::ostream &operator<<(std::ostream &out, const Refusal &c) { return out << c.name; }

class OwnFileRefusal : public BoardOwnFiles, public ::testing::WithParamInterface<Refusal> {};

TEST_P(OwnFileRefusal, IsRefusedWithStatusTwoAndTheVictimIsUntouched)
{
    const Refusal &c = GetParam();
    std::string path = dir.file("planted");
    const std::string victim = dir.file("victim");
    if (c.another_users_file) {
        if (geteuid() != 0) {
            GTEST_SKIP() << "making a file of another user needs root";
        }
        const std::string shared = dir.file("shared");
        fs::create_directory(shared);
        ASSERT_EQ(chmod(shared.c_str(), c.their_directory ? 0755 : 01777), 0);
        path = shared + "/planted";
        testsupport::write_file(path, precious);
        constexpr uid_t nobody = 65534;
        ASSERT_EQ(chown(path.c_str(), nobody, nobody), 0);
        if (c.their_directory) {
            ASSERT_EQ(chown(shared.c_str(), nobody, nobody), 0);
        }
    } else {
        if (!c.dangling) {
            testsupport::write_file(victim, precious);
        }
        fs::create_symlink(victim, path);
    }
    const std::string target = c.another_users_file ? path : victim;
    std::vector<std::string> options = {"--state", state, "--trace", trace};
    for (std::size_t i = 0; i < options.size(); i += 2) {
        if (options[i] == c.option) {
            options[i + 1] = path;
        }
    }
    const auto r = run(options, {"/bin/sh", "-c", "touch " + dir.file("ran")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.option), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("ran")));
    if (c.dangling) {
        EXPECT_FALSE(fs::exists(victim));
    } else {
        EXPECT_EQ(testsupport::read_file(target), precious);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnFileRefusal,
    ::testing::Values(
        Refusal{"trace_symlink", "--trace", true, false, false, "symbolic link"},
        Refusal{"trace_dangling_symlink", "--trace", true, true, false, "symbolic link"},
        Refusal{"trace_of_another_user", "--trace", false, false, true, "belongs to another user"},
        Refusal{"trace_in_another_users_own_directory", "--trace", false, false, true, "belongs to another user", true},
        Refusal{"state_symlink", "--state", true, false, false, "symbolic link"},
        Refusal{"state_dangling_symlink", "--state", true, true, false, "symbolic link"},
        Refusal{"state_of_another_user", "--state", false, false, true, "belongs to another user"}),
    [](const ::testing::TestParamInfo<Refusal> &param) { return std::string(param.param.name); });

// ---- the trace in the processes ----

struct SwappedBeforeStart {
    const char *name;
    bool state_file;         // else the trace
    const char *bus_result;  // what the program's bus calls give
    const char *message;     // the one line on standard error, before the path
};

std::ostream &operator<<(std::ostream &out, const SwappedBeforeStart &c) { return out << c.name; }

class SwappedForALinkBeforeStart : public BoardOwnFiles, public ::testing::WithParamInterface<SwappedBeforeStart> {};

TEST_P(SwappedForALinkBeforeStart, ProgramGetsEioOnTheBusAndOneMessage)
{
    if (testsupport::target_is_emulated()) {
        GTEST_SKIP() << "the host's shell cannot load the emulated target's preload library";
    }
    const SwappedBeforeStart &c = GetParam();
    ASSERT_EQ(run({"--state", state, "--reset", "--trace", trace}, {"true"}).status, 0);
    const std::string &swapped = c.state_file ? state : trace;
    const std::string victim = dir.file("victim");
    // The victim is a copy of the file, a valid state file in the state's case.
    testsupport::write_file(victim, c.state_file ? testsupport::read_file(state) : precious);
    const std::string before = testsupport::read_file(victim);
    // The swap is made by the test itself, off the board (a process started on the board stays on it
    // and would open the file), while the shell on the board waits at a FIFO with its builtins only.
    const std::string ready = dir.file("ready");
    const std::string go = dir.file("go");
    ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
    const std::string wait_then_probe = ": > " + ready + " && read line < " + go + " && exec '" + probe_path("board_probe") +
                                        "' open /dev/i2c-1 bind 0x68 write 0e read 1";
    testsupport::RunResult r;
    std::thread board([&] { r = run({"--state", state, "--trace", trace, "--virtual-time"}, {"/bin/sh", "-c", wait_then_probe}); });
    for (int i = 0; i < 5000 && !std::filesystem::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::filesystem::rename(swapped, dir.file("moved"));
    std::filesystem::create_symlink(victim, swapped);
    testsupport::write_file(go, "go\n");
    board.join();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.bus_result), std::string::npos) << r.out;
    EXPECT_EQ(testsupport::count(r.err, "boardsim: "), 1) << r.err;
    EXPECT_EQ(testsupport::count(r.err, std::string(c.message) + swapped + ": is a symbolic link"), 1) << r.err;
    EXPECT_EQ(testsupport::read_file(victim), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwappedForALinkBeforeStart,
    ::testing::Values(SwappedBeforeStart{"trace", false, "write EIO\nread EIO\n", "boardsim: trace file "},
                      SwappedBeforeStart{"state", true, "open EIO\n", "boardsim: cannot open state file "}),
    [](const ::testing::TestParamInfo<SwappedBeforeStart> &param) { return std::string(param.param.name); });

// Each line opens the trace again, never through a link and only when it is still the file checked at
// start. The trace only looks on: a trace file swapped, replaced or removed while a program runs loses
// the lines from then on with one message, the program's bus goes on as before, nothing is followed or
// written but the first file, and nothing is made in its place.
struct LostMidRun {
    const char *name;
    const char *what;     // what is done at the trace's path: "link", "file" or "remove"
    const char *reason;   // in the one message, after the path
};

std::ostream &operator<<(std::ostream &out, const LostMidRun &c) { return out << c.name; }

class TraceLostWhileAProgramRuns : public BoardOwnFiles, public ::testing::WithParamInterface<LostMidRun> {};

TEST_P(TraceLostWhileAProgramRuns, LinesAreLostTheBusGoesOnAndNothingElseIsWritten)
{
    const LostMidRun &c = GetParam();
    const std::string victim = dir.file("victim");
    const std::string moved = dir.file("moved");
    testsupport::write_file(victim, precious);
    testsupport::RunResult r;
    std::thread program([&] {
        r = run({"--state", state, "--trace", trace, "--virtual-time"},
                state_probe({"pause", dir.file("ready"), dir.file("go")}));
    });
    const bool ready = appears(dir.file("ready"));
    if (ready) {
        fs::rename(trace, moved);
        if (std::string(c.what) == "link") fs::create_symlink(victim, trace);
        if (std::string(c.what) == "file") fs::rename(victim, trace);
    }
    testsupport::write_file(dir.file("go"), "");
    program.join();
    ASSERT_TRUE(ready);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "bus ok\nbus ok\n");
    EXPECT_EQ(testsupport::count(r.err, "boardsim: "), 1) << r.err;
    EXPECT_EQ(testsupport::count(r.err, "trace file " + trace + ": " + c.reason + ": trace lines are lost, the bus goes on\n"), 1)
        << r.err;
    // The first round in the file first opened, opening the bus with open() and with fopen().
    EXPECT_EQ(testsupport::count(testsupport::read_file(moved), "open /dev/i2c-1\n"), 2);
    if (std::string(c.what) == "remove") {
        EXPECT_FALSE(fs::exists(fs::symlink_status(trace)));
    } else {
        EXPECT_EQ(testsupport::read_file(std::string(c.what) == "link" ? victim : trace), precious);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TraceLostWhileAProgramRuns,
    ::testing::Values(LostMidRun{"swapped_for_a_link", "link", "is a symbolic link, which the board never follows"},
                      LostMidRun{"replaced_by_another_file", "file", "was replaced by another file"},
                      LostMidRun{"removed", "remove", "was removed"}),
    [](const ::testing::TestParamInfo<LostMidRun> &param) { return std::string(param.param.name); });

TEST_F(BoardOwnFiles, ProgramThatClosesAndOverwritesEveryDescriptorKeepsItsBoard)
{
    const auto r = run({"--state", state, "--trace", trace, "--virtual-time"}, state_probe({"lose-descriptors"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "bus ok\n");
    const auto events = testsupport::trace_events(trace);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "open /dev/i2c-1");
    EXPECT_EQ(events.back(), "close");
}

// ---- a thread with a small stack ----

struct StackCase {
    const char *name;
    std::vector<std::string> options;
};

std::ostream &operator<<(std::ostream &out, const StackCase &c) { return out << c.name; }

class SmallStack : public BoardOwnFiles, public ::testing::WithParamInterface<StackCase> {};

TEST_P(SmallStack, BusWorksInAThreadWithA16KiBStack)
{
    if (testsupport::address_sanitizer_build()) {
        GTEST_SKIP() << "the sanitizer's red zones and interceptors need more stack than the board does";
    }
    std::vector<std::string> options = {"--state", state};
    for (const std::string &option : GetParam().options) {
        options.push_back(option == "TRACE" ? trace : option);
    }
    const auto r = run(options, state_probe({"small-stack"}));
    if (r.out.rfind("skip", 0) == 0) {
        GTEST_SKIP() << r.out;
    }
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("thread ok, stack used ", 0), 0u) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmallStack,
    ::testing::Values(StackCase{"traced_virtual_time", {"--trace", "TRACE", "--virtual-time"}},
                      StackCase{"untraced_virtual_time", {"--virtual-time"}},
                      StackCase{"traced_real_time", {"--trace", "TRACE"}},
                      StackCase{"untraced_real_time", {}}),
    [](const ::testing::TestParamInfo<StackCase> &param) { return std::string(param.param.name); });

// ---- the state file lost under running processes ----

struct Loss {
    const char *name;
    bool remove;        // else truncate
    off_t cut_to;
    const char *message;
};

std::ostream &operator<<(std::ostream &out, const Loss &c) { return out << c.name; }

class StateLoss : public BoardOwnFiles, public ::testing::WithParamInterface<Loss> {};

TEST_P(StateLoss, EveryProcessGetsEioAndOneMessageNeverSigbusNorATornRead)
{
    constexpr int processes = 4;
    const Loss &c = GetParam();
    ASSERT_EQ(run({"--state", state, "--reset"}, {"true"}).status, 0);
    std::vector<testsupport::RunResult> results(processes);
    std::vector<std::thread> threads;
    for (int i = 0; i < processes; ++i) {
        threads.emplace_back([&, i] {
            results[static_cast<std::size_t>(i)] =
                run({"--state", state, "--virtual-time"},
                    state_probe({"hammer", std::to_string(i + 1), dir.file("ready" + std::to_string(i))}));
        });
    }
    bool all_ready = true;
    for (int i = 0; i < processes; ++i) {
        all_ready = appears(dir.file("ready" + std::to_string(i))) && all_ready;
    }
    if (c.remove) {
        fs::remove(state);
    } else {
        EXPECT_EQ(truncate(state.c_str(), c.cut_to), 0);
    }
    for (auto &thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(all_ready);
    for (const auto &r : results) {
        EXPECT_EQ(r.signal, 0) << r.err;
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find(" eio 20 torn 0 other 0\n"), std::string::npos) << r.out;
        EXPECT_EQ(testsupport::count(r.err, "boardsim: "), 1) << r.err;
        EXPECT_EQ(testsupport::count(r.err, "state file " + state + c.message), 1) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StateLoss,
    ::testing::Values(Loss{"removed", true, 0, " was removed"},
                      Loss{"cut_to_nothing", false, 0, " was cut to 0 bytes"},
                      Loss{"cut_inside_the_registers", false, 100, " was cut to 100 bytes"},
                      Loss{"cut_to_its_header", false, 16, " was cut to 16 bytes"}),
    [](const ::testing::TestParamInfo<Loss> &param) { return std::string(param.param.name); });

// A process that only sleeps and reads its clocks in virtual time never asks for the bus, so it gets no
// message; it must not die of the mapping's lost page either, and its clock goes on as before.
TEST_F(BoardOwnFiles, ProcessThatOnlySleepsInVirtualTimeOutlivesAStateFileCutToNothing)
{
    ASSERT_EQ(run({"--state", state, "--reset"}, {"true"}).status, 0);
    const std::string ready = dir.file("ready");
    const std::string go = dir.file("go");
    testsupport::RunResult sleeper;
    std::thread thread([&] { sleeper = run({"--state", state, "--virtual-time"}, state_probe({"sleep", ready, go})); });
    const bool was_ready = appears(ready);
    EXPECT_EQ(truncate(state.c_str(), 0), 0);
    testsupport::write_file(go, "");
    thread.join();
    ASSERT_TRUE(was_ready);
    EXPECT_EQ(sleeper.signal, 0) << sleeper.err;
    ASSERT_EQ(sleeper.status, 0) << sleeper.out << sleeper.err;
    EXPECT_NE(sleeper.out.find(" clock steady\n"), std::string::npos) << sleeper.out;
    EXPECT_EQ(sleeper.err, "");
}

TEST_F(BoardOwnFiles, ProcessKilledWhileUsingTheBusDoesNotStopTheOthers)
{
    if (testsupport::target_is_emulated()) {
        GTEST_SKIP() << "qemu-user keeps the robust lists of its guests from the kernel (no set_robust_list): a "
                        "victim killed while it holds the board's lock leaves it to the adapter's timeout there";
    }
    ASSERT_EQ(run({"--state", state, "--reset"}, {"true"}).status, 0);
    testsupport::RunResult survivor;
    std::thread steady([&] {
        survivor = run({"--state", state, "--virtual-time"}, state_probe({"hammer", "1", dir.file("ready"), "200000"}));
    });
    ASSERT_TRUE(appears(dir.file("ready")));
    // Each victim dies by SIGKILL in the middle of its rounds, most often inside a transfer.
    for (int i = 0; i < 10; ++i) {
        testsupport::RunOptions how;
        how.deadline = 50ms;
        const auto victim = run({"--state", state, "--virtual-time"}, state_probe({"hammer", "2", dir.file("victim")}), how);
        EXPECT_TRUE(victim.timed_out);
    }
    steady.join();
    ASSERT_EQ(survivor.status, 0) << survivor.err;
    EXPECT_EQ(survivor.out, "rounds 200000 eio 0 torn 0 other 0\n");
    const auto after = run({"--state", state, "--virtual-time"}, {probe_path("board_probe"), "open", "/dev/i2c-1", "bind", "0x68", "write", "0e", "read", "1"});
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(after.out, "open ok\nbind ok\nwrite 1\nread 1: 1c\n");
}

}  // namespace
}  // namespace boardtest
