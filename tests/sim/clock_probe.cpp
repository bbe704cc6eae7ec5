// clock_probe: the program's clocks on the board, one command per run:
//   elapsed NS        every clock read, a relative sleep of NS, every clock read again: "NAME DELTA_NS"
//   abs-loop CLOCK N  N sleeps to absolute deadlines one second apart on CLOCK (monotonic, realtime,
//                     boottime), each followed by a read of the DS3231's seconds register: "seconds XX"
//   wall              the wall clock in seconds, as time() gives it
//   fork NS           a sleep of NS, then a fork: the child reads CLOCK_MONOTONIC and exits, the
//                     parent waits for it, makes a bus transfer and reads it: "child DELTA_NS" and
//                     "parent DELTA_NS", each since before the sleep
//   sleep-read N [READY GO]  N times: sleep(1), then read the DS3231's seconds register in one
//                     combined transaction: "seconds XX"
//                     each; with READY and GO it first makes the file READY and waits (spinning,
//                     without a sleep, up to 10 s) until the file GO exists
//   long-sleeps       sleep(UINT_MAX) twice, reading CLOCK_REALTIME, CLOCK_MONOTONIC and time() before,
//                     between and after: "steady" when no reading is negative or below the one before,
//                     else "went back at N"; then "realtime SECONDS"
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::int64_t ns_per_second = 1000000000;
constexpr std::int64_t ns_per_us = 1000;
constexpr int ds3231_address = 0x68;

std::int64_t ns_of(const timespec &t)
{
    return static_cast<std::int64_t>(t.tv_sec) * ns_per_second + t.tv_nsec;
}

struct Reading {
    const char *name;
    std::int64_t (*read)();
};

template <clockid_t Clock>
std::int64_t clock_reading()
{
    timespec t{};
    clock_gettime(Clock, &t);
    return ns_of(t);
}

std::int64_t gettimeofday_reading()
{
    timeval t{};
    gettimeofday(&t, nullptr);
    return static_cast<std::int64_t>(t.tv_sec) * ns_per_second + t.tv_usec * ns_per_us;
}

std::int64_t time_reading()
{
    return static_cast<std::int64_t>(time(nullptr)) * ns_per_second;
}

std::int64_t timespec_get_reading()
{
    timespec t{};
    timespec_get(&t, TIME_UTC);
    return ns_of(t);
}

const std::vector<Reading> readings = {
    {"monotonic", clock_reading<CLOCK_MONOTONIC>},
    {"monotonic_raw", clock_reading<CLOCK_MONOTONIC_RAW>},
    {"monotonic_coarse", clock_reading<CLOCK_MONOTONIC_COARSE>},
    {"boottime", clock_reading<CLOCK_BOOTTIME>},
    {"realtime", clock_reading<CLOCK_REALTIME>},
    {"realtime_coarse", clock_reading<CLOCK_REALTIME_COARSE>},
    {"tai", clock_reading<CLOCK_TAI>},
    {"gettimeofday", gettimeofday_reading},
    {"time", time_reading},
    {"timespec_get", timespec_get_reading},
    {"process_cputime", clock_reading<CLOCK_PROCESS_CPUTIME_ID>},
};

int elapsed(std::int64_t ns)
{
    std::vector<std::int64_t> before;
    for (const Reading &r : readings) before.push_back(r.read());
    const timespec request{static_cast<time_t>(ns / ns_per_second), static_cast<long>(ns % ns_per_second)};
    if (nanosleep(&request, nullptr) != 0) return 1;
    for (std::size_t i = 0; i < readings.size(); ++i) {
        std::printf("%s %lld\n", readings[i].name, static_cast<long long>(readings[i].read() - before[i]));
    }
    return 0;
}

int clock_named(const std::string &name, clockid_t *clock)
{
    if (name == "monotonic") *clock = CLOCK_MONOTONIC;
    else if (name == "realtime") *clock = CLOCK_REALTIME;
    else if (name == "boottime") *clock = CLOCK_BOOTTIME;
    else return -1;
    return 0;
}

int read_seconds(int bus)
{
    unsigned char reg = 0x00;
    unsigned char seconds = 0;
    if (write(bus, &reg, 1) != 1 || read(bus, &seconds, 1) != 1) return -1;
    return seconds;
}

int abs_loop(const std::string &name, int count)
{
    clockid_t clock{};
    if (clock_named(name, &clock) != 0) return 2;
    const int bus = open("/dev/i2c-1", O_RDWR);
    if (bus < 0 || ioctl(bus, I2C_SLAVE, ds3231_address) != 0) return 1;
    timespec deadline{};
    clock_gettime(clock, &deadline);
    for (int i = 0; i < count; ++i) {
        ++deadline.tv_sec;
        while (clock_nanosleep(clock, TIMER_ABSTIME, &deadline, nullptr) != 0) {
        }
        std::printf("seconds %02x\n", read_seconds(bus));
    }
    close(bus);
    return 0;
}

int sleep_then_fork(std::int64_t ns)
{
    const std::int64_t before = clock_reading<CLOCK_MONOTONIC>();
    const timespec request{static_cast<time_t>(ns / ns_per_second), static_cast<long>(ns % ns_per_second)};
    if (nanosleep(&request, nullptr) != 0) return 1;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        std::printf("child %lld\n", static_cast<long long>(clock_reading<CLOCK_MONOTONIC>() - before));
        std::exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || status != 0) return 1;
    const int bus = open("/dev/i2c-1", O_RDWR);
    if (bus < 0 || ioctl(bus, I2C_SLAVE, ds3231_address) != 0 || read_seconds(bus) < 0) return 1;
    close(bus);
    std::printf("parent %lld\n", static_cast<long long>(clock_reading<CLOCK_MONOTONIC>() - before));
    return 0;
}

// Makes the file ready, then waits until the file go exists, without a sleep that would move the clock.
bool meet(const char *ready, const char *go)
{
    const int made = open(ready, O_WRONLY | O_CREAT, 0644);
    if (made < 0) return false;
    close(made);
    const std::time_t give_up = std::time(nullptr) + 10;
    while (access(go, F_OK) != 0) {
        if (std::time(nullptr) > give_up) return false;
        sched_yield();
    }
    return true;
}

int sleep_read(int count, const char *ready, const char *go)
{
    const int bus = open("/dev/i2c-1", O_RDWR);
    if (bus < 0 || ioctl(bus, I2C_SLAVE, ds3231_address) != 0) return 1;
    if (ready != nullptr && !meet(ready, go)) return 1;
    for (int i = 0; i < count; ++i) {
        sleep(1);
        // One combined transaction: another client on the board moves the chip's register pointer too.
        unsigned char reg = 0x00;
        unsigned char seconds = 0;
        i2c_msg messages[2] = {{ds3231_address, 0, 1, &reg}, {ds3231_address, I2C_M_RD, 1, &seconds}};
        i2c_rdwr_ioctl_data combined = {messages, 2};
        if (ioctl(bus, I2C_RDWR, &combined) != 2) return 1;
        std::printf("seconds %02x\n", seconds);
    }
    close(bus);
    return 0;
}

int long_sleeps(void)
{
    std::vector<std::int64_t> seen;
    const auto read_all = [&] {
        seen.push_back(clock_reading<CLOCK_REALTIME>());
        seen.push_back(clock_reading<CLOCK_MONOTONIC>());
        seen.push_back(static_cast<std::int64_t>(time(nullptr)));
    };
    read_all();
    for (int i = 0; i < 2; ++i) {
        sleep(UINT_MAX);
        read_all();
    }
    constexpr std::size_t per_round = 3;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (seen[i] < 0 || (i >= per_round && seen[i] < seen[i - per_round])) {
            std::printf("went back at %zu\n", i);
            return 0;
        }
    }
    std::printf("steady\nrealtime %lld\n", static_cast<long long>(time(nullptr)));
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "elapsed") == 0) return elapsed(std::atoll(argv[2]));
    if (argc >= 4 && std::strcmp(argv[1], "abs-loop") == 0) return abs_loop(argv[2], std::atoi(argv[3]));
    if (argc >= 2 && std::strcmp(argv[1], "wall") == 0) {
        std::printf("%lld\n", static_cast<long long>(time(nullptr)));
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "fork") == 0) return sleep_then_fork(std::atoll(argv[2]));
    if (argc >= 3 && std::strcmp(argv[1], "sleep-read") == 0) return sleep_read(std::atoi(argv[2]), argc >= 5 ? argv[3] : nullptr, argc >= 5 ? argv[4] : nullptr);
    if (argc >= 2 && std::strcmp(argv[1], "long-sleeps") == 0) return long_sleeps();
    std::fprintf(stderr, "usage: clock_probe elapsed NS | abs-loop CLOCK N | wall | fork NS | sleep-read N | long-sleeps\n");
    return 2;
}
