// The termios serial back end and the facade's serial entry points, with a pseudo-terminal as the
// port: the test holds the far (master) end, the back end opens the near (slave) end as a UART.
//
// Where a pty differs from a UART: it forces CS8 and CREAD on and PARENB off in c_cflag whatever it is
// given, it reports the output speed as the input speed too, and what the port writes is in the far
// end's queue at once, so there is never unsent output to discard. Tests that need a device that keeps
// every c_cflag bit use termios_shim's UART emulation on top of the pty.
#include "DEV_Config.h"
#include "dev_hardware_UART.h"
#include "termios_shim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <tuple>
#include <unistd.h>

namespace {

// Only a guard against a hung test; no result depends on it.
constexpr int io_deadline_ms = 10000;

std::string hex(unsigned long value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

std::string reason(int error)
{
    return std::strerror(error);
}

// Every field a port keeps: the four flag words, the control characters and both speeds.
void expect_same_settings(const termios &actual, const termios &expected)
{
    EXPECT_EQ(hex(actual.c_iflag), hex(expected.c_iflag)) << "c_iflag";
    EXPECT_EQ(hex(actual.c_oflag), hex(expected.c_oflag)) << "c_oflag";
    EXPECT_EQ(hex(actual.c_cflag), hex(expected.c_cflag)) << "c_cflag";
    EXPECT_EQ(hex(actual.c_lflag), hex(expected.c_lflag)) << "c_lflag";
    for (int i = 0; i < NCCS; ++i) {
        EXPECT_EQ(actual.c_cc[i], expected.c_cc[i]) << "c_cc[" << i << "]";
    }
    EXPECT_EQ(cfgetispeed(&actual), cfgetispeed(&expected)) << "input speed";
    EXPECT_EQ(cfgetospeed(&actual), cfgetospeed(&expected)) << "output speed";
}

void reset_serial_records()
{
    hardware_UART = {};
    UART_Set = {};
    UART_Device = 0;
}

class SerialPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_serial_records();
        termios_shim::reset();
        ASSERT_EQ(openpty(&far_end, &port, nullptr, nullptr, nullptr), 0) << reason(errno);
        port_path = ttyname(port);
    }

    void TearDown() override
    {
        termios_shim::reset();
        if (close_record_fd) {
            DEV_HARDWARE_UART_end();
        }
        close(port);
        close(far_end);
    }

    // The back end's descriptor is the test's to close unless the back end has closed it.
    void begin()
    {
        DEV_HARDWARE_UART_begin(port_path.c_str());
        close_record_fd = true;
    }
    void end()
    {
        DEV_HARDWARE_UART_end();
        close_record_fd = false;
    }
    // For tests of one operation: the back end works on the test's own descriptor of the port.
    void use_port_as_open() { hardware_UART.fd = port; }

    termios device() const
    {
        termios settings{};
        EXPECT_EQ(tcgetattr(port, &settings), 0) << reason(errno);
        return settings;
    }
    void set_device(const termios &settings) const
    {
        ASSERT_EQ(tcsetattr(port, TCSANOW, &settings), 0) << reason(errno);
    }

    void send(const std::string &bytes) const
    {
        ASSERT_EQ(write(far_end, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    int pending_input() const
    {
        int count = -1;
        EXPECT_EQ(ioctl(port, FIONREAD, &count), 0) << reason(errno);
        return count;
    }
    // The far end's bytes travel through the kernel's buffers asynchronously; wait until they are queued.
    void wait_for_input(int count) const
    {
        pollfd readable{port, POLLIN, 0};
        while (pending_input() < count) {
            ASSERT_EQ(poll(&readable, 1, io_deadline_ms), 1) << "input did not arrive";
        }
    }
    std::string receive(size_t count) const
    {
        std::string bytes;
        pollfd readable{far_end, POLLIN, 0};
        while (bytes.size() < count) {
            if (poll(&readable, 1, io_deadline_ms) != 1) {
                ADD_FAILURE() << "output did not arrive";
                break;
            }
            char chunk[512];
            const ssize_t got = read(far_end, chunk, std::min(sizeof chunk, count - bytes.size()));
            if (got <= 0) {
                ADD_FAILURE() << "read from the far end: " << reason(errno);
                break;
            }
            bytes.append(chunk, static_cast<size_t>(got));
        }
        return bytes;
    }

    int port = -1;     // the test's own descriptor of the port (the pty's slave end)
    int far_end = -1;  // the pty's master end: the other side of the serial line
    std::string port_path;
    bool close_record_fd = false;
};

std::string all_byte_values()
{
    std::string bytes;
    for (int value = 0; value < 256; ++value) {
        bytes.push_back(static_cast<char>(value));
    }
    return bytes;
}

// What the port holds after begin: 9600 bit/s, 8N1, raw, reads waiting for one byte with a 15 s
// inter-byte timer, and nothing else set.
termios begin_settings()
{
    termios settings{};
    settings.c_cflag = CS8 | CREAD | CLOCAL;
    settings.c_cc[VTIME] = 150;
    settings.c_cc[VMIN] = 1;
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);
    return settings;
}

// The device under the port: a pseudo-terminal as it is, or one that keeps its frame bits as a UART does.
enum class Device { pty, uart_like };

void PrintTo(Device device, std::ostream *os) { *os << (device == Device::uart_like ? "UartLike" : "Pty"); }

class SerialBegin : public SerialPort, public ::testing::WithParamInterface<Device> {};

// The speed change applies the all-zero record first; a UART keeps its CS5 without CREAD, a pty turns it
// into CS8 with CREAD. Either way the frame set-up that follows completes the same settings.
TEST_P(SerialBegin, LeavesThePortAtNineSixHundredEightNOneRaw)
{
    if (GetParam() == Device::uart_like) {
        termios_shim::keep_frame_bits_like_a_uart(port);
    }
    begin();
    ASSERT_GT(hardware_UART.fd, 0);
    EXPECT_NE(hardware_UART.fd, port);
    const int flags = fcntl(hardware_UART.fd, F_GETFL);
    EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
    EXPECT_EQ(flags & O_NONBLOCK, 0) << "reads and writes block";

    expect_same_settings(device(), begin_settings());
    expect_same_settings(UART_Set, begin_settings());
}

INSTANTIATE_TEST_SUITE_P(Devices, SerialBegin, ::testing::Values(Device::pty, Device::uart_like));

TEST(SerialBeginDeathTest, ExitsWithStatusOneWhenThePortCannotBeOpened)
{
    reset_serial_records();
    // perror's text ends in a line feed of its own, so the reason comes out on a line below it; nothing
    // else follows, because no speed change or frame set-up runs on the failed descriptor.
    const std::string expected = "Failed to open UART device.\n: " + reason(ENOENT) + "\n";
    EXPECT_EXIT(DEV_HARDWARE_UART_begin("/nonexistent/ttyS0"), ::testing::ExitedWithCode(1),
                ::testing::Eq(expected));
}

struct SpeedCase {
    std::uint32_t argument;
    speed_t speed;
};

void PrintTo(const SpeedCase &c, std::ostream *os)
{
    *os << "argument " << c.argument;
}

class SpeedChange : public SerialPort, public ::testing::WithParamInterface<SpeedCase> {};

// Each speed by its Linux code and by its rate; anything else falls back to 9600.
const SpeedCase speed_cases[] = {
    {1, B50},          {50, B50},         {2, B75},          {75, B75},           {3, B110},
    {110, B110},       {4, B134},         {134, B134},       {5, B150},           {150, B150},
    {6, B200},         {200, B200},       {7, B300},         {300, B300},         {8, B600},
    {600, B600},       {9, B1200},        {1200, B1200},     {10, B1800},         {1800, B1800},
    {11, B2400},       {2400, B2400},     {12, B4800},       {4800, B4800},       {13, B9600},
    {9600, B9600},     {14, B19200},      {19200, B19200},   {15, B38400},        {38400, B38400},
    {4097, B57600},    {57600, B57600},   {4098, B115200},   {115200, B115200},   {4099, B230400},
    {230400, B230400}, {0, B9600},        {16, B9600},       {4096, B9600},       {4100, B9600},
    {460800, B9600},   {UINT32_MAX, B9600},
};

TEST_P(SpeedChange, SetsBothSpeedsAndKeepsTheFrame)
{
    const SpeedCase &c = GetParam();
    begin();
    // Start from another speed, so that a fallback to 9600 shows.
    if (c.speed == B9600) {
        DEV_HARDWARE_UART_setBaudrate(115200);
        ASSERT_EQ(cfgetospeed(&UART_Set), B115200);
    }
    DEV_HARDWARE_UART_setBaudrate(c.argument);

    EXPECT_EQ(cfgetispeed(&UART_Set), c.speed);
    EXPECT_EQ(cfgetospeed(&UART_Set), c.speed);
    termios expected = begin_settings();
    cfsetispeed(&expected, c.speed);
    cfsetospeed(&expected, c.speed);
    expect_same_settings(device(), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, SpeedChange, ::testing::ValuesIn(speed_cases));

TEST_F(SerialPort, SpeedChangeDiscardsPendingInputAlsoAtTheSameSpeed)
{
    begin();
    for (std::uint32_t argument : {9600u, 13u, 115200u, 115200u}) {
        SCOPED_TRACE(argument);
        send("stale");
        wait_for_input(5);
        DEV_HARDWARE_UART_setBaudrate(argument);
        EXPECT_EQ(pending_input(), 0);
        send("M");
        EXPECT_EQ(DEV_HARDWARE_UART_readByte(), 'M');
    }
}

enum class Bit { as_read, set, clear };

struct FrameCase {
    int data_bits;
    int stop_bits;
    char parity;
    int result;
    const char *message;  // on standard error, verbatim
    tcflag_t size;        // the CSIZE field left in the record; 0xffff: as read
    Bit parity_enable;
    Bit odd_parity;
    Bit two_stop_bits;
    Bit parity_check;
};

constexpr tcflag_t size_as_read = 0xffff;

void PrintTo(const FrameCase &c, std::ostream *os)
{
    *os << c.data_bits << " data bits, " << c.stop_bits << " stop bits, parity '" << c.parity << "'";
}

// Short names keep the table below readable.
constexpr Bit S = Bit::set;
constexpr Bit C = Bit::clear;
constexpr Bit R = Bit::as_read;

const FrameCase frame_cases[] = {
    {8, 1, 'N', 1, "", CS8, C, R, C, C},
    {8, 1, 'n', 1, "", CS8, C, R, C, C},
    {7, 1, 'e', 1, "", CS7, S, C, C, S},
    {7, 1, 'E', 1, "", CS7, S, C, C, S},
    {6, 2, 'o', 1, "", CS6, S, S, S, S},
    {5, 1, 'O', 1, "", CS5, S, S, C, S},
    // Space parity clears CSTOPB, then the stop-bit step decides it.
    {8, 2, 'S', 1, "", CS8, C, R, S, S},
    {8, 1, 's', 1, "", CS8, C, R, C, S},
    {9, 1, 'N', 0, "Unsupported data size.\n", size_as_read, R, R, R, R},
    {4, 1, 'N', 0, "Unsupported data size.\n", size_as_read, R, R, R, R},
    {8, 1, 'x', 0, "Unsupported parity.\n", CS8, R, R, R, R},
    {8, 3, 'E', 0, "Unsupported stopbits.\n", CS8, S, C, R, S},
    {8, 0, 'N', 0, "Unsupported stopbits.\n", CS8, C, R, R, C},
    // The space row's own CSTOPB edit stays when the stop bits are refused.
    {8, 3, 'S', 0, "Unsupported stopbits.\n", CS8, C, R, C, S},
};

// A port left by its last user in a cooked mode with odd parity, two stop bits and parity checking, or
// with none of these: each edit of the set-up changes something from one of the two.
termios previous_settings(bool parity_on)
{
    termios settings{};
    settings.c_cflag = CS6 | HUPCL | (parity_on ? PARENB | PARODD | CSTOPB : 0);
    settings.c_iflag = INLCR | ICRNL | IXON | IXOFF | IXANY | IGNBRK | (parity_on ? INPCK : 0);
    settings.c_oflag = OPOST | ONLCR | OCRNL | ONOCR;
    settings.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    settings.c_cc[VINTR] = 3;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, B4800);
    cfsetospeed(&settings, B4800);
    return settings;
}

void apply(Bit bit, tcflag_t mask, tcflag_t &flags)
{
    if (bit == Bit::set) {
        flags |= mask;
    } else if (bit == Bit::clear) {
        flags &= ~mask;
    }
}

// The record a set-up leaves: the settings read from the port with that case's edits.
termios edited(const termios &read, const FrameCase &c)
{
    termios settings = read;
    settings.c_cflag |= CLOCAL | CREAD;
    if (c.size != size_as_read) {
        settings.c_cflag = (settings.c_cflag & ~CSIZE) | c.size;
    }
    apply(c.parity_enable, PARENB, settings.c_cflag);
    apply(c.odd_parity, PARODD, settings.c_cflag);
    apply(c.two_stop_bits, CSTOPB, settings.c_cflag);
    apply(c.parity_check, INPCK, settings.c_iflag);
    return settings;
}

// Raw mode: only these flags are cleared; the others keep what was read.
termios made_raw(const termios &read)
{
    termios settings = read;
    settings.c_lflag &= ~(ICANON | ECHO | ECHOE | ISIG);
    settings.c_oflag &= ~(OPOST | ONLCR | OCRNL);
    settings.c_iflag &= ~(INLCR | ICRNL | IXON | IXOFF | IXANY);
    settings.c_cc[VTIME] = 150;
    settings.c_cc[VMIN] = 1;
    return settings;
}

class FrameSetUp : public SerialPort, public ::testing::WithParamInterface<std::tuple<FrameCase, bool>> {
protected:
    void SetUp() override
    {
        SerialPort::SetUp();
        termios_shim::keep_frame_bits_like_a_uart(port);
        set_device(previous_settings(std::get<1>(GetParam())));
        use_port_as_open();
    }
};

TEST_P(FrameSetUp, EditsTheRecordAndAppliesItOnlyOnSuccess)
{
    const FrameCase &c = std::get<0>(GetParam());
    const termios before = device();

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int result = DEV_HARDWARE_UART_Set(c.data_bits, c.stop_bits, c.parity);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(result, c.result);

    const termios record = c.result == 1 ? made_raw(edited(before, c)) : edited(before, c);
    {
        SCOPED_TRACE("record");
        expect_same_settings(UART_Set, record);
    }
    {
        SCOPED_TRACE("device");
        expect_same_settings(device(), c.result == 1 ? record : before);
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameSetUp,
                         ::testing::Combine(::testing::ValuesIn(frame_cases), ::testing::Bool()));

// A frame set-up discards what arrived before it, but only once its frame is accepted.
TEST_F(SerialPort, FrameSetUpDiscardsPendingInputOnlyWhenItGetsThatFar)
{
    struct Case {
        int data_bits;
        int stop_bits;
        char parity;
        int pending_after;
    };
    const Case cases[] = {{8, 1, 'N', 0}, {7, 2, 'e', 0}, {9, 1, 'N', 5}, {8, 1, 'x', 5}, {8, 3, 'N', 5}};
    begin();
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.data_bits << c.parity << c.stop_bits);
        ::testing::internal::CaptureStderr();
        send("stale");
        wait_for_input(5);
        DEV_HARDWARE_UART_Set(c.data_bits, c.stop_bits, c.parity);
        EXPECT_EQ(pending_input(), c.pending_after);
        DEV_HARDWARE_UART_setBaudrate(9600);  // empties the queue for the next case
        ::testing::internal::GetCapturedStderr();
    }
}

TEST_F(SerialPort, SpeedChangeAppliesTheEditsOfAFailedFrameSetUp)
{
    termios_shim::keep_frame_bits_like_a_uart(port);
    set_device(previous_settings(false));
    use_port_as_open();
    const termios before = device();

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(DEV_HARDWARE_UART_Set(8, 3, 'E'), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unsupported stopbits.\n");
    expect_same_settings(device(), before);

    DEV_HARDWARE_UART_setBaudrate(19200);
    // Even parity and CS8 reach the port with the new speed; raw mode was never reached, so the port
    // is still in the cooked mode it was read in.
    termios expected = before;
    expected.c_cflag = (expected.c_cflag & ~(CSIZE | PARODD)) | CS8 | PARENB | CLOCAL | CREAD;
    expected.c_iflag |= INPCK;
    cfsetispeed(&expected, B19200);
    cfsetospeed(&expected, B19200);
    expect_same_settings(device(), expected);
    EXPECT_NE(device().c_lflag & ICANON, 0u);
}

TEST_F(SerialPort, FrameSetUpReportsAFailedReadOfTheSettings)
{
    hardware_UART.fd = open("/dev/null", O_RDWR);  // not a terminal: tcgetattr fails with ENOTTY
    close_record_fd = true;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(DEV_HARDWARE_UART_Set(8, 1, 'N'), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tcgetattr fd: " + reason(ENOTTY) + "\n");
    expect_same_settings(UART_Set, termios{});  // returned at once: no edit was made
}

TEST_F(SerialPort, FrameSetUpReportsAFailedApplyAndKeepsItsEdits)
{
    termios_shim::keep_frame_bits_like_a_uart(port);
    set_device(previous_settings(true));
    use_port_as_open();
    const termios before = device();

    termios_shim::fail_next_tcsetattr(EIO);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(DEV_HARDWARE_UART_Set(8, 1, 'N'), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tcsetattr fd: " + reason(EIO) + "\n");
    expect_same_settings(UART_Set, made_raw(edited(before, frame_cases[0])));
    expect_same_settings(device(), before);
}

TEST_F(SerialPort, SpeedChangeReportsAFailedApplyAndKeepsTheNewSpeeds)
{
    hardware_UART.fd = open("/dev/null", O_RDWR);  // not a terminal: tcsetattr fails with ENOTTY
    close_record_fd = true;
    ::testing::internal::CaptureStderr();
    DEV_HARDWARE_UART_setBaudrate(115200);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tcsetattr fd: " + reason(ENOTTY) + "\n");
    EXPECT_EQ(cfgetispeed(&UART_Set), B115200);
    EXPECT_EQ(cfgetospeed(&UART_Set), B115200);
}

TEST_F(SerialPort, EndClosesThePortAndKeepsItsNumber)
{
    begin();
    const int fd = hardware_UART.fd;
    ::testing::internal::CaptureStderr();
    end();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(hardware_UART.fd, fd);
}

// A close that fails (the last flush of a device can) is reported; the port is released all the same.
TEST_F(SerialPort, EndReportsAFailedClose)
{
    begin();
    const int fd = hardware_UART.fd;
    termios_shim::fail_next_close(fd, EIO);
    ::testing::internal::CaptureStderr();
    end();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to close UART device.\n: " + reason(EIO) + "\n");
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(hardware_UART.fd, fd);
}

// The record starts at 0 and keeps its number after the close, when a file of the program's own may take
// it; end closes only the port that begin opened, once, and says nothing otherwise.
TEST_F(SerialPort, EndClosesOnlyWhatBeginOpenedAndOnlyOnce)
{
    struct Case {
        const char *what;
        bool begun_and_ended;  // else: never begun, and the record's number is the user's file
    };
    for (const Case c : {Case{"end without begin", false}, Case{"a second end", true}}) {
        SCOPED_TRACE(c.what);
        if (c.begun_and_ended) {
            begin();
            end();
        }
        // The user's file takes the lowest free number: the freed port's, after begin and end.
        const int users_file = open("/dev/null", O_RDONLY);
        ASSERT_GE(users_file, 0);
        if (c.begun_and_ended) {
            ASSERT_EQ(users_file, hardware_UART.fd) << "the file did not take the freed number";
        } else {
            hardware_UART.fd = users_file;
        }
        ::testing::internal::CaptureStderr();
        end();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(fcntl(users_file, F_GETFD), 0) << "the user's file was closed";
        close(users_file);
    }
}

int open_descriptors()
{
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// A begin after begin closes the port opened before it: the back end holds one descriptor.
TEST_F(SerialPort, RepeatedBeginHoldsOneDescriptor)
{
    begin();
    const int after_one = open_descriptors();
    for (int i = 0; i < 200; ++i) {
        begin();
    }
    EXPECT_EQ(open_descriptors(), after_one);
    EXPECT_EQ(fcntl(hardware_UART.fd, F_GETFD), 0);
    expect_same_settings(device(), begin_settings());
}

TEST_F(SerialPort, ReadByteReturnsEveryByteValueAsZeroTo255)
{
    begin();
    send(all_byte_values());
    wait_for_input(256);
    for (int value = 0; value < 256; ++value) {
        const int got = DEV_HARDWARE_UART_readByte();
        EXPECT_EQ(got, value);
    }
}

TEST_F(SerialPort, ReadHandsOverTheBytesAndReturnsZero)
{
    begin();
    send("hello");
    wait_for_input(5);
    char buffer[5] = {};
    EXPECT_EQ(DEV_HARDWARE_UART_read(buffer, sizeof buffer), 0);
    EXPECT_EQ(std::string(buffer, sizeof buffer), "hello");
}

TEST_F(SerialPort, WritesArriveAtTheFarEndByteForByte)
{
    begin();
    const std::string bytes = all_byte_values();
    EXPECT_EQ(DEV_HARDWARE_UART_write(bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0);
    EXPECT_EQ(DEV_HARDWARE_UART_writeByte(0xA5), 0);
    EXPECT_EQ(DEV_HARDWARE_UART_writeByte(0x00), 0);
    EXPECT_EQ(receive(bytes.size() + 2), bytes + "\xA5" + std::string(1, '\0'));
}

struct Unreadable {
    const char *name;
    int flags;  // /dev/null opened so: read-only gives end of file, write-only makes read() fail
};

TEST_F(SerialPort, TransfersReturnZeroWhenNothingMoves)
{
    const Unreadable cases[] = {{"read gives end of file", O_RDONLY}, {"read fails", O_WRONLY}};
    for (const Unreadable &c : cases) {
        SCOPED_TRACE(c.name);
        hardware_UART.fd = open("/dev/null", c.flags);
        ASSERT_GE(hardware_UART.fd, 0);
        char buffer[3] = {'a', 'b', 'c'};
        EXPECT_EQ(DEV_HARDWARE_UART_readByte(), 0);
        EXPECT_EQ(DEV_HARDWARE_UART_read(buffer, sizeof buffer), 0);
        EXPECT_EQ(std::string(buffer, sizeof buffer), "abc");
        close(hardware_UART.fd);
    }
    // A write that fails (EBADF on a read-only descriptor) is not reported either.
    hardware_UART.fd = open("/dev/null", O_RDONLY);
    EXPECT_EQ(DEV_HARDWARE_UART_writeByte('x'), 0);
    EXPECT_EQ(DEV_HARDWARE_UART_write("xyz", 3), 0);
    close(hardware_UART.fd);
}

TEST_F(SerialPort, FacadeInitRecordsTheDeviceAndOpensNothing)
{
    for (std::uint32_t device : {1u, 0x80000000u, 0xFFFFFFFFu}) {
        DEV_UART_Init(device);
        EXPECT_EQ(UART_Device, device);
    }
    EXPECT_EQ(hardware_UART.fd, 0);
}

// The facade's other serial entry points do nothing: the port sees no byte, no read and no new speed.
TEST_F(SerialPort, FacadeTransfersDoNotReachThePort)
{
    begin();
    send("Q");
    wait_for_input(1);
    std::uint8_t bytes[] = {'x', 'y'};

    UART_Write_Byte('w');
    EXPECT_EQ(UART_Write_nByte(bytes, sizeof bytes), 0);
    EXPECT_EQ(UART_Read_Byte(), 0u);
    UART_Set_Baudrate(115200);

    EXPECT_EQ(pending_input(), 1) << "the far end's byte is still unread";
    EXPECT_EQ(DEV_HARDWARE_UART_readByte(), 'Q');
    DEV_HARDWARE_UART_writeByte('M');
    EXPECT_EQ(receive(1), "M") << "nothing was written before";
    expect_same_settings(UART_Set, begin_settings());
    expect_same_settings(device(), begin_settings());
}

}  // namespace
