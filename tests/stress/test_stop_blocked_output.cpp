// Ctrl-C while standard output cannot be written: a pipe whose reader stopped reading (a pager left
// open, `| sleep 1000`), filled by the reports or full before the program starts; and a reader that is
// only slow.
//
// Each program runs on the simulated board in virtual time, so it fills the pipe at once and then waits
// for room (it sleeps and its output stands still); then the slow reader starts to read, and the test
// sends SIGINT in real time. It must end by itself, with status 0, nothing on
// standard error and the bus closed after the messages of an uninterrupted run. What reached the pipe
// is an uninterrupted run's output up to a line's end, then the stop text or, when it found no room,
// nothing. With the slow reader nothing is lost: the stop text comes, last.
#include "monitors.h"
#include "process.h"
#include "target_emulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <map>
#include <ostream>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::TempDir;
using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string &stop_text = testsupport::stop_text;

struct Program {
    std::string name;
    Strings board;
    const char *reference_span;  // virtual seconds of an uninterrupted run, past all that a case prints
};

const Program rtc{"rtc_monitor", {}, "4000"};
const Program adc{"adc_monitor", {"--voltage", "1.024"}, "30000"};

enum class Reader {
    stopped,  // never reads until the program has ended
    slow,     // reads a little every few milliseconds, throughout
};

struct Case {
    const char *name;
    const Program *program;
    bool full_at_start;  // the pipe is full before the program starts: its first line finds no room
    Reader reader;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const Case cases[] = {
    {"rtc_filled_by_reports", &rtc, false, Reader::stopped},
    {"rtc_full_at_start", &rtc, true, Reader::stopped},
    {"rtc_slow_reader", &rtc, false, Reader::slow},
    {"adc_filled_by_reports", &adc, false, Reader::stopped},
    {"adc_full_at_start", &adc, true, Reader::stopped},
    {"adc_slow_reader", &adc, false, Reader::slow},
};

constexpr std::size_t slow_chunk = 1024;
constexpr auto slow_pause = 5ms;
constexpr auto slow_reading_before_sigint = 400ms;
constexpr auto standing_still = 200ms;  // no new output for this long: the program waits for room
constexpr auto deadline = 5s;           // SIGKILL after the SIGINT: the program did not end
// How long the program may take to fill the pipe: the converter's 4000-odd reports of a full pipe are
// four million virtual 1 ms steps, each with a look at the pending signals, seconds under an emulator.
constexpr auto filling = 30s;

struct BlockedRun {
    std::size_t prefilled = 0;  // bytes the test put into the pipe before the program started
    bool waited_for_room = false;  // the program was seen waiting on the full pipe before the SIGINT
    bool killed = false;
    int status = -1;
    int signal = 0;
    Clock::duration stop_latency{};
    std::string out;  // what the program wrote into the pipe
    std::string err;
    Strings trace;
};

int queued(int read_end)
{
    int bytes = 0;
    ioctl(read_end, FIONREAD, &bytes);
    return bytes;
}

// Fills the pipe to the last byte, so that not even a short line can be added to its last page.
std::size_t fill(int write_end)
{
    const int flags = fcntl(write_end, F_GETFL);
    fcntl(write_end, F_SETFL, flags | O_NONBLOCK);
    std::size_t total = 0;
    const std::string page(4096, 'x');
    for (const std::size_t chunk : {page.size(), std::size_t{1}}) {
        while (write(write_end, page.data(), chunk) == static_cast<ssize_t>(chunk)) {
            total += chunk;
        }
    }
    fcntl(write_end, F_SETFL, flags);  // the program's standard output blocks, as a pipe's does
    return total;
}

std::string read_some(int read_end, std::size_t most)
{
    std::string bytes(most, '\0');
    const ssize_t n = read(read_end, bytes.data(), most);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

BlockedRun run_with_blocked_output(const Case &c)
{
    TempDir dir;
    Strings options = c.program->board;
    options.insert(options.end(), {"--virtual-time", "--state", dir.file("state"), "--trace", dir.file("trace")});
    std::vector<std::string> argv = stress::through_target_emulator(testsupport::boardsim(options, {c.program->name}));
    std::vector<char *> c_argv;
    c_argv.reserve(argv.size() + 1);
    for (auto &a : argv) {
        c_argv.push_back(a.data());
    }
    c_argv.push_back(nullptr);
    const std::string err_path = dir.file("stderr");

    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return {};
    }
    BlockedRun run;
    if (c.full_at_start) {
        run.prefilled = fill(ends[1]);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[1], STDOUT_FILENO);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        dup2(err, STDERR_FILENO);
        dup2(in, STDIN_FILENO);
        testsupport::signals_as_from_a_shell();
        execv(c_argv[0], c_argv.data());
        _exit(127);
    }
    close(ends[1]);
    const int read_end = ends[0];
    std::string got;

    // Until the SIGINT: the program fills the pipe and waits for room, which shows as a sleeping
    // program whose output stands still; then the slow reader reads for a while.
    int last = -1;
    auto still_since = Clock::now();
    for (const auto until = Clock::now() + filling; !run.waited_for_room && Clock::now() < until;) {
        const int now = queued(read_end);
        if (now != last || !testsupport::program_sleeps(pid, c.program->name)) {
            last = now;
            still_since = Clock::now();
        } else if (Clock::now() - still_since >= standing_still) {
            run.waited_for_room = true;
        }
        std::this_thread::sleep_for(5ms);
    }
    if (c.reader == Reader::slow) {
        for (const auto until = Clock::now() + slow_reading_before_sigint; Clock::now() < until;) {
            got += read_some(read_end, slow_chunk);
            std::this_thread::sleep_for(slow_pause);
        }
    }

    const auto sent = Clock::now();
    kill(pid, SIGINT);
    int wstatus = 0;
    for (;;) {
        if (waitpid(pid, &wstatus, WNOHANG) == pid) {
            run.stop_latency = Clock::now() - sent;
            break;
        }
        if (Clock::now() - sent >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            run.killed = true;
            break;
        }
        if (c.reader == Reader::slow) {
            got += read_some(read_end, slow_chunk);
            std::this_thread::sleep_for(slow_pause);
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    for (std::string chunk = read_some(read_end, 65536); !chunk.empty(); chunk = read_some(read_end, 65536)) {
        got += chunk;
    }
    close(read_end);

    if (WIFEXITED(wstatus)) {
        run.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        run.signal = WTERMSIG(wstatus);
    }
    run.out = got.substr(std::min(run.prefilled, got.size()));
    run.err = testsupport::read_file(err_path);
    run.trace = testsupport::trace_events(dir.file("trace"));
    return run;
}

// An uninterrupted run's output (without the stop text) and bus events (without the close).
struct Reference {
    std::string out;
    Strings bus;
};

const Reference &reference(const Program &program)
{
    static std::map<std::string, Reference> made;
    auto found = made.find(program.name);
    if (found == made.end()) {
        TempDir dir;
        Strings options = program.board;
        options.insert(options.end(), {"--virtual-time", "--sigint-at", program.reference_span, "--state",
                                       dir.file("state"), "--trace", dir.file("trace")});
        const testsupport::RunResult r = testsupport::run(testsupport::boardsim(options, {program.name}));
        Reference ref{r.out, testsupport::trace_events(dir.file("trace"))};
        if (ref.out.size() >= stop_text.size()) {
            ref.out.resize(ref.out.size() - stop_text.size());
        }
        std::erase_if(ref.bus, [](const std::string &e) { return e == "sigint" || e == "close"; });
        found = made.emplace(program.name, ref).first;
    }
    return found->second;
}

class BlockedOutput : public ::testing::TestWithParam<Case> {};

TEST_P(BlockedOutput, CtrlCEndsTheProgramAndNothingButTheStopTextIsLost)
{
    const Case &c = GetParam();
    const Reference &ref = reference(*c.program);
    ASSERT_GT(ref.out.size(), 200000u) << "the uninterrupted run is too short to compare with";
    const BlockedRun run = run_with_blocked_output(c);
    const auto latency_ms = std::chrono::duration_cast<std::chrono::milliseconds>(run.stop_latency).count();
    std::cout << c.name << ": ended " << latency_ms << " ms after SIGINT, " << run.out.size() << " bytes written\n";
    RecordProperty("stop_latency_ms", static_cast<int>(latency_ms));

    EXPECT_TRUE(run.waited_for_room) << "the program never waited on the full pipe";
    ASSERT_FALSE(run.killed) << "still running " << std::chrono::duration_cast<std::chrono::seconds>(deadline).count()
                             << " s after SIGINT";
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // A generous bound for a loaded machine; the stop itself waits at most 50 ms for room.
    EXPECT_LT(run.stop_latency, 2s);

    std::string lines = run.out;
    const bool stop_text_came = lines.size() >= stop_text.size() &&
                                lines.compare(lines.size() - stop_text.size(), stop_text.size(), stop_text) == 0;
    if (stop_text_came) {
        lines.resize(lines.size() - stop_text.size());
    }
    if (c.reader == Reader::slow) {
        EXPECT_TRUE(stop_text_came) << "the slow reader lost the stop text";
    }
    if (c.full_at_start) {
        EXPECT_EQ(lines, "") << "the first line found no room";
    }
    ASSERT_LT(lines.size(), ref.out.size());
    EXPECT_EQ(lines, ref.out.substr(0, lines.size())) << "what came differs from an uninterrupted run's output";
    EXPECT_TRUE(lines.empty() || lines.back() == '\n') << "a line was cut";

    if (c.full_at_start) {
        EXPECT_EQ(run.trace, Strings{}) << "the banner is the first write, before the bus is opened";
    } else {
        ASSERT_FALSE(run.trace.empty());
        EXPECT_EQ(run.trace.back(), "close");
        const Strings bus(run.trace.begin(), run.trace.end() - 1);
        ASSERT_LE(bus.size(), ref.bus.size());
        EXPECT_EQ(bus, Strings(ref.bus.begin(), ref.bus.begin() + static_cast<long>(bus.size())));
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, BlockedOutput, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case> &param) { return std::string(param.param.name); });

}  // namespace
