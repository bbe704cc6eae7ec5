// Board time. The virtual clock lives in the shared state and only ever grows to the latest clock
// published (an atomic maximum); a sleep moves the thread's own clock and costs no system call, so an
// hour of 1 ms sleeps takes a fraction of a second.
#include "board/board_clock.h"

#include "board/real_libc.h"

#include <ctime>

namespace {

// Stand-in for a state file that could not be mapped, so the program still runs.
BoardState local_state;

BoardState *state(void)
{
    return board_clock_place.state;
}

// Raises *clock to at least value, atomically; returns what it holds then.
std::int64_t raise_to(std::int64_t *clock, std::int64_t value)
{
    std::int64_t held = __atomic_load_n(clock, __ATOMIC_ACQUIRE);
    while (held < value &&
           !__atomic_compare_exchange_n(clock, &held, value, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    }
    return held > value ? held : value;
}

// Raises the process's clock to at least seen: it only grows, so no thread starts behind another.
void raise_view(std::int64_t seen)
{
    raise_to(&board_clock_place.seen_ns, seen);
}

}  // namespace

BoardClock board_clock_place = {&local_state, false, 0, 0};
__thread std::int64_t board_clock_thread_ns __attribute__((tls_model("initial-exec"))) = -1;
__thread std::int64_t board_clock_unshared_ns __attribute__((tls_model("initial-exec")));

std::int64_t board_clock_start_thread(void)
{
    board_clock_thread_ns = __atomic_load_n(&board_clock_place.seen_ns, __ATOMIC_ACQUIRE);
    return board_clock_thread_ns;
}

void board_clock_share(void)
{
    if (!board_clock_place.virtual_time) {
        __atomic_store_n(&board_clock_place.real_offset_ns, __atomic_load_n(&state()->real_offset_ns, __ATOMIC_ACQUIRE),
                         __ATOMIC_RELEASE);
        return;
    }
    const std::int64_t own = board_clock_now();
    raise_to(&state()->virtual_ns, own);
    raise_view(own);
    board_clock_unshared_ns = 0;
}

std::int64_t board_clock_host_ns(void)
{
    struct timespec now = {};
    real_clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * BOARD_NS_PER_SECOND + now.tv_nsec;
}

void board_clock_attach(BoardState *attached, bool virtual_time)
{
    board_clock_place.state = attached != nullptr ? attached : &local_state;
    board_clock_place.virtual_time = virtual_time;
    BoardState *s = state();
    const std::int64_t latest = __atomic_load_n(&s->latest_ns, __ATOMIC_ACQUIRE);
    if (virtual_time) {
        raise_view(raise_to(&s->virtual_ns, latest));
        return;
    }
    std::int64_t offset = __atomic_load_n(&s->real_offset_ns, __ATOMIC_ACQUIRE);
    const std::int64_t needed = latest - board_clock_host_ns();
    while (offset < needed &&
           !__atomic_compare_exchange_n(&s->real_offset_ns, &offset, needed, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    }
    __atomic_store_n(&board_clock_place.real_offset_ns, offset > needed ? offset : needed, __ATOMIC_RELEASE);
}

std::int64_t board_clock_for_chips(void)
{
    board_clock_share();
    BoardState *s = state();
    // In virtual time the chips run on the board's clock, the latest of every thread's on the board.
    std::int64_t now = board_clock_place.virtual_time ? __atomic_load_n(&s->virtual_ns, __ATOMIC_ACQUIRE) : board_clock_now();
    if (now < s->latest_ns) {
        now = s->latest_ns;
    }
    __atomic_store_n(&s->latest_ns, now, __ATOMIC_RELEASE);
    return now;
}

void board_clock_forked(void)
{
    if (board_clock_place.virtual_time) {
        __atomic_store_n(&board_clock_place.seen_ns, board_clock_now(), __ATOMIC_RELEASE);
    }
}
