// Board time. The virtual clock lives in the shared state and moves only with atomic additions, so a
// sleep costs no system call: an hour of 1 ms sleeps takes a fraction of a second.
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

// Raises the view to at least seen: views only grow, so no thread's clock runs back.
void raise_view(std::int64_t seen)
{
    std::int64_t view = __atomic_load_n(&board_clock_place.seen_ns, __ATOMIC_ACQUIRE);
    while (view < seen &&
           !__atomic_compare_exchange_n(&board_clock_place.seen_ns, &view, seen, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    }
}

}  // namespace

BoardClock board_clock_place = {&local_state, false, 0, 0};
__thread std::int64_t board_clock_unshared_ns __attribute__((tls_model("initial-exec")));

void board_clock_share(void)
{
    if (!board_clock_place.virtual_time) {
        __atomic_store_n(&board_clock_place.real_offset_ns, __atomic_load_n(&state()->real_offset_ns, __ATOMIC_ACQUIRE),
                         __ATOMIC_RELEASE);
        return;
    }
    const std::int64_t unshared = board_clock_unshared_ns;
    const std::int64_t view = __atomic_load_n(&board_clock_place.seen_ns, __ATOMIC_ACQUIRE);
    const std::int64_t shared = __atomic_add_fetch(&state()->virtual_ns, unshared, __ATOMIC_ACQ_REL);
    board_clock_unshared_ns = 0;
    // A state that another process took back (a private page after the file was cut) may lag behind.
    raise_view(shared > view + unshared ? shared : view + unshared);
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
        std::int64_t seen = __atomic_load_n(&s->virtual_ns, __ATOMIC_ACQUIRE);
        while (seen < latest &&
               !__atomic_compare_exchange_n(&s->virtual_ns, &seen, latest, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        }
        raise_view(seen > latest ? seen : latest);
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
    std::int64_t now = board_clock_now();
    if (now < s->latest_ns) {
        now = s->latest_ns;
    }
    __atomic_store_n(&s->latest_ns, now, __ATOMIC_RELEASE);
    return now;
}

void board_clock_forked(void)
{
    raise_view(__atomic_load_n(&board_clock_place.seen_ns, __ATOMIC_ACQUIRE) + board_clock_unshared_ns);
    board_clock_unshared_ns = 0;
}
