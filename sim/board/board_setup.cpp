// One-time set-up of the preload in each process.
#include "board/board_setup.h"

#include "board/board_clock.h"
#include "board/real_libc.h"
#include "board/trace.h"

#include <cstdio>
#include <sched.h>

namespace {

enum SetupPhase : int { not_started, running, finished };

int setup_phase = not_started;
// Set while this thread runs the set-up, so that a call that reaches the preload from inside it
// returns at once instead of waiting for itself.
__thread bool setting_up;
BoardConfig &config = board_setup_result.config;
BoardState *&state = board_setup_result.state;
std::int64_t &start_ns = board_setup_result.start_ns;

// Room for the longest description of a state file problem, its path included.
constexpr int report_size = PATH_MAX + 200;
// "boardsim: " before the description and the line feed after it.
constexpr int report_frame_size = 16;

void map_state(void)
{
    const std::int64_t power_on_ns = config.virtual_time ? 0 : board_clock_host_ns();
    const BoardStateResult result = board_state_map(config.state_path, false, power_on_ns, &state);
    if (result.status != BoardStateStatus::ok) {
        char text[report_size];
        board_state_describe(result, config.state_path, text, sizeof text);
        char line[report_size + report_frame_size];
        std::snprintf(line, sizeof line, "boardsim: %s\n", text);
        real_libc_report(line);
        state = nullptr;
    }
}

}  // namespace

BoardSetup board_setup_result;

void board_setup(void)
{
    if (__atomic_load_n(&setup_phase, __ATOMIC_ACQUIRE) == finished || setting_up) {
        return;
    }
    int expected = not_started;
    if (!__atomic_compare_exchange_n(&setup_phase, &expected, running, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        while (__atomic_load_n(&setup_phase, __ATOMIC_ACQUIRE) != finished) {
            sched_yield();  // another thread is setting up
        }
        return;
    }
    setting_up = true;
    // Settings that cannot be honoured leave the board without its state: the bus then fails (EIO).
    if (board_config_load(&config) == 0) {
        map_state();
    }
    trace_attach(config.trace_path, config.trace_kernel_format);
    board_clock_attach(state, config.virtual_time);
    start_ns = board_clock_now();
    __atomic_store_n(&setup_phase, finished, __ATOMIC_RELEASE);
    __atomic_store_n(&board_setup_result.finished, true, __ATOMIC_RELEASE);
    setting_up = false;
}
