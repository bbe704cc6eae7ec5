// The board's lock: a robust, process-shared, error-checking pthread mutex inside the board's state,
// shared by every process on the board. The kernel releases it when its holder dies, however it dies
// (the holder's robust list, walked at its exit), and the next taker learns so and makes it consistent;
// so no dead holder is ever guessed at by its thread id. The lock guards the chips for the microseconds
// of a transfer: a holder that keeps it longer than the Pi's adapter keeps a transfer (one second) is
// taken for a stuck bus, and the waiter's transfer fails with ETIMEDOUT, as a stuck bus fails it.
// Waits go in short slices, between which the caller may look at its file and let signals in.
#pragma once

#include <pthread.h>

// Makes an unlocked lock at *lock; 0 or -errno.
int board_lock_init(pthread_mutex_t *lock);
// Takes the lock. Once a wait has lasted a while, still_wanted() is asked after every slice whether to
// go on (the caller looks at its file then, and lets signals in). Returns 0 (held), -EOWNERDEAD (held,
// and consistent again: its holder died inside a transfer), -EDEADLK (this thread holds it already:
// only a handler that the board does not defer can get there, a fault handler or one installed by a
// raw system call), -ETIMEDOUT (held by another for longer than the adapter's timeout), -EIO
// (still_wanted() said no) or -ENOTRECOVERABLE.
int board_lock_take(pthread_mutex_t *lock, bool (*still_wanted)(void));
void board_lock_release(pthread_mutex_t *lock);

// Defined by the preload library, which holds the program's signals during board calls: while a wait
// for the lock lasts, lets in the signals that the program itself does not block, so that SIGTERM and
// SIGINT end a waiting client. Weak: where nothing is held (the launcher, in-process fuzzing) there
// is none.
void signal_hold_window(void) __attribute__((weak));
