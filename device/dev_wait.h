// The layer's two kinds of wait.
//
// A pause is time the caller asked for (DEV_Delay_ms): like sleep(3) it ends early when a signal that
// has a handler arrives, so a program whose handler only notes a stop request sees the request at once.
// It must not miss such a signal, whenever it comes: also between two of its 1 ms sleeps, where no
// sleep is under way to be cut short. So the pause holds, for its whole length, the signals that have
// a handler and that the caller lets through, and looks before each step whether one of them came; it
// then lets it through (its handler runs there) and ends. Other signals are left as the caller has
// them. The steps stay plain 1 ms sleeps, so whatever stands in for the clock (the simulated board's
// virtual time) sees them; a signal waits at most the rest of the step in which it arrives. The look
// costs one system call a step, and none when no signal has a handler.
//
// A wait that a chip needs (the DS3231's temperature conversion) must last its full time whatever
// signals come: a reading taken early is the previous conversion's. It sleeps to an absolute deadline
// on the monotonic clock and sleeps on after every interruption. A handler that ends the process, as the
// programs' SIGINT stop does, still ends it there.
#pragma once

#include <cstdint>

// Sleeps ms 1 ms steps, or fewer when a signal with a handler arrives; see above.
void DEV_Wait_Pause(std::uint32_t ms);
// Sleeps ms milliseconds in full.
void DEV_Wait_Full(std::uint32_t ms);
