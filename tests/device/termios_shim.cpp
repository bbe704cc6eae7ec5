// The device library is linked statically, so its calls bind to the definitions here; they forward to
// the C library's own functions, found with dlsym(RTLD_NEXT).
#include "termios_shim.h"

#include <cerrno>
#include <dlfcn.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The c_cflag bits a pty overrides.
constexpr tcflag_t frame_bits = CSIZE | PARENB | CREAD;

// While this is false, kept_device and kept_bits mean nothing, which is why reset() leaves them
// alone.
bool keeping = false;
dev_t kept_device = 0;
tcflag_t kept_bits = 0;
int pending_error = 0;
int failing_close_fd = -1;
int close_error = 0;

using Getter = int (*)(int, struct termios *);
using Setter = int (*)(int, int, const struct termios *);
using Closer = int (*)(int);

int real_tcgetattr(int fd, struct termios *settings)
{
    // Looked up once, on the first call. RTLD_NEXT skips this binary's own tcgetattr, which would
    // otherwise call itself without end.
    static const auto real = reinterpret_cast<Getter>(dlsym(RTLD_NEXT, "tcgetattr"));
    return real(fd, settings);
}

int real_tcsetattr(int fd, int when, const struct termios *settings)
{
    static const auto real = reinterpret_cast<Setter>(dlsym(RTLD_NEXT, "tcsetattr"));
    return real(fd, when, settings);
}

int real_close(int fd)
{
    static const auto real = reinterpret_cast<Closer>(dlsym(RTLD_NEXT, "close"));
    return real(fd);
}

bool is_kept_device(int fd)
{
    struct stat status {};
    // Compares the device number, not the descriptor, so a second open of the same port matches
    // too.
    return keeping && fstat(fd, &status) == 0 && status.st_rdev == kept_device;
}

}  // namespace

namespace termios_shim {

void keep_frame_bits_like_a_uart(int fd)
{
    struct stat status {};
    struct termios now {};
    // On failure the earlier state stays as it was.
    if (fstat(fd, &status) != 0 || real_tcgetattr(fd, &now) != 0) {
        return;
    }
    keeping = true;
    kept_device = status.st_rdev;
    kept_bits = now.c_cflag & frame_bits;
}

void fail_next_tcsetattr(int error)
{
    pending_error = error;
}

void fail_next_close(int fd, int error)
{
    failing_close_fd = fd;
    close_error = error;
}

void reset()
{
    keeping = false;
    pending_error = 0;
    failing_close_fd = -1;
}

}  // namespace termios_shim

extern "C" int tcgetattr(int fd, struct termios *settings) noexcept
{
    const int result = real_tcgetattr(fd, settings);
    if (result == 0 && is_kept_device(fd)) {
        // If the pty reports CS8 | CREAD and the kept bits are CS7 | PARENB, the caller sees CS7 |
        // PARENB without CREAD; other bits, such as CSTOPB, come from the device.
        settings->c_cflag = (settings->c_cflag & ~frame_bits) | kept_bits;
    }
    return result;
}

extern "C" int tcsetattr(int fd, int when, const struct termios *settings) noexcept
{
    if (pending_error != 0) {
        errno = pending_error;
        // One shot, used up by the first call on any descriptor.
        pending_error = 0;
        return -1;
    }
    const int result = real_tcsetattr(fd, when, settings);
    if (result == 0 && is_kept_device(fd)) {
        // Taken from the request, since the pty has already altered its own copy; a failed call
        // leaves the old bits.
        kept_bits = settings->c_cflag & frame_bits;
    }
    return result;
}

extern "C" int close(int fd)
{
    const int result = real_close(fd);
    if (fd == failing_close_fd && result == 0) {
        // Disarmed because the freed number may be reused by an unrelated file.
        failing_close_fd = -1;
        errno = close_error;
        return -1;
    }
    return result;
}
