// Ctrl-C while the program's standard output is a pipe that other processes write to as well
// (`{ rtc_monitor & yes; } | cat`): the stop must change nothing on the open file that they share.
//
// O_NONBLOCK and the other status flags belong to the open file description, which every process that
// inherited the pipe shares. The test holds a descriptor of that same description throughout: a
// co-writer writes to it as `yes` would and must never meet EAGAIN, and an observer reads its flags
// without pause and must never see O_NONBLOCK. In the second table the program is killed at moments
// spread over its stop (and at once whenever the observer sees the flag): afterwards the flag must be
// clear, since nobody is left who could clear it.
#include "monitors.h"
#include "process.h"
#include "target_emulator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Program {
    const char *name;
    Strings board;
};

const Program rtc{"rtc_monitor", {}};
const Program adc{"adc_monitor", {"--voltage", "1.024"}};

// The board raises SIGINT this far into the run (real time), in a pause after the first reports.
const char *const sigint_at = "0.3";
constexpr int co_writer_runs = 20;
constexpr std::size_t chunk = 4096;
constexpr auto slow_pause = 1ms;
constexpr auto deadline = 10s;

// Everything the test does to the shared description while the program runs.
struct Sharers {
    int write_end = -1;  // the test's own descriptor of the pipe's writing side: the shared description
    pid_t program = -1;
    std::atomic<bool> done{false};
    std::atomic<int> eagain{0};          // co-writer writes that failed with EAGAIN
    std::atomic<int> nonblock_seen{0};   // observer readings with O_NONBLOCK set
    bool kill_on_sight = false;          // the observer kills the program the moment it sees the flag
};

void co_write(Sharers *s)
{
    const std::string bytes(chunk, 'y');
    while (!s->done) {
        if (write(s->write_end, bytes.data(), bytes.size()) < 0 && errno == EAGAIN) {
            s->eagain++;
        }
    }
}

void observe(Sharers *s)
{
    while (!s->done) {
        const int flags = fcntl(s->write_end, F_GETFL);
        if (flags >= 0 && (flags & O_NONBLOCK) != 0) {
            s->nonblock_seen++;
            if (s->kill_on_sight) {
                kill(s->program, SIGKILL);
            }
        }
    }
}

// Reads until every writer has closed the pipe: at once, or a chunk every millisecond.
void drain(int read_end, bool slow)
{
    std::string bytes(chunk, '\0');
    while (read(read_end, bytes.data(), slow ? chunk / 4 : chunk) > 0) {
        if (slow) {
            std::this_thread::sleep_for(slow_pause);
        }
    }
}

// A board of this suite's own: no other test's programs share its state file.
const std::string &state_file()
{
    static const testsupport::TempDir dir;
    static const std::string path = dir.file("state");
    return path;
}

pid_t start(const Program &program, const Strings &extra_board, int write_end)
{
    Strings options = {"--state", state_file()};
    options.insert(options.end(), program.board.begin(), program.board.end());
    options.insert(options.end(), extra_board.begin(), extra_board.end());
    Strings argv = stress::through_target_emulator(testsupport::boardsim(options, {program.name}));
    std::vector<char *> c_argv;
    c_argv.reserve(argv.size() + 1);
    for (auto &a : argv) {
        c_argv.push_back(a.data());
    }
    c_argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(write_end, STDOUT_FILENO);
        const int null_device = open("/dev/null", O_RDWR);
        dup2(null_device, STDIN_FILENO);
        dup2(null_device, STDERR_FILENO);
        testsupport::signals_as_from_a_shell();
        execv(c_argv[0], c_argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for the program to end, killing it at the deadline; its wait status.
int reap(pid_t pid)
{
    int status = 0;
    for (const auto until = Clock::now() + deadline; waitpid(pid, &status, WNOHANG) != pid;) {
        if (Clock::now() >= until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    return status;
}

bool nonblock_set(int fd)
{
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

struct CoWriterCase {
    const char *name;
    const Program *program;
    bool slow_reader;  // keeps the pipe full, so every write of the program's finds it so
};

void PrintTo(const CoWriterCase &c, std::ostream *os) { *os << c.name; }

const CoWriterCase co_writer_cases[] = {
    {"rtc_cat", &rtc, false},
    {"rtc_slow_reader", &rtc, true},
    {"adc_cat", &adc, false},
    {"adc_slow_reader", &adc, true},
};

class CoWriter : public ::testing::TestWithParam<CoWriterCase> {};

// As `{ boardsim --sigint-at 0.3 -- PROG & yes; wait; } | cat`, twenty times.
TEST_P(CoWriter, NeverMeetsEagainAndTheSharedFlagsNeverChange)
{
    const CoWriterCase &c = GetParam();
    for (int run = 0; run < co_writer_runs; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
        Sharers s;
        s.write_end = ends[1];
        std::thread reader(drain, ends[0], c.slow_reader);
        std::thread writer(co_write, &s);
        std::thread observer(observe, &s);
        s.program = start(*c.program, {"--sigint-at", sigint_at}, ends[1]);
        const int status = reap(s.program);
        s.done = true;
        writer.join();
        observer.join();
        close(ends[1]);
        reader.join();
        close(ends[0]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
        EXPECT_EQ(s.eagain, 0) << "the co-writer met EAGAIN";
        EXPECT_EQ(s.nonblock_seen, 0) << "O_NONBLOCK was set on the shared pipe";
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, CoWriter, ::testing::ValuesIn(co_writer_cases),
                         [](const ::testing::TestParamInfo<CoWriterCase> &param) { return std::string(param.param.name); });

void fill(int write_end)
{
    fcntl(write_end, F_SETFL, O_NONBLOCK);
    const std::string bytes(chunk, 'x');
    for (const std::size_t size : {chunk, std::size_t{1}}) {
        while (write(write_end, bytes.data(), size) == static_cast<ssize_t>(size)) {
        }
    }
    fcntl(write_end, F_SETFL, 0);
}

struct KillCase {
    const char *name;
    const Program *program;
    int signal;                           // SIGKILL, or one whose default action ends the process
    std::chrono::microseconds after_sigint;  // how long after the SIGINT
};

void PrintTo(const KillCase &c, std::ostream *os) { *os << c.name; }

// The stop waits at most 50 ms for the full pipe: moments before, inside and past that wait.
const KillCase kill_cases[] = {
    {"rtc_sigkill_at_once", &rtc, SIGKILL, 0us},       {"rtc_sigkill_200us", &rtc, SIGKILL, 200us},
    {"rtc_sigkill_5ms", &rtc, SIGKILL, 5ms},           {"rtc_sigkill_49ms", &rtc, SIGKILL, 49ms},
    {"rtc_sigkill_50ms", &rtc, SIGKILL, 50ms},         {"rtc_sigkill_52ms", &rtc, SIGKILL, 52ms},
    {"rtc_sigterm_50ms", &rtc, SIGTERM, 50ms},         {"rtc_sigquit_51ms", &rtc, SIGQUIT, 51ms},
    {"adc_sigkill_at_once", &adc, SIGKILL, 0us},       {"adc_sigkill_5ms", &adc, SIGKILL, 5ms},
    {"adc_sigkill_50ms", &adc, SIGKILL, 50ms},         {"adc_sigterm_51ms", &adc, SIGTERM, 51ms},
};

class KilledInItsStop : public ::testing::TestWithParam<KillCase> {};

// The pipe is full from the start and nobody reads it: the program waits for room for its banner;
// then SIGINT, and the kill a moment later.
TEST_P(KilledInItsStop, LeavesNoFlagSetOnTheSharedPipe)
{
    const KillCase &c = GetParam();
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0) << std::strerror(errno);
    fill(ends[1]);
    Sharers s;
    s.write_end = ends[1];
    s.kill_on_sight = true;
    s.program = start(*c.program, {}, ends[1]);
    std::thread observer(observe, &s);
    const auto until = Clock::now() + deadline;
    while (!testsupport::program_sleeps(s.program, c.program->name) && Clock::now() < until) {
        std::this_thread::sleep_for(5ms);
    }
    kill(s.program, SIGINT);
    std::this_thread::sleep_for(c.after_sigint);
    kill(s.program, c.signal);
    const int status = reap(s.program);
    s.done = true;
    observer.join();
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "wait status " << status;
    EXPECT_FALSE(nonblock_set(ends[1])) << "the program left O_NONBLOCK set on the shared pipe";
    EXPECT_EQ(s.nonblock_seen, 0) << "O_NONBLOCK was set on the shared pipe during the stop";
    close(ends[1]);
    close(ends[0]);
}

INSTANTIATE_TEST_SUITE_P(Programs, KilledInItsStop, ::testing::ValuesIn(kill_cases),
                         [](const ::testing::TestParamInfo<KillCase> &param) { return std::string(param.param.name); });

}  // namespace
