// The programs' signal handlers are their own: every way of setting one (sigaction, signal,
// sysv_signal, sigset, siginterrupt) answers as without the board, and a signal that comes inside a
// bus call reaches the handler when the call returns with what the kernel gives it: its siginfo
// (sender, code, value), the handler's mask, a once-only handler run once and then the default
// action, every queued real-time signal, and the others after a handler that jumps out.
#include "board_test_support.h"

#include <csignal>
#include <ostream>

namespace boardtest {
namespace {

struct ActionCase {
    const char *name;
    std::vector<std::string> options;  // real time unless "--virtual-time" is among them
    std::vector<std::string> commands;
    std::string output;
    int signal = 0;  // the signal that ends the probe, 0 for a normal end with status 0
    bool control = false;  // the same output without the board, from the host's kernel alone
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ActionCase &c, std::ostream *os)
{
    *os << c.name;
}

class BoardSignalAction : public Board, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(BoardSignalAction, IsThePrograms)
{
    const ActionCase &c = GetParam();
    std::vector<std::string> program{probe_path("board_probe")};
    program.insert(program.end(), c.commands.begin(), c.commands.end());
    const auto r = run(c.options, program);
    EXPECT_EQ(r.out, c.output) << r.err;
    if (c.control) {
        EXPECT_EQ(testsupport::run(program).out, c.output) << "without the board";
    }
    EXPECT_EQ(r.signal, c.signal);
    if (c.signal == 0) {
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

const std::vector<std::string> virtual_time{"--virtual-time"};
// A message takes 400 ms: long enough for a child's signal sent 100 or 200 ms after it started.
const std::vector<std::string> slow_bus{"--fault", "slow=400"};
const std::string bound = "open ok\nbind ok\n";

INSTANTIATE_TEST_SUITE_P(
    Queries, BoardSignalAction,
    ::testing::Values(
        ActionCase{"sigaction_gives_back_the_handler_flags_and_mask", virtual_time,
                   {"sigaction", "10", "info", "siginfo,resethand", "12", "action-of", "10", "sigaction", "10", "DFL", "-", "0"},
                   "sigaction old DFL\naction 10 info SA_SIGINFO SA_RESETHAND mask 12\nsigaction old info\n"},
        ActionCase{"signal_and_sigaction_each_give_back_the_others_handler", virtual_time,
                   {"signal", "2", "plain", "action-of", "2", "sigaction", "2", "info", "siginfo", "0", "signal", "2", "IGN",
                    "action-of", "2"},
                   "signal old DFL\naction 2 plain SA_RESTART mask 2\nsigaction old plain\nsignal old info\naction 2 IGN SA_RESTART mask 2\n"},
        ActionCase{"sysv_signal_is_once_and_not_held", virtual_time, {"sysv-signal", "10", "plain", "action-of", "10"},
                   "sysv-signal old DFL\naction 10 plain SA_NODEFER SA_RESETHAND mask\n"},
        ActionCase{"sigset_holds_and_lets_go", virtual_time,
                   {"sigset", "10", "plain", "sigset", "10", "HOLD", "mask", "sigset", "10", "DFL", "mask", "action-of", "10"},
                   "sigset old DFL\nsigset old plain\nmask 10 pending\nsigset old HOLD\nmask pending\naction 10 DFL mask\n"},
        // A handler's action saved with the raw system call and put back after the program chose the
        // default (as system() does): the saved handler is the kernel's action again.
        ActionCase{"an_old_action_put_back_with_the_raw_system_call_is_the_kernels", virtual_time,
                   {"sigaction", "10", "plain", "-", "0", "save-raw", "10", "sigaction", "10", "DFL", "-", "0", "restore-raw", "10",
                    "raise", "10"},
                   "sigaction old DFL\nsave-raw 0\nsigaction old plain\nrestore-raw 0\nplain 10\n", 0, true},

        ActionCase{"siginterrupt_takes_the_restart_away_also_for_later_signal_calls", virtual_time,
                   {"signal", "10", "plain", "siginterrupt", "10", "1", "action-of", "10", "signal", "10", "plain", "action-of", "10",
                    "siginterrupt", "10", "0", "action-of", "10"},
                   "signal old DFL\naction 10 plain mask 10\nsignal old plain\naction 10 plain mask 10\n"
                   "action 10 plain SA_RESTART mask 10\n"}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// The board installs no handler of its own that a program could see: between bus calls SIGBUS is the
// default, as without the board.
TEST_F(Board, LeavesNoHandlerOfItsOwn)
{
    if (testsupport::address_sanitizer_build()) {
        GTEST_SKIP() << "the sanitizer sets a SIGBUS handler of its own";
    }
    const auto r = probe({"action-of", "7", "open", "/dev/i2c-1", "bind", "0x68", "write", "0e", "read", "1", "action-of", "7"});
    EXPECT_EQ(r.out, "action 7 DFL mask\nopen ok\nbind ok\nwrite 1\nread 1: 1c\naction 7 DFL mask\n");
}

INSTANTIATE_TEST_SUITE_P(
    Deliveries, BoardSignalAction,
    ::testing::Values(
        // The handler runs after the message, with its sa_mask and the signal itself blocked, and may
        // close the bus; the queued value and the sender arrive as they were sent.
        ActionCase{"queued_value_and_sender_survive_the_wait", slow_bus,
                   {"sigaction", "10", "info-close", "siginfo", "12", "open", "/dev/i2c-1", "bind", "0x68", "queue-in", "100", "10",
                    "42", "write", "0e", "write", "0e"},
                   "sigaction old DFL\n" + bound + "info 10 SI_QUEUE 42 child blocked 10 12\nhandler close ok\nwrite 1\nwrite EBADF\n"},
        ActionCase{"a_real_time_signal_keeps_its_value", slow_bus,
                   {"sigaction", "36", "info", "siginfo,nodefer", "0", "open", "/dev/i2c-1", "bind", "0x68", "queue-in", "100", "36",
                    "7", "write", "0e"},
                   "sigaction old DFL\n" + bound + "info 36 SI_QUEUE 7 child blocked\nwrite 1\n"},
        ActionCase{"a_kill_from_another_process", slow_bus,
                   {"sigaction", "12", "info", "siginfo", "0", "open", "/dev/i2c-1", "bind", "0x68", "kill-in", "100", "12", "write",
                    "0e"},
                   "sigaction old DFL\n" + bound + "info 12 SI_USER - child blocked 12\nwrite 1\n"},
        ActionCase{"the_boards_own_sigint_to_a_handler_set_after_signal",
                   {"--virtual-time", "--sigint-at-message", "1"},
                   {"signal", "2", "closing", "sigaction", "2", "info", "siginfo", "0", "open", "/dev/i2c-1", "bind", "0x68", "write",
                    "0e"},
                   "signal old DFL\nsigaction old closing\n" + bound + "info 2 SI_TKILL - self blocked 2\nwrite 1\n"},
        // Once-only: run once as the call returns, then the default action, which ends the probe.
        ActionCase{"sysv_signal_handler_runs_once_then_the_default", {"--virtual-time", "--sigint-at-message", "1"},
                   {"sysv-signal", "2", "plain", "open", "/dev/i2c-1", "bind", "0x68", "write", "0e", "action-of", "2", "raise",
                    "2", "action-of", "2"},
                   "sysv-signal old DFL\n" + bound + "plain 2\nwrite 1\naction 2 DFL SA_NODEFER SA_RESETHAND mask\n", SIGINT},
        // Two signals inside one call are one pending signal to the kernel: the once-only handler
        // runs once and the process lives on.
        ActionCase{"a_once_only_handler_hit_twice_inside_one_call_runs_once", slow_bus,
                   {"sigaction", "10", "plain", "resethand", "0", "open", "/dev/i2c-1", "bind", "0x68", "kill-in", "100", "10",
                    "kill-in", "200", "10", "write", "0e", "action-of", "10"},
                   "sigaction old DFL\n" + bound + "plain 10\nwrite 1\naction 10 DFL SA_RESETHAND mask\n"},
        // Ten queued real-time signals during one slow message: all ten arrive, in order, with their values.
        ActionCase{"queued_real_time_signals_all_arrive_with_their_values", {"--fault", "slow=800"},
                   {"collect", "36", "open", "/dev/i2c-1", "bind", "0x68", "queue-in", "50", "36", "1", "queue-in", "100", "36", "2",
                    "queue-in", "150", "36", "3", "queue-in", "200", "36", "4", "queue-in", "250", "36", "5", "queue-in", "300", "36",
                    "6", "queue-in", "350", "36", "7", "queue-in", "400", "36", "8", "queue-in", "450", "36", "9", "queue-in", "500",
                    "36", "10", "write", "0e", "collected"},
                   bound + "write 1\ncollected 1 2 3 4 5 6 7 8 9 10\n"},
        // A handler that leaves with siglongjmp takes nothing with it: the other signal that came
        // during the call still arrives (the kernel starts both as the call returns, the later on top).
        ActionCase{"a_handler_that_jumps_out_leaves_the_other_signals", slow_bus,
                   {"signal", "12", "plain", "open", "/dev/i2c-1", "bind", "0x68", "kill-in", "100", "10", "kill-in", "200", "12",
                    "jump-write", "10", "usleep", "100000"},
                   "signal old DFL\n" + bound + "plain 12\njumped\nslept\n"},
        // The thread inside the bus call gets its signal as the call returns; the other thread, in
        // no board call, at once, although its signal was sent after.
        ActionCase{"each_thread_waits_only_for_its_own_call", slow_bus,
                   {"signal", "10", "plain", "signal", "12", "plain", "open", "/dev/i2c-1", "bind", "0x68", "thread-write", "100",
                    "10", "12"},
                   "signal old DFL\nsignal old DFL\n" + bound + "plain 12\nplain 10\nthread write 1\n"}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace boardtest
