// Test-only interposition of tcgetattr(), tcsetattr() and close() for the serial tests, which use a
// pseudo-terminal as the port. Inactive until a test arms it; pass-through otherwise.
#pragma once

namespace termios_shim {

// A pty forces CS8 and CREAD on and PARENB off whatever it is given; a UART keeps what it was set to.
// From now on the device behind fd (any descriptor of it) keeps those bits as last set through
// tcsetattr() and reports them back through tcgetattr(), as a UART does.
void keep_frame_bits_like_a_uart(int fd);
// The next tcsetattr() fails with this errno and changes nothing.
void fail_next_tcsetattr(int error);
// The next close() of fd releases it, as close always does, and then fails with this errno, as a
// device whose last flush fails reports it.
void fail_next_close(int fd, int error);
// Back to plain pass-through.
void reset();

}  // namespace termios_shim
