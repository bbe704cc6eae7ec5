// The layer's console output: standard output and standard error, written with SIGINT held
// (dev_signal.h) only once the stream's descriptor has room.
//
// A reader that stops reading (a pager left open, a stopped log reader) fills the pipe, and the next
// write() would block. Blocking there with SIGINT held would make Ctrl-C wait for the reader. So each
// print first waits for room with SIGINT let through as the caller had it, and writes only then: a short
// line then fits at once (a pipe with a free page takes up to PIPE_BUF bytes whole), and the hold never
// spans a wait. A stop handler's last words wait only briefly and are dropped when they cannot be
// written by then (dev_bounded_write.h), so the stop does not hang on such a reader either.
#pragma once

#include "dev_signal.h"

#include <cstdio>

// Holds SIGINT (as DEV_Signal_Hold) once the descriptor of stream has room for a line; while waiting,
// the caller's mask is in force, so SIGINT can run its handler there.
void DEV_Output_Hold(FILE *stream, DEV_SIGNAL_HOLD *hold);
// Under a hold that has the caller's mask in *hold: perror(text) once standard error has room.
void DEV_Output_Error(const DEV_SIGNAL_HOLD *hold, const char *text);
// Holds SIGINT for the rest of the process once standard error and standard output have room, for a
// fatal end: its messages and exit(), which flushes stdio and runs the exit handlers, must not be
// interrupted by the stop handler, nor wait for a reader with SIGINT held.
void DEV_Output_Hold_For_Good(void);

// A stop handler's last line, printed as puts does after what standard output holds: its write waits at
// most a short grace, and what has not been written by then is dropped; a SIGPIPE of its own does not
// end the process. From here on every message of the layer is written the same way.
void DEV_Output_Last_Line(const char *text);

// The layer's console output, each call with SIGINT held around it: fputs to standard output, puts,
// putchar, perror, and fputs to standard error.
void DEV_Print(const char *text);
void DEV_Print_Line(const char *text);
void DEV_Print_Char(char c);
void DEV_Print_Error(const char *text);
void DEV_Print_Error_Text(const char *text);
