// Console output that waits for room with SIGINT let through, and a last line whose write is bounded.
#include "dev_output.h"

#include "dev_bounded_write.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>

namespace {

// How long a stop handler's last line may wait for its write: a reader that is only slow frees a page
// of its pipe well within it; one that stopped reading does not hold up the stop beyond it.
constexpr long last_line_grace_ns = 50L * 1000 * 1000;

// Set by the last line, inside a stop handler: every later message is written within the same bound.
volatile std::sig_atomic_t last_words = 0;

// Whether a write to out.fd would find room now, or would fail at once (an error, a hang-up, a bad
// descriptor): either way there is nothing to wait for.
bool ready_now(pollfd *out)
{
    const timespec now{0, 0};
    int ready = -1;
    do {
        ready = ppoll(out, 1, &now, nullptr);
    } while (ready < 0 && errno == EINTR);
    return ready != 0;
}

// A descriptor open for reading only never gets room; its write fails with EBADF instead.
bool open_for_writing(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
}

// Waits until stream's descriptor can take a line, with while_waiting as the signal mask meanwhile.
// A handled signal that returns (EINTR) does not end the wait: the line is still to be printed.
void wait_for_room(FILE *stream, const sigset_t *while_waiting)
{
    const int saved_errno = errno;
    pollfd out{fileno(stream), POLLOUT, 0};
    if (out.fd >= 0 && !ready_now(&out) && open_for_writing(out.fd)) {
        while (ppoll(&out, 1, nullptr, while_waiting) < 0 && errno == EINTR) {
        }
    }
    errno = saved_errno;
}

void put_line(const char *text)
{
    puts(text);
}

void put_error(const char *text)
{
    perror(text);
}

}  // namespace

void DEV_Output_Hold(FILE *stream, DEV_SIGNAL_HOLD *hold)
{
    DEV_Signal_Hold(hold);
    wait_for_room(stream, &hold->caller);
}

void DEV_Output_Error(const DEV_SIGNAL_HOLD *hold, const char *text)
{
    if (last_words != 0) {
        DEV_Bounded_Print(stderr, put_error, text, last_line_grace_ns);
        return;
    }
    wait_for_room(stderr, &hold->caller);
    perror(text);
}

void DEV_Output_Hold_For_Good(void)
{
    DEV_SIGNAL_HOLD hold{};
    DEV_Signal_Hold(&hold);
    wait_for_room(stderr, &hold.caller);
    wait_for_room(stdout, &hold.caller);
}

void DEV_Output_Last_Line(const char *text)
{
    DEV_SIGNAL_HOLD hold{};
    DEV_Signal_Hold(&hold);
    last_words = 1;
    DEV_Bounded_Print(stdout, put_line, text, last_line_grace_ns);
    DEV_Signal_Release(&hold);
}

void DEV_Print(const char *text)
{
    DEV_SIGNAL_HOLD hold{};
    DEV_Output_Hold(stdout, &hold);
    fputs(text, stdout);
    DEV_Signal_Release(&hold);
}

void DEV_Print_Line(const char *text)
{
    DEV_SIGNAL_HOLD hold{};
    DEV_Output_Hold(stdout, &hold);
    puts(text);
    DEV_Signal_Release(&hold);
}

void DEV_Print_Char(char c)
{
    DEV_SIGNAL_HOLD hold{};
    DEV_Output_Hold(stdout, &hold);
    putchar(c);
    DEV_Signal_Release(&hold);
}

void DEV_Print_Error(const char *text)
{
    DEV_SIGNAL_HOLD hold{};
    DEV_Signal_Hold(&hold);
    DEV_Output_Error(&hold, text);
    DEV_Signal_Release(&hold);
}

void DEV_Print_Error_Text(const char *text)
{
    DEV_SIGNAL_HOLD hold{};
    DEV_Output_Hold(stderr, &hold);
    fputs(text, stderr);
    DEV_Signal_Release(&hold);
}
