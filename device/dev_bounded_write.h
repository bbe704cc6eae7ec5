// A stop handler's last words: written within a bounded time, and without changing anything that the
// program shares with other processes.
//
// A reader that stopped reading leaves standard output full, and a plain write() would wait for it for
// good. Making the descriptor non-blocking is no way out: O_NONBLOCK is a flag of the open file
// description, which the shell and the other processes of a pipeline share; a co-writer meets EAGAIN
// while it is set, and a process killed before it clears the flag again leaves it set for all of them.
// So the words go out through stdio's ordinary blocking write, and a one-shot timer of the calling
// thread bounds it: at the deadline the timer sends the thread a signal whose handler returns at once
// and was installed without SA_RESTART, so a write() still waiting fails with EINTR (or returns what it
// has written), and stdio drops the rest. The signal is a real-time signal that the program does not
// use (default action, neither blocked nor pending), and its action is put back afterwards. Where no
// such signal or timer can be had, the words wait the same time for room: they are written when room
// came, and dropped, with what stdio still holds, when none did.
//
// The words have no reader to lose: a SIGPIPE raised by their own write (the reader went away in the
// same Ctrl-C) is held for the write and taken back after it, so it does not end the process and the
// stop ends with its own status. SIGPIPE keeps its action for every other write.
#pragma once

#include <cstdio>

// print(text) on stream and a flush, blocked at most bound_ns nanoseconds (below one second).
void DEV_Bounded_Print(FILE *stream, void (*print)(const char *), const char *text, long bound_ns);
