// The board's lock: one 32-bit word inside the mapped state, shared by every process on the board.
// It holds 0 when free, else the kernel thread id of its holder, with the top bit set while others
// wait (they sleep in futex(2) on the word). A holder that dies leaves its id behind: a waiter that
// has waited a while and finds no such thread any more takes the lock over. Unlike a pthread mutex,
// every failure of the memory under it comes back as an error: the word sits in a file that someone
// may cut short, where the kernel's futex calls fail with EFAULT.
#pragma once

#include <cstdint>

// Takes the lock at word. Whenever a wait has lasted a while, still_wanted() is asked whether to go
// on (the caller looks at its file then). Returns 0 (held), -EOWNERDEAD (held, taken over from a
// holder that died), -EDEADLK (this thread holds it already: only a handler that the board's trampolines do not
// defer can get there, a fault handler or one installed by a raw system call),
// -EFAULT (the memory went away) or -EIO (still_wanted() said no).
int board_lock_take(std::uint32_t *word, bool (*still_wanted)(void));
void board_lock_release(std::uint32_t *word);
// What the word holds while this thread has the lock (for a copy of the state that replaces it).
std::uint32_t board_lock_held_value(void);
