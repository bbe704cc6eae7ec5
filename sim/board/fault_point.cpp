// Fault decisions from the settings' fault list.
#include "board/fault_point.h"

#include "board/board_clock.h"
#include "board/board_setup.h"

#include <cerrno>

namespace {

// The start bound is inclusive: a fault from message 5 already holds for message 5. Only the value
// that matches the bound's unit is compared, the other is ignored.
bool after_start(const FaultBound &from, std::int64_t message, std::int64_t time_ns)
{
    switch (from.unit) {
    case FaultBoundUnit::message:
        return message >= from.value;
    case FaultBoundUnit::time:
        return time_ns >= from.value;
    case FaultBoundUnit::none:
        break;
    }
    // No unit means no bound, so the window is open on this side.
    return true;
}

// The end bound is exclusive: from message 3 until message 5 covers messages 3 and 4, and equal
// bounds of one unit make an empty window.
bool before_end(const FaultBound &until, std::int64_t message, std::int64_t time_ns)
{
    switch (until.unit) {
    case FaultBoundUnit::message:
        return message < until.value;
    case FaultBoundUnit::time:
        return time_ns < until.value;
    case FaultBoundUnit::none:
        break;
    }
    return true;
}

// The board clock carries on from earlier runs, so the start is subtracted to make time windows
// count from zero in each program.
std::int64_t run_time_ns(void)
{
    return board_clock_now() - board_start_ns();
}

// The two bounds may differ in unit, such as from message 3 until two seconds into the run; both
// must agree.
bool holds(const Fault &fault, std::int64_t message, std::int64_t time_ns)
{
    return after_start(fault.from, message, time_ns) && before_end(fault.until, message, time_ns);
}

// Whether a fault of kind holds now.
bool active(FaultKind kind, std::int64_t message)
{
    const BoardFaults &faults = board_config()->faults;
    // Read once, so the whole list is judged at the same instant.
    const std::int64_t time_ns = run_time_ns();
    for (int i = 0; i < faults.count; ++i) {
        if (faults.list[i].kind == kind && holds(faults.list[i], message, time_ns)) {
            return true;
        }
    }
    return false;
}

}  // namespace

int fault_point_open(std::int64_t next_message)
{
    return active(FaultKind::no_bus, next_message) ? -ENOENT : 0;
}

int fault_point_bind(std::int64_t next_message, bool force)
{
    return !force && active(FaultKind::bind_refused, next_message) ? -EBUSY : 0;
}

int fault_point_close(std::int64_t next_message)
{
    return active(FaultKind::close_fails, next_message) ? -EIO : 0;
}

// Keeps no state, so the bus can ask ahead to add up a transaction's time and ask again as each
// message starts. A time window may open or close in between, and the answers then differ.
MessageFault fault_point_message(std::int64_t number, std::uint16_t address)
{
    MessageFault result = {0, 0};
    const BoardFaults &faults = board_config()->faults;
    const std::int64_t time_ns = run_time_ns();
    bool timed_out = false;
    bool unacknowledged = false;
    for (int i = 0; i < faults.count; ++i) {
        const Fault &fault = faults.list[i];
        if (!holds(fault, number, time_ns)) {
            continue;
        }
        switch (fault.kind) {
        case FaultKind::slow:
            // Delays add up over the list: slow with 2 ms and timeout with 10 ms, both holding,
            // give 12 ms and -ETIMEDOUT.
            result.delay_ns += fault.argument;
            break;
        case FaultKind::timeout:
            result.delay_ns += fault.argument;
            timed_out = true;
            break;
        case FaultKind::nack:
            // Here the argument is a chip address, not nanoseconds as in the two cases above.
            unacknowledged = unacknowledged || fault.argument == address;
            break;
        default:
            break;
        }
    }
    // A stuck bus times out whatever the address; a missing acknowledge is seen at the address byte.
    if (timed_out) {
        result.error = -ETIMEDOUT;
    } else if (unacknowledged) {
        result.error = -EREMOTEIO;
    }
    return result;
}
