// Test helper: a user's own small program on the device layer, run on the simulated board.
//   mask            calls every entry point of the layer that returns, each twice, under two masks,
//                   and says on standard error for each whether the mask came back as it was
//   pause | delay | uart
//                   DEV_ModuleInit, "ready" on standard output, then blocks: in pause(), in a long
//                   DEV_Delay_ms, or in DEV_HARDWARE_UART_readByte on a pseudo-terminal that nobody
//                   writes; SIGINT keeps its default action
//   bus-descriptor  DEV_ModuleInit, DEV_I2C_Init, then the bus descriptor's number on standard output
//                   and standard error (either may have been started closed); with PROBE_NO_DEV_NULL
//                   set in the environment, opening /dev/null fails (EACCES), as in a sandbox without it
//   flag-delay      DEV_ModuleInit, DEV_I2C_Init(0x68), a SIGINT handler that only sets a flag, then
//                   DEV_Delay_ms(5000) and a read of register 0 (its time shows in the bus trace) and
//                   "flag set" or "flag not set" on standard output
//   pause-race      DEV_ModuleInit, a SIGINT handler that notes the time and sets a flag, "ready" on
//                   standard output, then DEV_Delay_ms for an hour; then "flag set" or "flag not set"
//                   and how long after the handler the pause ended, in microseconds (or that the
//                   signal came before the pause had begun)
//   last-line-room, last-line-full, last-line-room-taken, last-line-full-taken
//                   DEV_ModuleInit, then DEV_Print_Last_Line("last line") into a pipe of the probe's
//                   own that has room or is full and never read, with every real-time signal free or
//                   (-taken) each with a handler of the program's; says on standard error what reached
//                   the pipe and whether the signal actions and the mask came back as they were
//   threads         two threads, one with SIGUSR1 blocked, each printing reports (to /dev/null)
//                   200000 times; says on standard output how often the first found its mask changed
//   unopened        every transfer before DEV_I2C_Init and after DEV_ModuleExit, each time with a
//                   socket of the program's own on the record's number; says what reached it
//   error-flag      sets stdout's error flag by a failed write of its own, prints a report under the
//                   hold, says whether the flag is still set, then prints a report to /dev/full
#include "DEV_Config.h"
#include "dev_hardware_UART.h"
#include "dev_hardware_i2c.h"

#include "open_interposer.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// With PROBE_NO_DEV_NULL set, open() of /dev/null fails; every other open goes on to the next
// definition, the simulated board's.
namespace {

using Opener = int (*)(const char *, int, ...);

int open_unless_refused(const char *symbol, const char *path, int flags, mode_t mode)
{
    if (std::getenv("PROBE_NO_DEV_NULL") != nullptr && std::strcmp(path, "/dev/null") == 0) {
        errno = EACCES;
        return -1;
    }
    const auto next = reinterpret_cast<Opener>(dlsym(RTLD_NEXT, symbol));
    return next(path, flags, mode);
}

}  // namespace

OPEN_INTERPOSERS(open_unless_refused)

namespace {

constexpr int usage_status = 2;
constexpr std::uint8_t clock_address = 0x68;
constexpr std::uint8_t seconds_register = 0x00;
constexpr std::uint32_t long_delay_ms = 60000;
constexpr std::uint32_t flag_delay_ms = 5000;
constexpr std::uint16_t gpio_pin = 17;

// A pseudo-terminal's slave side, for the serial entry points; its master stays open and silent.
char terminal[64];

bool open_terminal(void)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, terminal, sizeof terminal) != 0) {
        return false;
    }
    return true;
}

struct Entry {
    const char *name;
    void (*call)(void);
};

std::uint8_t bytes[2] = {seconds_register, 0};

const Entry entries[] = {
    {"DEV_ModuleInit", [] { DEV_ModuleInit(); }},
    {"GPIO_Config", [] { GPIO_Config(); }},
    {"DEV_I2C_Init", [] { DEV_I2C_Init(clock_address); }},
    {"I2C_Write_Byte", [] { I2C_Write_Byte(seconds_register, 0); }},
    {"I2C_Write_nByte", [] { I2C_Write_nByte(bytes, 1); }},
    {"I2C_Read_Byte", [] { I2C_Read_Byte(seconds_register); }},
    {"I2C_Read_Word", [] { I2C_Read_Word(seconds_register); }},
    {"I2C_Read_nByte", [] { I2C_Read_nByte(bytes, sizeof bytes); }},
    {"DEV_Delay_ms", [] { DEV_Delay_ms(2); }},
    {"DEV_Report_Hold+Release", [] {
         DEV_Report_Hold();
         DEV_Report_Release();
     }},
    {"DEV_GPIO_Mode", [] { DEV_GPIO_Mode(gpio_pin, 1); }},
    {"DEV_Digital_Write", [] { DEV_Digital_Write(gpio_pin, 1); }},
    {"DEV_Digital_Read", [] { DEV_Digital_Read(gpio_pin); }},
    {"DEV_SPI_Init", [] { DEV_SPI_Init(); }},
    {"DEV_HARDWARE_UART_begin", [] { DEV_HARDWARE_UART_begin(terminal); }},
    {"DEV_HARDWARE_UART_Set", [] { DEV_HARDWARE_UART_Set(9, 1, 'N'); }},  // 9 data bits: refused, with a message
    {"DEV_HARDWARE_UART_writeByte", [] { DEV_HARDWARE_UART_writeByte('x'); }},
    {"DEV_HARDWARE_UART_end", [] { DEV_HARDWARE_UART_end(); }},  // the second time nothing: no port is open
    {"DEV_ModuleExit", [] { DEV_ModuleExit(); }},
};

bool same_mask(const sigset_t &a, const sigset_t &b)
{
    for (int signal_number = 1; signal_number < NSIG; signal_number++) {
        if (sigismember(&a, signal_number) != sigismember(&b, signal_number)) {
            return false;
        }
    }
    return true;
}

int check_masks(void)
{
    if (!open_terminal()) {
        std::perror("pseudo-terminal");
        return 1;
    }
    sigset_t masks[2];
    sigemptyset(&masks[0]);
    sigemptyset(&masks[1]);
    sigaddset(&masks[1], SIGINT);
    sigaddset(&masks[1], SIGUSR1);
    for (const Entry &entry : entries) {
        bool kept = true;
        for (const sigset_t &mask : masks) {
            sigprocmask(SIG_SETMASK, &mask, nullptr);
            entry.call();
            sigset_t after;
            sigprocmask(SIG_SETMASK, nullptr, &after);
            kept = kept && same_mask(mask, after);
        }
        std::fprintf(stderr, "%s %s\n", entry.name, kept ? "kept the mask" : "changed the mask");
    }
    return 0;
}

volatile std::sig_atomic_t stop_requested = 0;

void note_stop(int signo)
{
    (void)signo;
    stop_requested = 1;
}

int delay_with_flag_handler(void)
{
    DEV_I2C_Init(clock_address);
    struct sigaction action {};
    action.sa_handler = note_stop;
    sigaction(SIGINT, &action, nullptr);
    DEV_Delay_ms(flag_delay_ms);
    I2C_Read_Byte(seconds_register);
    std::puts(stop_requested != 0 ? "flag set" : "flag not set");
    DEV_ModuleExit();
    return 0;
}

void ready(void)
{
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
}

constexpr std::uint32_t hour_ms = 3600000;
constexpr long long ns_per_us = 1000;
constexpr long long ns_per_s = 1000000000;
timespec handled_at;
volatile std::sig_atomic_t pausing = 0;
volatile std::sig_atomic_t handled_while_pausing = 0;

void note_stop_and_time(int signo)
{
    (void)signo;
    clock_gettime(CLOCK_MONOTONIC, &handled_at);
    handled_while_pausing = pausing;
    stop_requested = 1;
}

long long us_since(const timespec &then)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return ((now.tv_sec - then.tv_sec) * ns_per_s + (now.tv_nsec - then.tv_nsec)) / ns_per_us;
}

int pause_race(void)
{
    struct sigaction action {};
    action.sa_handler = note_stop_and_time;
    sigaction(SIGINT, &action, nullptr);
    ready();
    pausing = 1;
    DEV_Delay_ms(hour_ms);
    const long long after_us = us_since(handled_at);
    if (stop_requested != 0 && handled_while_pausing == 0) {
        std::puts("the signal came before the pause");
        return 0;
    }
    std::printf("%s, pause ended %lld us after the handler\n", stop_requested != 0 ? "flag set" : "flag not set",
                after_us);
    return 0;
}

void count_signal(int signo)
{
    (void)signo;
}

// Every real-time signal with a handler of the program's: none is left for the layer to borrow.
void take_realtime_signals(void)
{
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; signo++) {
        struct sigaction action {};
        action.sa_handler = count_signal;
        sigaction(signo, &action, nullptr);
    }
}

bool realtime_actions_are(void (*handler)(int))
{
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; signo++) {
        struct sigaction action {};
        sigaction(signo, nullptr, &action);
        if (action.sa_handler != handler) {
            return false;
        }
    }
    return true;
}

std::string drained(int read_end)
{
    fcntl(read_end, F_SETFL, O_NONBLOCK);
    std::string got;
    char chunk[4096];
    for (ssize_t n = read(read_end, chunk, sizeof chunk); n > 0; n = read(read_end, chunk, sizeof chunk)) {
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

// Fills the pipe to its last byte; its own descriptor, so the flag changed for it is the probe's.
std::size_t fill_pipe(int write_end)
{
    fcntl(write_end, F_SETFL, O_NONBLOCK);
    const std::string page(4096, 'x');
    std::size_t total = 0;
    for (const std::size_t size : {page.size(), std::size_t{1}}) {
        for (ssize_t n = write(write_end, page.data(), size); n > 0; n = write(write_end, page.data(), size)) {
            total += static_cast<std::size_t>(n);
        }
    }
    fcntl(write_end, F_SETFL, 0);
    return total;
}

int last_line(bool full, bool signals_taken)
{
    int ends[2];
    if (pipe(ends) != 0) {
        std::perror("pipe");
        return 1;
    }
    std::fflush(stdout);
    const int own_output = dup(STDOUT_FILENO);
    dup2(ends[1], STDOUT_FILENO);
    close(ends[1]);
    const std::size_t filled = full ? fill_pipe(STDOUT_FILENO) : 0;
    if (signals_taken) {
        take_realtime_signals();
    }
    sigset_t before;
    sigset_t after;
    sigprocmask(SIG_SETMASK, nullptr, &before);
    DEV_Print_Last_Line("last line");
    sigprocmask(SIG_SETMASK, nullptr, &after);
    const bool actions_kept = realtime_actions_are(signals_taken ? count_signal : SIG_DFL);
    dup2(own_output, STDOUT_FILENO);
    close(own_output);
    const std::string got = drained(ends[0]).substr(filled);
    std::fprintf(stderr, "reached the pipe: \"%s\"\nsignal actions %s, mask %s\n", got.c_str(),
                 actions_kept ? "kept" : "changed", same_mask(before, after) ? "kept" : "changed");
    return 0;
}

void report(const char *line)
{
    DEV_Report_Hold();
    std::fputs(line, stdout);
    DEV_Report_Release();
}

constexpr int hold_rounds = 200000;
std::atomic<bool> first_done{false};

bool usr1_blocked(void)
{
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    return sigismember(&now, SIGUSR1) == 1;
}

void *hold_without_usr1(void *)
{
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    while (!first_done) {
        report("round\n");
        pthread_sigmask(SIG_SETMASK, &none, nullptr);  // as it was, whatever the release left
    }
    return nullptr;
}

int two_threads(void)
{
    // The reports' lines go to /dev/null; the result to the standard output that the program was given.
    const int own_output = dup(STDOUT_FILENO);
    const int null_device = ::open("/dev/null", O_WRONLY);
    dup2(null_device, STDOUT_FILENO);
    close(null_device);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    pthread_t other;
    if (pthread_create(&other, nullptr, hold_without_usr1, nullptr) != 0) {
        return 1;
    }
    int changed = 0;
    for (int round = 0; round < hold_rounds; round++) {
        report("round\n");
        if (!usr1_blocked()) {
            changed++;
            pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
        }
    }
    first_done = true;
    pthread_join(other, nullptr);
    std::fflush(stdout);
    dup2(own_output, STDOUT_FILENO);
    close(own_output);
    std::printf("mask changed %d times in %d\n", changed, hold_rounds);
    return 0;
}

// Every transfer with a socket of the program's own on the record's number: what reached the socket's
// other end, and what the reads gave.
void transfers_on_users_socket(const char *phase)
{
    const int number = hardware_i2c.fd;
    const int saved = dup(number);  // standard input, before the bus was first opened
    int users[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, users) != 0) {
        std::perror("socketpair");
        return;
    }
    if (users[0] != number) {
        dup2(users[0], number);
        close(users[0]);
    }
    fcntl(number, F_SETFL, O_NONBLOCK);  // a read that reached it would wait for a second message
    const char reply = 0x55;
    send(users[1], &reply, 1, 0);
    std::uint8_t written[2] = {seconds_register, 0x42};
    std::uint8_t read_back[2] = {0xAA, 0xBB};
    I2C_Write_Byte(seconds_register, 0x42);
    I2C_Write_nByte(written, sizeof written);
    const std::int32_t byte = I2C_Read_Byte(seconds_register);
    const std::int32_t word = I2C_Read_Word(seconds_register);
    I2C_Read_nByte(read_back, sizeof read_back);
    int messages = 0;
    char message[16];
    while (recv(users[1], message, sizeof message, MSG_DONTWAIT) > 0) {
        messages++;
    }
    const bool reply_untaken = recv(number, message, sizeof message, MSG_DONTWAIT) == 1;
    std::printf("%s: %d messages reached descriptor %d, its reply %s; reads gave %d %d %02x%02x\n", phase, messages,
                number, reply_untaken ? "waits" : "was taken", byte, word, read_back[0], read_back[1]);
    close(users[1]);
    if (saved >= 0) {
        dup2(saved, number);
        close(saved);
    } else {
        close(number);
    }
}

int unopened_transfers(void)
{
    transfers_on_users_socket("before DEV_I2C_Init");
    DEV_I2C_Init(clock_address);
    DEV_ModuleExit();
    transfers_on_users_socket("after DEV_ModuleExit");
    return 0;
}

int error_flag(void)
{
    const int own_output = dup(STDOUT_FILENO);
    const int full = ::open("/dev/full", O_WRONLY);
    if (own_output < 0 || full < 0) {
        std::perror("/dev/full");
        return 1;
    }
    dup2(full, STDOUT_FILENO);
    std::fputs("lost\n", stdout);  // the program's own write, which fails and sets the flag
    dup2(own_output, STDOUT_FILENO);
    report("report\r\n");
    std::fprintf(stderr, "error flag %s\n", std::ferror(stdout) != 0 ? "kept" : "cleared");
    dup2(full, STDOUT_FILENO);
    report("report to a full disk\r\n");
    std::fputs("still running\n", stderr);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: signal_probe mask|pause|delay|uart|bus-descriptor|flag-delay|pause-race|last-line-*|threads|unopened|error-flag\n", stderr);
        return usage_status;
    }
    const char *mode = argv[1];
    if (std::strcmp(mode, "mask") == 0) {
        return check_masks();
    }
    if (std::strcmp(mode, "threads") == 0) {
        return two_threads();
    }
    if (std::strcmp(mode, "unopened") == 0) {
        return unopened_transfers();
    }
    if (std::strcmp(mode, "uart") == 0 && !open_terminal()) {
        std::perror("pseudo-terminal");
        return 1;
    }
    DEV_ModuleInit();
    if (std::strcmp(mode, "pause") == 0) {
        ready();
        pause();
    } else if (std::strcmp(mode, "delay") == 0) {
        ready();
        DEV_Delay_ms(long_delay_ms);
    } else if (std::strcmp(mode, "uart") == 0) {
        DEV_HARDWARE_UART_begin(terminal);
        ready();
        DEV_HARDWARE_UART_readByte();
    } else if (std::strcmp(mode, "flag-delay") == 0) {
        return delay_with_flag_handler();
    } else if (std::strcmp(mode, "pause-race") == 0) {
        return pause_race();
    } else if (std::strncmp(mode, "last-line-", std::strlen("last-line-")) == 0) {
        return last_line(std::strstr(mode, "full") != nullptr, std::strstr(mode, "taken") != nullptr);
    } else if (std::strcmp(mode, "error-flag") == 0) {
        return error_flag();
    } else if (std::strcmp(mode, "bus-descriptor") == 0) {
        DEV_I2C_Init(clock_address);
        std::fprintf(stderr, "bus descriptor %d\n", hardware_i2c.fd);
        std::printf("bus descriptor %d\n", hardware_i2c.fd);
        DEV_ModuleExit();
        return 0;
    } else {
        return usage_status;
    }
    std::fputs("still running\n", stderr);
    return 1;
}
