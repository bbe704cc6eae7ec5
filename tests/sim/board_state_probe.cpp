// board_state_probe: bus traffic for the tests of the board's state file, lock and descriptors. One
// command per run, with its arguments:
//   small-stack               the traffic of every kind (read, write, I2C_RDWR with an 8192-byte
//                             message, SMBus, sleeps, a refused address, /etc/issue, fopen of the
//                             bus) in a thread with a 16 KiB stack; prints
//                             "thread ok, stack used N" (N: bytes of that stack ever touched)
//   hammer ID READY [ROUNDS]  writes the clock's seven time registers as one consistent set (every
//                             register ID) and reads them back in one combined transaction, over and
//                             over; makes the file READY after the first round, and ends some rounds
//                             after the first EIO or after ROUNDS; prints "rounds R eio E torn T other O"
//   lose-descriptors          closes, then overwrites with dup2, every descriptor from 3 up to the
//                             limit, as a daemon does, then uses the bus; prints "bus ok"
//   pause READY GO            uses the bus, makes the file READY, waits (up to 10 s) until the file GO
//                             exists, then uses the bus again; prints "bus ok" after each
//   sleep READY GO            never uses the bus: sleeps 1 ms at a time and reads CLOCK_MONOTONIC after
//                             each sleep, makes the file READY after the first, goes on until the
//                             file GO exists (up to 10 s of processor time) and then for 3 s more of
//                             its clock, across steps at which it shares its sleeps; prints
//                             "sleeps N clock steady", or where its clock did not move by 1 ms
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr std::size_t thread_stack_size = 16384;
constexpr unsigned char untouched = 0xa5;
constexpr int rtc = 0x68;
constexpr int absent = 0x50;
constexpr int time_registers = 7;
constexpr int rounds_after_eio = 20;
constexpr int default_rounds = 2000000;
constexpr std::size_t longest_message = 8192;

unsigned char long_buffer[longest_message];

bool bus_traffic(const char **failed)
{
    const int bus = open("/dev/i2c-1", O_RDWR);
    unsigned char pointer = 0x0e;
    unsigned char two[2] = {};
    unsigned char registers[19] = {};
    i2c_msg messages[2] = {{rtc, 0, 1, &pointer}, {rtc, I2C_M_RD, sizeof registers, registers}};
    i2c_rdwr_ioctl_data combined = {messages, 2};
    i2c_msg long_read = {rtc, I2C_M_RD, sizeof long_buffer, long_buffer};
    i2c_rdwr_ioctl_data one_long = {&long_read, 1};
    i2c_smbus_data byte = {};
    i2c_smbus_ioctl_data smbus = {I2C_SMBUS_READ, 0x0f, I2C_SMBUS_BYTE_DATA, &byte};
    const timespec one_ms = {0, 1000000};
    char issue[64] = {};
    const int issue_fd = open("/etc/issue", O_RDONLY);
    FILE *stream = fopen("/dev/i2c-1", "r+");
    struct Step {
        const char *name;
        bool ok;
    };
    const Step steps[] = {
        {"open", bus >= 0},
        {"bind", ioctl(bus, I2C_SLAVE, rtc) == 0},
        {"write", write(bus, &pointer, 1) == 1},
        {"read", read(bus, two, sizeof two) == 2 && two[0] == 0x1c},
        {"rdwr", ioctl(bus, I2C_RDWR, &combined) == 2},
        {"long read", ioctl(bus, I2C_RDWR, &one_long) == 1},
        {"smbus", ioctl(bus, I2C_SMBUS, &smbus) == 0 && byte.byte == 0x88},
        {"usleep", usleep(1000) == 0},
        {"nanosleep", nanosleep(&one_ms, nullptr) == 0},
        {"bind absent", ioctl(bus, I2C_SLAVE, absent) == 0},
        {"absent read", read(bus, two, 1) < 0 && errno == EREMOTEIO},
        {"close", close(bus) == 0},
        {"issue", issue_fd >= 0 && read(issue_fd, issue, sizeof issue - 1) > 0 && close(issue_fd) == 0 &&
                      std::strncmp(issue, "Raspbian", 8) == 0},
        {"fopen", stream != nullptr && fclose(stream) == 0},
    };
    for (const Step &step : steps) {
        if (!step.ok) {
            *failed = step.name;
            return false;
        }
    }
    return true;
}

void *traffic_thread(void *result)
{
    const char *failed = nullptr;
    *static_cast<const char **>(result) = bus_traffic(&failed) ? nullptr : failed;
    return nullptr;
}

int small_stack(void)
{
    const long page = sysconf(_SC_PAGESIZE);
    if (sysconf(_SC_THREAD_STACK_MIN) > static_cast<long>(thread_stack_size)) {
        std::printf("skip: the smallest thread stack here is %ld bytes\n", sysconf(_SC_THREAD_STACK_MIN));
        return 0;
    }
    // A guard page below the stack, so that running over it ends in SIGSEGV and not in silent damage.
    auto *memory = static_cast<unsigned char *>(mmap(nullptr, thread_stack_size + static_cast<std::size_t>(page),
                                                     PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (memory == MAP_FAILED || mprotect(memory, static_cast<std::size_t>(page), PROT_NONE) != 0) {
        std::perror("mmap");
        return 1;
    }
    unsigned char *stack = memory + page;
    std::memset(stack, untouched, thread_stack_size);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, thread_stack_size);
    const char *failed = "not run";
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, traffic_thread, &failed);
    if (created != 0) {
        std::printf("pthread_create %s\n", strerrorname_np(created));
        return 1;
    }
    pthread_join(thread, nullptr);
    std::size_t untouched_bytes = 0;
    while (untouched_bytes < thread_stack_size && stack[untouched_bytes] == untouched) {
        ++untouched_bytes;
    }
    if (failed != nullptr) {
        std::printf("thread failed at %s: %s, stack used %zu\n", failed, strerrorname_np(errno),
                    thread_stack_size - untouched_bytes);
        return 1;
    }
    std::printf("thread ok, stack used %zu\n", thread_stack_size - untouched_bytes);
    return 0;
}

unsigned char bcd(int value)
{
    return static_cast<unsigned char>((value / 10) << 4 | value % 10);
}

int hammer(int id, const char *ready, int most_rounds)
{
    const int bus = open("/dev/i2c-1", O_RDWR);
    if (bus < 0 || ioctl(bus, I2C_SLAVE, rtc) != 0) {
        std::printf("no bus: %s\n", strerrorname_np(errno));
        return 1;
    }
    unsigned char set[1 + time_registers] = {0x00};
    for (int i = 1; i <= time_registers; ++i) {
        set[i] = bcd(id);
    }
    int rounds = 0;
    int eio = 0;
    int torn = 0;
    int other = 0;
    for (; rounds < most_rounds && eio < rounds_after_eio; ++rounds) {
        unsigned char pointer = 0x00;
        unsigned char got[time_registers] = {};
        i2c_msg messages[2] = {{rtc, 0, 1, &pointer}, {rtc, I2C_M_RD, time_registers, got}};
        i2c_rdwr_ioctl_data combined = {messages, 2};
        const bool wrote = write(bus, set, sizeof set) == static_cast<ssize_t>(sizeof set);
        const int write_error = errno;
        const bool read_back = ioctl(bus, I2C_RDWR, &combined) == 2;
        const int read_error = errno;
        if (!wrote || !read_back) {
            (!wrote ? write_error : read_error) == EIO ? ++eio : ++other;
            continue;
        }
        // Every set written is one id in all seven registers; a mix of two is a torn read.
        for (int i = 1; i < time_registers; ++i) {
            if (got[i] != got[0]) {
                ++torn;
                break;
            }
        }
        if (rounds == 0) {
            close(open(ready, O_WRONLY | O_CREAT, 0644));
        }
    }
    std::printf("rounds %d eio %d torn %d other %d\n", rounds, eio, torn, other);
    return 0;
}

bool bus_works(void)
{
    const char *failed = nullptr;
    if (!bus_traffic(&failed)) {
        std::printf("bus failed at %s: %s\n", failed, strerrorname_np(errno));
        return false;
    }
    std::printf("bus ok\n");
    return true;
}

int lose_descriptors(void)
{
    struct rlimit limit = {};
    getrlimit(RLIMIT_NOFILE, &limit);
    const int top = limit.rlim_cur < 4096 ? static_cast<int>(limit.rlim_cur) : 4096;
    for (int fd = 3; fd < top; ++fd) {
        close(fd);
    }
    const int null = open("/dev/null", O_WRONLY);
    for (int fd = 3; fd < top; ++fd) {
        if (fd != null) {
            dup2(null, fd);
        }
    }
    for (int fd = 3; fd < top; ++fd) {
        close(fd);
    }
    return bus_works() ? 0 : 1;
}

int pause_between_uses(const char *ready, const char *file)
{
    if (!bus_works()) {
        return 1;
    }
    close(open(ready, O_WRONLY | O_CREAT, 0644));
    timespec start = {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    timespec now = start;
    while (access(file, F_OK) != 0 && now.tv_sec - start.tv_sec < 10) {
        sched_yield();
        clock_gettime(CLOCK_MONOTONIC, &now);
    }
    return bus_works() ? 0 : 1;
}

std::int64_t monotonic_ns(void)
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int sleep_only(const char *ready, const char *go)
{
    constexpr std::int64_t step_ns = 1000000;
    constexpr std::int64_t after_go_ns = 3000000000;
    const timespec step = {0, step_ns};
    std::int64_t before = monotonic_ns();
    std::int64_t go_seen_at = -1;
    long sleeps = 0;
    while (go_seen_at < 0 || before - go_seen_at < after_go_ns) {
        if (nanosleep(&step, nullptr) != 0) {
            std::printf("sleep %ld: %s\n", sleeps, strerrorname_np(errno));
            return 1;
        }
        const std::int64_t after = monotonic_ns();
        if (after - before != step_ns) {
            std::printf("sleep %ld moved the clock by %lld ns\n", sleeps, static_cast<long long>(after - before));
            return 1;
        }
        before = after;
        if (++sleeps == 1) {
            close(open(ready, O_WRONLY | O_CREAT, 0644));
        }
        if (go_seen_at < 0 && access(go, F_OK) == 0) {
            go_seen_at = after;
        }
        // The wait for GO is limited by the processor time spent (not on the board clock), as it spins.
        if (go_seen_at < 0 && std::clock() > 10 * CLOCKS_PER_SEC) {
            std::printf("no %s after %ld sleeps\n", go, sleeps);
            return 1;
        }
    }
    std::printf("sleeps %ld clock steady\n", sleeps);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "small-stack") return small_stack();
    if (command == "hammer" && (argc == 4 || argc == 5)) {
        return hammer(std::atoi(argv[2]), argv[3], argc == 5 ? std::atoi(argv[4]) : default_rounds);
    }
    if (command == "lose-descriptors") return lose_descriptors();
    if (command == "pause" && argc == 4) return pause_between_uses(argv[2], argv[3]);
    if (command == "sleep" && argc == 4) return sleep_only(argv[2], argv[3]);
    std::fprintf(stderr, "usage: board_state_probe small-stack | hammer ID READY [ROUNDS] | lose-descriptors | pause READY GO | sleep READY GO\n");
    return 2;
}
