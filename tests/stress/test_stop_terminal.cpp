// Ctrl-C in a real terminal on `PROG | cat`: the terminal interrupts its whole foreground process
// group, so `cat` ends too, mostly before the program's stop handler has written its text. The write to
// the pipe that has lost its reader then raises SIGPIPE; the stop must still end with status 0.
//
// The test makes the terminal a pseudo-terminal of its own: a session leader on it starts the program
// and `cat` joined by a pipe in its (foreground) process group, as a shell does, and ignores SIGINT
// itself. Once a whole report has come through, the test types the terminal's interrupt character on
// the master side; the line discipline then sends SIGINT to the group. In the second case of each
// program cat has been interrupted on its own and has ended first, so the stop text meets no reader
// at all.
#include "process.h"
#include "target_emulator.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Strings = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int runs = 5;
constexpr auto deadline = 10s;
const char *const cat_path = "/bin/cat";

struct Case {
    const char *name;
    Strings board_and_program;  // boardsim's options, then the program
    bool reader_gone_first;     // cat is interrupted on its own and has ended before Ctrl-C
    const char *end_of_report;  // the last bytes of a whole report on the terminal, which shows each
                                // line feed as a carriage return and a line feed
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const Strings rtc{"rtc_monitor"};
const Strings adc{"--voltage", "1.024", "--", "adc_monitor"};
const char *const rtc_report_end = "Celsius\r\r\n\r\r\n";
const char *const adc_report_end = "AD : 1.024031\r\r\n";

const Case cases[] = {
    {"rtc_monitor", rtc, false, rtc_report_end},
    {"rtc_monitor_reader_gone_first", rtc, true, rtc_report_end},
    {"adc_monitor", adc, false, adc_report_end},
    {"adc_monitor_reader_gone_first", adc, true, adc_report_end},
};

// The processes of the pipeline, as the session leader started them.
struct Pipeline {
    pid_t program = -1;
    pid_t cat = -1;
};

// The wait statuses of the program and of cat, as the session leader saw them.
struct Statuses {
    int program = -1;
    int cat = -1;
};

[[noreturn]] void exec_with_default_sigint(std::vector<std::string> argv)
{
    std::vector<char *> c_argv;
    c_argv.reserve(argv.size() + 1);
    for (auto &a : argv) {
        c_argv.push_back(a.data());
    }
    c_argv.push_back(nullptr);
    testsupport::signals_as_from_a_shell();
    execv(c_argv[0], c_argv.data());
    _exit(127);
}

Strings program_command(const Case &c)
{
    const Strings &all = c.board_and_program;
    Strings options;
    Strings program = all;
    for (std::size_t i = 0; i < all.size(); i++) {
        if (all[i] == "--") {
            options.assign(all.begin(), all.begin() + static_cast<long>(i));
            program.assign(all.begin() + static_cast<long>(i) + 1, all.end());
        }
    }
    // A board of this suite's own: no other test's programs share its state file.
    static const testsupport::TempDir dir;
    options.insert(options.begin(), {"--state", dir.file("state")});
    return stress::through_target_emulator(testsupport::boardsim(options, program));
}

// The session leader: `PROG | cat` in its own process group; the two process ids to report_fd, and
// once both have ended their wait statuses.
[[noreturn]] void lead_session(const Strings &program, int report_fd)
{
    signal(SIGINT, SIG_IGN);
    int ends[2];
    if (pipe(ends) != 0) {
        _exit(126);
    }
    const pid_t writer = fork();
    if (writer == 0) {
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        exec_with_default_sigint(program);
    }
    const pid_t reader = fork();
    if (reader == 0) {
        dup2(ends[0], STDIN_FILENO);
        close(ends[0]);
        close(ends[1]);
        exec_with_default_sigint({cat_path});
    }
    close(ends[0]);
    close(ends[1]);
    const Pipeline started{writer, reader};
    (void)!write(report_fd, &started, sizeof started);
    Statuses s;
    waitpid(writer, &s.program, 0);
    waitpid(reader, &s.cat, 0);
    (void)!write(report_fd, &s, sizeof s);
    _exit(0);
}

// Reads what the terminal shows until it ends with text, or the deadline.
bool read_until(int master, const std::string &text, std::string *shown)
{
    for (const auto until = Clock::now() + deadline; Clock::now() < until;) {
        pollfd in{master, POLLIN, 0};
        if (poll(&in, 1, 100) <= 0) {
            continue;
        }
        char bytes[4096];
        const ssize_t n = read(master, bytes, sizeof bytes);
        if (n <= 0) {
            return false;
        }
        shown->append(bytes, static_cast<std::size_t>(n));
        if (shown->size() >= text.size() && shown->compare(shown->size() - text.size(), text.size(), text) == 0) {
            return true;
        }
    }
    return false;
}

// Keeps the terminal read, so nobody waits on it, until the leader reports.
bool wait_for_report(int master, int report_fd, Statuses *s)
{
    for (const auto until = Clock::now() + deadline; Clock::now() < until;) {
        pollfd both[2] = {{report_fd, POLLIN, 0}, {master, POLLIN, 0}};
        if (poll(both, 2, 100) <= 0) {
            continue;
        }
        if ((both[0].revents & POLLIN) != 0) {
            return read(report_fd, s, sizeof *s) == static_cast<ssize_t>(sizeof *s);
        }
        char bytes[4096];
        if (read(master, bytes, sizeof bytes) <= 0) {
            both[1].fd = -1;
        }
    }
    return false;
}

// Until pid is a zombie (its parent, the session leader, reaps it only after the program) or gone.
void wait_until_ended(pid_t pid)
{
    const std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
    for (const auto until = Clock::now() + deadline; Clock::now() < until;) {
        const std::string stat = testsupport::read_file(stat_path);
        const auto after_name = stat.rfind(") ");
        if (after_name == std::string::npos || stat.compare(after_name + 2, 1, "Z") == 0) {
            return;
        }
        std::this_thread::sleep_for(1ms);
    }
}

class CtrlCInATerminal : public ::testing::TestWithParam<Case> {};

TEST_P(CtrlCInATerminal, OnAPipelineEndsTheProgramWithStatusZero)
{
    const Case &c = GetParam();
    const Strings program = program_command(c);
    for (int run = 0; run < runs; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        int report[2];
        ASSERT_EQ(pipe2(report, O_CLOEXEC), 0) << std::strerror(errno);
        int master = -1;
        const pid_t leader = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(leader, 0) << std::strerror(errno);
        if (leader == 0) {
            lead_session(program, report[1]);
        }
        close(report[1]);
        Pipeline started;
        ASSERT_EQ(read(report[0], &started, sizeof started), static_cast<ssize_t>(sizeof started));
        std::string shown;
        const bool reported = read_until(master, c.end_of_report, &shown);
        if (c.reader_gone_first) {
            kill(started.cat, SIGINT);
            wait_until_ended(started.cat);
        }
        termios settings{};
        tcgetattr(master, &settings);
        const char interrupt = static_cast<char>(settings.c_cc[VINTR]);
        ASSERT_EQ(write(master, &interrupt, 1), 1);
        Statuses s;
        const bool ended = wait_for_report(master, report[0], &s);
        if (!ended) {
            kill(-leader, SIGKILL);
        }
        waitpid(leader, nullptr, 0);
        close(master);
        close(report[0]);
        EXPECT_TRUE(reported) << "no whole report on the terminal: " << shown;
        ASSERT_TRUE(ended) << "the pipeline did not end";
        EXPECT_TRUE(WIFSIGNALED(s.cat) && WTERMSIG(s.cat) == SIGINT) << "cat's wait status " << s.cat;
        EXPECT_TRUE(WIFEXITED(s.program)) << "the program ended by signal " << WTERMSIG(s.program);
        EXPECT_EQ(WIFEXITED(s.program) ? WEXITSTATUS(s.program) : -1, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, CtrlCInATerminal, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case> &param) { return std::string(param.param.name); });

}  // namespace
