// board_probe: drives the simulated board one command at a time from its arguments and prints one
// line per result, so the board tests can make exact system calls and check what came back.
//   open|open64|openat|openat64|fopen|fopen64 PATH   bind|force ADDR   write HEX|-   read N   close
//   open-mode MODE PATH (MODE: a comma list of rdonly, wronly, rdwr, path, directory, creat, excl)
//   chdir DIR
//   funcs   pec 0|1   quick-write   quick-read   byte-read   byte-data-read CMD   word-read CMD
//   word-write CMD WORD   proc-call CMD WORD   block-read CMD   block-write CMD HEX   i2c-block-read CMD N
//   smbus-size SIZE   rdwr w:ADDR:HEX|r:ADDR:N...   fds   fill-fds   free-fds   fsize BYTES
//   usleep US   nanosleep NS   clock-nanosleep NS
//   clock-nanosleep-abs NS   sleep S   handler   handler-close   block-sigint   block-usr1   mask
//   put PATH TEXT   fput PATH TEXT   get PATH   read-fd FD   put-at PATH PTR N (N bytes from a bad pointer)
//   put-keeps-errno PATH TEXT (a write that succeeds leaves errno as it was)
//   bad pointers (PTR a number such as 0 or 8, "ro" for a read-only page, "rodata", "relro",
//   "stack-end", "data-end": see pointer()):
//   write-at PTR N   read-at PTR N   funcs-at PTR   rdwr-bad WHAT   smbus-bad WHAT   write-long N
//   read-protected stack|data (one byte into a page made read-only just before)
//   read-unmapped MS N: N bytes read into a mapping that another thread unmaps MS ms into the read
//   settings: tenbit V   retries V   timeout V
//   descriptors: dup   dup2 FD   dup3 FD   dupfd MIN   dupfd-cloexec MIN (the copy becomes "other")
//   swap (bus and other)   cloexec   open-cloexec PATH   exec COMMAND...   use FD   raw-replace PATH
//   fioclex (ioctl FIOCLEX on the bus)   closefrom (every descriptor from the bus on)   close-range-cloexec (the bus alone)
//   plain-at-bus (a plain file opened where the bus was, written and read back)
//   rdwr-overlap: one I2C_RDWR that points the clock at 0x0e, reads two bytes into a buffer holding
//   0e 1c and writes that same buffer back
//   storm N: N register reads while a fast timer's handler runs bus sessions of its own
//   signal actions (SIG a number; NAME plain, info, info-close, closing, DFL, IGN or HOLD; FLAGS a comma
//   list of siginfo, resethand, nodefer, restart, or -; MASK a signal number or 0):
//   sigaction SIG NAME FLAGS MASK   signal SIG NAME   sysv-signal SIG NAME   sigset SIG NAME
//   siginterrupt SIG 0|1   action-of SIG   raise SIG
//   save-raw SIG / restore-raw SIG: the kernel's action for SIG read and put back with the raw system
//   call, past the C library and the board, as the C library's system() restores one
//   kill-in MS SIG   queue-in MS SIG VALUE: a child process sends SIG (sigqueue with VALUE) MS ms later
//   spawn-close: posix_spawn of /bin/true whose file actions close the bus (the child's, not ours)
//   spawn-use FD COMMAND...: posix_spawn of this probe with the bus made FD by a dup2 file action,
//   running "use FD" and the commands; waits for it
//   vfork-close: a vfork child closes the bus (its own copy of the descriptor table) and exits
//   fork-bind ADDR: a forked child binds ADDR on the shared bus and exits; waits for it
//   collect SIG: a handler that keeps the value of each SIG (sigqueue)   collected: prints them in order
//   jump-write SIG: a handler for SIG that leaves with siglongjmp; then writes 0e to the bus, and prints
//   "jumped" when the handler left the write that way
//   thread-write MS SIG OWN: a thread writes 0e to the bus; MS ms later SIG goes to it and OWN to this thread
// Each command is one row of the table `commands` at the end: its name, how many words it takes and
// the function that runs it; main looks each command up there. A command short of its arguments, or
// an unknown one, ends the probe there with status 2 and a message, before that command runs.
#include <cerrno>
#include <csetjmp>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <linux/close_range.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern "C" char _end[];  // the linker's end of the executable's data

namespace {

int bus = -1;
int other = -1;
FILE *bus_stream = nullptr;
const char *self_path = nullptr;

void print_errno(const char *what)
{
    std::printf("%s %s\n", what, strerrorname_np(errno));
}

std::vector<unsigned char> hex_bytes(const std::string &hex)
{
    std::vector<unsigned char> bytes;
    if (hex == "-") return bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

void print_bytes(const char *what, const unsigned char *bytes, size_t n)
{
    std::printf("%s %zu:", what, n);
    for (size_t i = 0; i < n; ++i) std::printf(" %02x", bytes[i]);
    std::printf("\n");
}

void open_bus(const std::string &how, const char *path)
{
    if (how == "open") bus = open(path, O_RDWR);
    else if (how == "open64") bus = open64(path, O_RDWR);
    else if (how == "openat") bus = openat(AT_FDCWD, path, O_RDWR);
    else if (how == "openat64") bus = openat64(AT_FDCWD, path, O_RDWR);
    else {
        bus_stream = how == "fopen" ? fopen(path, "r+") : fopen64(path, "r+");
        bus = bus_stream != nullptr ? fileno(bus_stream) : -1;
    }
    if (bus < 0) print_errno("open");
    else std::printf("open ok\n");
}

int open_flags(const std::string &mode)
{
    int flags = 0;
    size_t from = 0;
    while (from <= mode.size()) {
        const size_t comma = mode.find(',', from);
        const std::string word = mode.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (word == "wronly") flags |= O_WRONLY;
        else if (word == "rdwr") flags |= O_RDWR;
        else if (word == "path") flags |= O_PATH;
        else if (word == "directory") flags |= O_DIRECTORY;
        else if (word == "creat") flags |= O_CREAT;
        else if (word == "excl") flags |= O_EXCL;
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return flags;
}

int smbus(char read_write, unsigned char command, int size, i2c_smbus_data *data)
{
    i2c_smbus_ioctl_data args{};
    args.read_write = read_write;
    args.command = command;
    args.size = static_cast<__u32>(size);
    args.data = data;
    return ioctl(bus, I2C_SMBUS, &args);
}

void report_smbus(const char *what, int result, const i2c_smbus_data &data, int bytes)
{
    if (result < 0) {
        print_errno(what);
    } else if (bytes == 0) {
        std::printf("%s ok\n", what);
    } else if (bytes == 1) {
        std::printf("%s %02x\n", what, data.byte);
    } else {
        std::printf("%s %04x\n", what, data.word);
    }
}

void rdwr(const std::vector<std::string> &messages)
{
    std::vector<i2c_msg> msgs;
    std::vector<std::vector<unsigned char>> buffers;
    buffers.reserve(messages.size());
    for (const auto &message : messages) {
        const bool reading = message[0] == 'r';
        const auto second = message.find(':', 2);
        const auto address = static_cast<__u16>(std::stoul(message.substr(2, second - 2), nullptr, 16));
        const std::string rest = message.substr(second + 1);
        buffers.push_back(reading ? std::vector<unsigned char>(std::stoul(rest)) : hex_bytes(rest));
        msgs.push_back(i2c_msg{address, static_cast<__u16>(reading ? I2C_M_RD : 0),
                               static_cast<__u16>(buffers.back().size()), buffers.back().data()});
    }
    i2c_rdwr_ioctl_data data{msgs.data(), static_cast<__u32>(msgs.size())};
    const int result = ioctl(bus, I2C_RDWR, &data);
    if (result < 0) {
        print_errno("rdwr");
        return;
    }
    std::printf("rdwr %d\n", result);
    for (size_t i = 0; i < msgs.size(); ++i) {
        if (msgs[i].flags & I2C_M_RD) print_bytes("rdwr-read", buffers[i].data(), buffers[i].size());
    }
}

int count_fds(void)
{
    DIR *dir = opendir("/proc/self/fd");
    int n = 0;
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
    return n - 3;  // ".", ".." and the directory's own descriptor
}

// Copies of standard error that use up every descriptor the process may have (under a limit
// lowered to keep it quick), and closing them again.
std::vector<int> filler;

void fill_fds(void)
{
    constexpr rlim_t few = 64;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur > few) limit.rlim_cur = few;
    setrlimit(RLIMIT_NOFILE, &limit);
    int fd;
    while ((fd = dup(STDERR_FILENO)) >= 0) filler.push_back(fd);
    if (errno != EMFILE) print_errno("fill-fds");
    else std::printf("fill-fds ok\n");
}

void free_fds(void)
{
    for (const int fd : filler) close(fd);
    filler.clear();
    std::printf("free-fds ok\n");
}

void report_sleep(int result)
{
    if (result == 0) std::printf("slept\n");
    else print_errno("sleep");
}

void sigint_handler(int)
{
    const char text[] = "handler SIGINT\n";
    const ssize_t n = write(STDOUT_FILENO, text, sizeof text - 1);
    (void)n;
}

pid_t sender = -1;

void plain_handler(int signal_number)
{
    char text[32];
    const int n = std::snprintf(text, sizeof text, "plain %d\n", signal_number);
    const ssize_t written = write(STDOUT_FILENO, text, static_cast<size_t>(n));
    (void)written;
}

const char *code_name(int code)
{
    switch (code) {
    case SI_USER: return "SI_USER";
    case SI_QUEUE: return "SI_QUEUE";
    case SI_TKILL: return "SI_TKILL";
    default: return "other";
    }
}

// What the handler got and the mask it runs with: "info SIG CODE VALUE SENDER blocked SIG...".
void print_info(int signal_number, const siginfo_t *info)
{
    std::string text = "info " + std::to_string(signal_number) + " " + code_name(info->si_code) + " " +
                       (info->si_code == SI_QUEUE ? std::to_string(info->si_value.sival_int) : "-") + " " +
                       (info->si_pid == sender ? "child" : info->si_pid == getpid() ? "self" : "other") + " blocked";
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    // append(), not " " + std::to_string(): GCC 12 at -O3 warns falsely of overlapping copies there.
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&blocked, s) == 1) text.append(" ").append(std::to_string(s));
    }
    text += "\n";
    const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
    (void)written;
}

void info_handler(int signal_number, siginfo_t *info, void *)
{
    print_info(signal_number, info);
}

void closing_handler(int);

int collected_values[64];
volatile sig_atomic_t collected_count;

void collect_handler(int, siginfo_t *info, void *)
{
    if (collected_count < 64) {
        collected_values[collected_count] = info->si_value.sival_int;
        collected_count = collected_count + 1;
    }
}

sigjmp_buf jump_back;

void jump_handler(int)
{
    siglongjmp(jump_back, 1);
}

void info_closing_handler(int signal_number, siginfo_t *info, void *)
{
    print_info(signal_number, info);
    closing_handler(signal_number);
}

// An SA_SIGINFO handler in sa_handler's type (the two share their place in struct sigaction).
sighandler_t as_plain(void (*handler)(int, siginfo_t *, void *))
{
    return reinterpret_cast<sighandler_t>(reinterpret_cast<void (*)(void)>(handler));
}

struct NamedHandler {
    const char *name;
    sighandler_t handler;
};

const NamedHandler named_handlers[] = {
    {"plain", plain_handler},
    {"info", as_plain(info_handler)},
    {"info-close", as_plain(info_closing_handler)},
    {"closing", closing_handler},
    {"DFL", SIG_DFL},
    {"IGN", SIG_IGN},
    {"HOLD", SIG_HOLD},
    {"ERR", SIG_ERR},
};

sighandler_t handler_named(const std::string &name)
{
    for (const auto &named : named_handlers) {
        if (name == named.name) return named.handler;
    }
    std::fprintf(stderr, "board_probe: unknown handler %s\n", name.c_str());
    std::exit(2);
}

// The name of a handler; "unknown" for any other (such as one of the board's own).
std::string name_of(sighandler_t handler)
{
    for (const auto &named : named_handlers) {
        if (handler == named.handler) return named.name;
    }
    return "unknown";
}

struct NamedFlag {
    const char *name;
    const char *shown;
    int flag;
};

constexpr NamedFlag named_flags[] = {{"siginfo", "SA_SIGINFO", SA_SIGINFO},
                                     {"restart", "SA_RESTART", SA_RESTART},
                                     {"nodefer", "SA_NODEFER", SA_NODEFER},
                                     {"resethand", "SA_RESETHAND", static_cast<int>(SA_RESETHAND)}};

int flags_named(const std::string &list)
{
    int flags = 0;
    for (const auto &named : named_flags) {
        if (("," + list + ",").find(std::string(",") + named.name + ",") != std::string::npos) flags |= named.flag;
    }
    return flags;
}

void set_action(int signal_number, const std::string &name, int flags, int mask_signal)
{
    struct sigaction action = {};
    action.sa_handler = handler_named(name);
    action.sa_flags = flags;
    if (mask_signal != 0) sigaddset(&action.sa_mask, mask_signal);
    struct sigaction old = {};
    if (sigaction(signal_number, &action, &old) != 0) return print_errno("sigaction");
    std::printf("sigaction old %s\n", name_of(old.sa_handler).c_str());
}

// "action SIG NAME FLAG... mask SIG...", as sigaction reports it.
void print_action(int signal_number)
{
    struct sigaction action = {};
    if (sigaction(signal_number, nullptr, &action) != 0) return print_errno("action");
    std::string text = "action " + std::to_string(signal_number) + " " + name_of(action.sa_handler);
    for (const auto &named : named_flags) {
        if ((action.sa_flags & named.flag) != 0) text += std::string(" ") + named.shown;
    }
    text += " mask";
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&action.sa_mask, s) == 1) text.append(" ").append(std::to_string(s));
    }
    std::printf("%s\n", text.c_str());
}

// sigset() and siginterrupt() are old interfaces that programs still call; the board must answer them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
sighandler_t old_sigset(int signal_number, sighandler_t disposition)
{
    return sigset(signal_number, disposition);
}

int old_siginterrupt(int signal_number, int interrupt)
{
    return siginterrupt(signal_number, interrupt);
}
#pragma GCC diagnostic pop

void report_old(const char *what, sighandler_t old)
{
    if (old == SIG_ERR) return print_errno(what);
    std::printf("%s old %s\n", what, name_of(old).c_str());
}

// A child process that sends signal_number to this one after ms milliseconds, queued with value when
// queue is set, plainly (kill) otherwise.
void send_later(long ms, int signal_number, bool queue, int value)
{
    const pid_t parent = getpid();
    sender = fork();
    if (sender != 0) return;
    const timespec delay{ms / 1000, (ms % 1000) * 1000000};
    syscall(SYS_nanosleep, &delay, nullptr);
    if (queue) {
        sigval sent{};
        sent.sival_int = value;
        sigqueue(parent, signal_number, sent);
    } else {
        kill(parent, signal_number);
    }
    _exit(0);
}

ssize_t thread_written;

void *write_on_bus(void *)
{
    const unsigned char pointer_byte = 0x0e;
    thread_written = write(bus, &pointer_byte, 1);
    return nullptr;
}

// Each thread has its own board calls: a signal to the thread inside one waits for its end, while a
// signal to a thread outside any is handled at once.
void thread_write(long ms, int to_thread, int to_self)
{
    pthread_t writer;
    pthread_create(&writer, nullptr, write_on_bus, nullptr);
    const timespec delay{ms / 1000, (ms % 1000) * 1000000};
    syscall(SYS_nanosleep, &delay, nullptr);
    pthread_kill(writer, to_thread);
    pthread_kill(pthread_self(), to_self);
    pthread_join(writer, nullptr);
    std::printf("thread write %zd\n", thread_written);
}

// Constant data of this executable: readable, never writable. The first byte is the clock's control
// register, for a write from here.
const unsigned char constant_bytes[4] = {0x0e, 0, 0, 0};
// Pointers that the dynamic loader relocates before making them read-only (the RELRO part of a
// position-independent executable).
const char *const relocated_names[2] = {"relro", "rodata"};

std::uintptr_t page_size(void)
{
    return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
}

// The end of the main thread's stack mapping, 0 when it cannot be found.
std::uintptr_t stack_end(void)
{
    FILE *maps = std::fopen("/proc/self/maps", "r");
    char line[512];
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    while (maps != nullptr && std::fgets(line, sizeof line, maps) != nullptr) {
        if (std::strstr(line, " [stack]\n") != nullptr && std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR, &begin, &end) == 2) {
            break;
        }
        end = 0;
    }
    if (maps != nullptr) std::fclose(maps);
    return end;
}

// A page that cannot be accessed at address: a fresh PROT_NONE page, where nothing is mapped yet.
// When something is (under qemu-user the heap follows the data), a buffer running into it might be
// good, and a read would overwrite it: says so and ends.
void fence(std::uintptr_t address)
{
    void *want = reinterpret_cast<void *>(address);
    void *got = mmap(want, page_size(), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == want) return;
    if (got != MAP_FAILED) munmap(got, page_size());
    std::printf("next page taken\n");
    std::exit(0);
}

// A pointer argument: a number; "ro" for a page that can be read but not written; "rodata" and
// "relro" for this executable's constant and relocated-then-protected data; "stack-end" for the last
// byte of the main stack and "data-end" for the last byte of this executable's data, each followed
// by a page that cannot be accessed.

// A plain file opened where the bus was: it must get the bus's number and be a file, not the bus.
void plain_at_bus(void)
{
    char path[] = "/tmp/board-probe-plain-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return print_errno("mkstemp");
    unlink(path);
    const char mark = 'x';
    char back = 0;
    const bool file = write(fd, &mark, 1) == 1 && lseek(fd, 0, SEEK_SET) == 0 && read(fd, &back, 1) == 1 && back == mark;
    std::printf("plain %s %s\n", fd == bus ? "at-bus" : "elsewhere", file ? "file" : "not-a-file");
    close(fd);
}

void *pointer(const std::string &text)
{
    if (text == "ro") {
        static void *page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return page;
    }
    if (text == "rodata") return const_cast<unsigned char *>(constant_bytes);
    if (text == "relro") return const_cast<char **>(relocated_names);
    if (text == "stack-end" || text == "data-end") {
        const std::uintptr_t last = text == "stack-end" ? stack_end() - 1 : reinterpret_cast<std::uintptr_t>(_end) - 1;
        fence((last | (page_size() - 1)) + 1);
        return reinterpret_cast<void *>(last);
    }
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(std::stoull(text, nullptr, 0)));
}

void report(const char *what, long result)
{
    if (result < 0) print_errno(what);
    else std::printf("%s %ld\n", what, result);
}

// The kernel's own struct sigaction for rt_sigaction, which differs from the C library's.
struct KernelAction {
    void *handler;
    unsigned long flags;
    void *restorer;
    unsigned long mask[8 / sizeof(unsigned long)];  // the kernel's 64 signals, in longs as it lays them out
};

void raw_action(int signal_number, bool save)
{
    static KernelAction saved;
    const long result = save ? syscall(SYS_rt_sigaction, signal_number, nullptr, &saved, sizeof saved.mask)
                             : syscall(SYS_rt_sigaction, signal_number, &saved, nullptr, sizeof saved.mask);
    report(save ? "save-raw" : "restore-raw", result);
}

void rdwr_overlap(void)
{
    unsigned char pointer_byte = 0x0e;
    unsigned char shared[2] = {0x0e, 0x1c};
    i2c_msg msgs[] = {{0x68, 0, 1, &pointer_byte}, {0x68, I2C_M_RD, 2, shared}, {0x68, 0, 2, shared}};
    i2c_rdwr_ioctl_data request{msgs, 3};
    report("rdwr", ioctl(bus, I2C_RDWR, &request));
}

// Room for a page of this executable's data, whatever the page size.
constexpr std::size_t largest_page = 65536;
unsigned char data_pages[2 * largest_page];

// One read into a page of the stack or of the data that the program made read-only meanwhile.
void read_protected(const std::string &where)
{
    const std::uintptr_t page = page_size();
    unsigned char stack_pages[2 * largest_page];  // the main thread's stack has room for it
    auto *room = where == "stack" ? stack_pages : data_pages;
    auto *at = reinterpret_cast<unsigned char *>((reinterpret_cast<std::uintptr_t>(room) + page - 1) & ~(page - 1));
    at[0] = 0;
    if (mprotect(at, page, PROT_READ) != 0) return print_errno("mprotect");
    report("read", read(bus, at, 1));
    mprotect(at, page, PROT_READ | PROT_WRITE);
}

// I2C_RDWR with one bad part: the argument, the message array or a message's buffer.
void bad_rdwr(const std::string &what)
{
    static unsigned char byte = 0x0e;
    i2c_msg msg{0x68, 0, 1, &byte};
    i2c_rdwr_ioctl_data data{&msg, 1};
    void *arg = &data;
    if (what == "arg-null") arg = nullptr;
    else if (what == "arg-8") arg = pointer("8");
    else if (what == "msgs-8") data.msgs = static_cast<i2c_msg *>(pointer("8"));
    else if (what == "msgs-null") data.msgs = nullptr;
    else if (what == "buf-null") msg.buf = nullptr;
    else if (what == "buf-null-empty") { msg.buf = nullptr; msg.len = 0; }
    else if (what == "buf-ro-read") { msg.buf = static_cast<__u8 *>(pointer("ro")); msg.flags = I2C_M_RD; }
    report("rdwr", ioctl(bus, I2C_RDWR, arg));
}

// I2C_SMBUS with a bad argument or data pointer.
void bad_smbus(const std::string &what)
{
    i2c_smbus_ioctl_data args{};
    args.read_write = I2C_SMBUS_READ;
    args.command = 0x0e;
    args.size = I2C_SMBUS_BYTE_DATA;
    static i2c_smbus_data data{};
    args.data = &data;
    void *arg = &args;
    if (what == "arg-null") arg = nullptr;
    else if (what == "arg-8") arg = pointer("8");
    else if (what == "data-8") args.data = static_cast<i2c_smbus_data *>(pointer("8"));
    else if (what == "data-null") args.data = nullptr;
    else if (what == "data-ro") args.data = static_cast<i2c_smbus_data *>(pointer("ro"));
    else if (what == "data-relro") args.data = static_cast<i2c_smbus_data *>(pointer("relro"));
    report("smbus", ioctl(bus, I2C_SMBUS, arg));
}

void setting(const char *what, unsigned long request, unsigned long long value)
{
    if (ioctl(bus, request, static_cast<unsigned long>(value)) < 0) print_errno(what);
    else std::printf("%s ok\n", what);
}

void copied(const char *what, int fd)
{
    if (fd < 0) return print_errno(what);
    other = fd;
    std::printf("%s ok\n", what);
}

volatile sig_atomic_t storm_sessions = 0;
volatile sig_atomic_t storm_failures = 0;
volatile sig_atomic_t storm_running = 0;
constexpr itimerval storm_interval{{0, 0}, {0, 150}};

// A whole bus session from inside a signal handler: the converter's configuration register.
void storm_handler(int)
{
    const int saved_errno = errno;
    const int fd = open("/dev/i2c-1", O_RDWR);
    unsigned char pointer_byte = 0x01;
    unsigned char config[2] = {};
    if (fd < 0 || ioctl(fd, I2C_SLAVE, 0x48) != 0 || write(fd, &pointer_byte, 1) != 1 || read(fd, config, 2) != 2 ||
        config[0] != 0x85 || close(fd) != 0) {
        storm_failures = storm_failures + 1;
    }
    storm_sessions = storm_sessions + 1;
    // One-shot, re-armed after each session: the interrupted reads always get the interval to move on,
    // however long a session takes (under an emulator it can take longer than the interval itself).
    if (storm_running != 0) {
        setitimer(ITIMER_REAL, &storm_interval, nullptr);
    }
    errno = saved_errno;
}

// Register reads on the bound clock while the handler interrupts at random points of them.
void storm(unsigned long long reads)
{
    struct sigaction action = {};
    action.sa_handler = storm_handler;
    action.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &action, nullptr);
    storm_running = 1;
    setitimer(ITIMER_REAL, &storm_interval, nullptr);
    unsigned long long wrong = 0;
    for (unsigned long long i = 0; i < reads; ++i) {
        unsigned char pointer_byte = 0x0e;
        unsigned char control = 0;
        if (write(bus, &pointer_byte, 1) != 1 || read(bus, &control, 1) != 1 || control != 0x1c) ++wrong;
    }
    storm_running = 0;
    const itimerval stop{};
    setitimer(ITIMER_REAL, &stop, nullptr);
    std::printf("storm wrong %llu handler-failures %d sessions %s\n", wrong, static_cast<int>(storm_failures),
                storm_sessions > 0 ? "some" : "none");
}

void say(const char *text)
{
    const ssize_t n = write(STDOUT_FILENO, text, std::strlen(text));
    (void)n;
}

// As the programs' own handler: closes the bus from inside the signal handler.
void closing_handler(int)
{
    say(close(bus) == 0 ? "handler close ok\n" : "handler close failed\n");
}

void block(int signal_number)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    sigprocmask(SIG_BLOCK, &set, nullptr);
}

// The blocked signals by number, and those pending.
void print_mask(void)
{
    sigset_t blocked, pending;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    sigpending(&pending);
    std::string text = "mask";
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&blocked, s) == 1) text.append(" ").append(std::to_string(s));
    }
    text += " pending";
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&pending, s) == 1) text.append(" ").append(std::to_string(s));
    }
    std::printf("%s\n", text.c_str());
}

void put(const char *path, const std::string &text, bool stdio)
{
    if (stdio) {
        FILE *f = fopen(path, "w");
        if (f == nullptr) return print_errno("fput");
        fputs(text.c_str(), f);
        if (fclose(f) != 0) return print_errno("fput");
        std::printf("fput ok\n");
        return;
    }
    const int fd = open(path, O_WRONLY);
    if (fd < 0) return print_errno("put");
    const ssize_t n = write(fd, text.data(), text.size());
    const int error = errno;
    close(fd);
    errno = error;
    if (n < 0) print_errno("put");
    else std::printf("put %zd\n", n);
}

void put_at(const char *path, const void *from, unsigned long count)
{
    const int fd = open(path, O_WRONLY);
    if (fd < 0) return print_errno("put");
    const ssize_t n = write(fd, from, count);
    const int error = errno;
    close(fd);
    errno = error;
    if (n < 0) print_errno("put");
    else std::printf("put %zd\n", n);
}

void put_keeps_errno(const char *path, const std::string &text)
{
    const int fd = open(path, O_WRONLY);
    if (fd < 0) return print_errno("put");
    errno = ENOTTY;
    const ssize_t n = write(fd, text.data(), text.size());
    std::printf("put %zd errno %s\n", n, errno == ENOTTY ? "kept" : std::strerror(errno));
    close(fd);
}

void get(const char *path)
{
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return print_errno("get");
    char text[256] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    std::string shown;
    for (ssize_t i = 0; i < n; ++i) shown += text[i] == '\n' ? std::string("\\n") : std::string(1, text[i]);
    std::printf("get %s\n", shown.c_str());
}

struct Unmapping {
    void *at;
    size_t size;
    long ms;
};

void *unmap_later(void *arg)
{
    auto *u = static_cast<Unmapping *>(arg);
    const timespec wait{u->ms / 1000, (u->ms % 1000) * 1000000};
    nanosleep(&wait, nullptr);
    munmap(u->at, u->size);
    return nullptr;
}

// A buffer that goes away while the read is on a slow bus: the kernel's copy out finds it gone.
void read_unmapped(long ms, size_t n)
{
    void *at = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) {
        print_errno("mmap");
        return;
    }
    Unmapping u{at, n, ms};
    pthread_t thread;
    pthread_create(&thread, nullptr, unmap_later, &u);
    report("read", read(bus, at, n));
    pthread_join(thread, nullptr);
}

// The commands. Each one gets the name it was called by (several names share one function) and the
// words that followed it on the command line, as many as its row in the table below says.
struct Call {
    const std::string &name;
    std::vector<std::string> words;

    const std::string &text(size_t k) const { return words.at(k); }
    unsigned long long number(size_t k) const { return std::stoull(words.at(k), nullptr, 0); }
    int integer(size_t k) const { return static_cast<int>(number(k)); }
    unsigned char byte(size_t k) const { return static_cast<unsigned char>(number(k)); }
};

void run_open(const Call &call)
{
    open_bus(call.name, call.text(0).c_str());
}

void report_open(void)
{
    if (bus < 0) print_errno("open");
    else std::printf("open ok\n");
}

void run_open_mode(const Call &call)
{
    const int flags = open_flags(call.text(0));
    bus = open(call.text(1).c_str(), flags, 0600);
    report_open();
}

void run_open_cloexec(const Call &call)
{
    bus = open(call.text(0).c_str(), O_RDWR | O_CLOEXEC);
    report_open();
}

void run_chdir(const Call &call)
{
    if (chdir(call.text(0).c_str()) != 0) print_errno("chdir");
}

void run_bind(const Call &call)
{
    const int r = ioctl(bus, call.name == "bind" ? I2C_SLAVE : I2C_SLAVE_FORCE, call.number(0));
    if (r < 0) print_errno("bind");
    else std::printf("bind ok\n");
}

void run_write(const Call &call)
{
    const auto bytes = hex_bytes(call.text(0));
    const ssize_t n = write(bus, bytes.data(), bytes.size());
    if (n < 0) print_errno("write");
    else std::printf("write %zd\n", n);
}

void run_read(const Call &call)
{
    std::vector<unsigned char> buf(call.number(0), 0xee);
    const ssize_t n = read(bus, buf.data(), buf.size());
    if (n < 0) print_errno("read");
    else print_bytes("read", buf.data(), static_cast<size_t>(n));
}

void run_read_fd(const Call &call)
{
    char buf[4];
    if (read(call.integer(0), buf, sizeof buf) < 0) print_errno("read-fd");
}

void run_close(const Call &)
{
    const int r = bus_stream != nullptr ? fclose(bus_stream) : close(bus);
    bus_stream = nullptr;
    if (r != 0) print_errno("close");
    else std::printf("close ok\n");
}

void run_funcs(const Call &)
{
    unsigned long funcs = 0;
    if (ioctl(bus, I2C_FUNCS, &funcs) < 0) print_errno("funcs");
    else std::printf("funcs %#lx\n", funcs);
}

void run_pec(const Call &call)
{
    if (ioctl(bus, I2C_PEC, call.number(0)) < 0) print_errno("pec");
}

// SMBus commands: the answer is printed as nothing ("ok"), a byte or a word.
constexpr int answer_none = 0;
constexpr int answer_byte = 1;
constexpr int answer_word = 2;

void run_quick(const Call &call)
{
    const i2c_smbus_data data{};
    report_smbus(call.name.c_str(), smbus(call.name == "quick-read" ? I2C_SMBUS_READ : I2C_SMBUS_WRITE, 0, I2C_SMBUS_QUICK, nullptr),
                 data, answer_none);
}

void run_byte_read(const Call &)
{
    i2c_smbus_data data{};
    report_smbus("byte-read", smbus(I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &data), data, answer_byte);
}

void run_byte_data_read(const Call &call)
{
    i2c_smbus_data data{};
    report_smbus("byte-data-read", smbus(I2C_SMBUS_READ, call.byte(0), I2C_SMBUS_BYTE_DATA, &data), data, answer_byte);
}

void run_word_read(const Call &call)
{
    i2c_smbus_data data{};
    report_smbus("word-read", smbus(I2C_SMBUS_READ, call.byte(0), I2C_SMBUS_WORD_DATA, &data), data, answer_word);
}

// word-write CMD WORD and proc-call CMD WORD (which answers with a word).
void run_word_write(const Call &call)
{
    const unsigned char command = call.byte(0);
    i2c_smbus_data data{};
    data.word = static_cast<__u16>(call.number(1));
    const bool proc_call = call.name == "proc-call";
    report_smbus(call.name.c_str(), smbus(I2C_SMBUS_WRITE, command, proc_call ? I2C_SMBUS_PROC_CALL : I2C_SMBUS_WORD_DATA, &data),
                 data, proc_call ? answer_word : answer_none);
}

void run_block_read(const Call &call)
{
    i2c_smbus_data data{};
    report_smbus("block-read", smbus(I2C_SMBUS_READ, call.byte(0), I2C_SMBUS_BLOCK_DATA, &data), data, answer_none);
}

void run_block_write(const Call &call)
{
    const unsigned char command = call.byte(0);
    const auto bytes = hex_bytes(call.text(1));
    i2c_smbus_data data{};
    data.block[0] = static_cast<__u8>(bytes.size());
    if (!bytes.empty()) std::memcpy(&data.block[1], bytes.data(), std::min<size_t>(bytes.size(), I2C_SMBUS_BLOCK_MAX + 1));
    report_smbus("block-write", smbus(I2C_SMBUS_WRITE, command, I2C_SMBUS_BLOCK_DATA, &data), data, answer_none);
}

void run_i2c_block_read(const Call &call)
{
    const unsigned char command = call.byte(0);
    i2c_smbus_data data{};
    data.block[0] = static_cast<__u8>(call.number(1));
    if (smbus(I2C_SMBUS_READ, command, I2C_SMBUS_I2C_BLOCK_DATA, &data) < 0) print_errno("i2c-block-read");
    else print_bytes("i2c-block-read", &data.block[1], data.block[0]);
}

void run_smbus_size(const Call &call)
{
    i2c_smbus_data data{};
    report_smbus("smbus-size", smbus(I2C_SMBUS_READ, 0, call.integer(0), &data), data, answer_none);
}

void run_rdwr(const Call &call)
{
    rdwr(call.words);
}

void run_fds(const Call &)
{
    std::printf("fds %d\n", count_fds());
}

void run_fill_fds(const Call &)
{
    fill_fds();
}

void run_free_fds(const Call &)
{
    free_fds();
}

void run_fsize(const Call &call)
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(call.number(0));
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) print_errno("fsize");
    else std::printf("fsize ok\n");
}

void run_usleep(const Call &call)
{
    report_sleep(usleep(static_cast<useconds_t>(call.number(0))));
}

constexpr long long nanoseconds_per_second = 1000000000;

timespec span_of(long long ns)
{
    return timespec{static_cast<time_t>(ns / nanoseconds_per_second), static_cast<long>(ns % nanoseconds_per_second)};
}

// What an interrupted relative sleep had left, as it reported it.
void report_left(const timespec &left)
{
    if (errno == EINTR) std::printf("left %lld\n", left.tv_sec * nanoseconds_per_second + left.tv_nsec);
}

void run_nanosleep(const Call &call)
{
    const timespec t = span_of(static_cast<long long>(call.number(0)));
    timespec left{};
    report_sleep(nanosleep(&t, &left));
    report_left(left);
}

void run_clock_nanosleep(const Call &call)
{
    const timespec t = span_of(static_cast<long long>(call.number(0)));
    timespec left{};
    errno = clock_nanosleep(CLOCK_MONOTONIC, 0, &t, &left);
    report_sleep(errno == 0 ? 0 : -1);
    report_left(left);
}

// The same span as a deadline on the monotonic clock.
void run_clock_nanosleep_abs(const Call &call)
{
    const long long ns = static_cast<long long>(call.number(0));
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const timespec deadline = span_of(now.tv_sec * nanoseconds_per_second + now.tv_nsec + ns);
    errno = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
    report_sleep(errno == 0 ? 0 : -1);
}

void run_sleep(const Call &call)
{
    std::printf("sleep left %u\n", sleep(static_cast<unsigned>(call.number(0))));
}

void run_handler(const Call &)
{
    signal(SIGINT, sigint_handler);
}

void run_handler_close(const Call &)
{
    signal(SIGINT, closing_handler);
}

void run_block_sigint(const Call &)
{
    block(SIGINT);
}

void run_block_usr1(const Call &)
{
    block(SIGUSR1);
}

void run_mask(const Call &)
{
    print_mask();
}

void run_write_at(const Call &call)
{
    const void *at = pointer(call.text(0));
    report("write", write(bus, at, static_cast<size_t>(call.number(1))));
}

void run_read_at(const Call &call)
{
    void *at = pointer(call.text(0));
    report("read", read(bus, at, static_cast<size_t>(call.number(1))));
}

void run_read_protected(const Call &call)
{
    read_protected(call.text(0));
}

void run_read_unmapped(const Call &call)
{
    const auto ms = static_cast<long>(call.number(0));
    read_unmapped(ms, static_cast<size_t>(call.number(1)));
}

void run_write_long(const Call &call)
{
    const std::vector<unsigned char> zeros(call.number(0), 0);
    report("write", write(bus, zeros.data(), zeros.size()));
}

void run_funcs_at(const Call &call)
{
    report("funcs", ioctl(bus, I2C_FUNCS, pointer(call.text(0))));
}

void run_rdwr_bad(const Call &call)
{
    bad_rdwr(call.text(0));
}

void run_smbus_bad(const Call &call)
{
    bad_smbus(call.text(0));
}

// tenbit V, retries V, timeout V: the adapter settings that i2c-dev takes as plain values.
void run_setting(const Call &call)
{
    const unsigned long request = call.name == "tenbit" ? I2C_TENBIT : call.name == "retries" ? I2C_RETRIES : I2C_TIMEOUT;
    setting(call.name.c_str(), request, call.number(0));
}

void run_dup(const Call &)
{
    copied("dup", dup(bus));
}

void run_dup2(const Call &call)
{
    const int target = call.integer(0);
    copied(call.name.c_str(), call.name == "dup2" ? dup2(bus, target) : dup3(bus, target, 0));
}

void run_dupfd(const Call &call)
{
    copied(call.name.c_str(), fcntl(bus, call.name == "dupfd" ? F_DUPFD : F_DUPFD_CLOEXEC, call.integer(0)));
}

void run_swap(const Call &)
{
    std::swap(bus, other);
}

void run_cloexec(const Call &)
{
    if (fcntl(bus, F_SETFD, FD_CLOEXEC) < 0) print_errno("cloexec");
}

void run_fioclex(const Call &)
{
    report("fioclex", ioctl(bus, FIOCLEX));
}

// An argument vector for execv and posix_spawn: pointers into words, ended by a null pointer.
std::vector<char *> argument_vector(std::vector<std::string> &words)
{
    std::vector<char *> vector;
    for (auto &word : words) vector.push_back(word.data());
    vector.push_back(nullptr);
    return vector;
}

// exec COMMAND...: this probe again, given the bus and the other descriptor, running the commands.
void run_exec(const Call &call)
{
    std::vector<std::string> rest{self_path, "use", std::to_string(bus), "use-other", std::to_string(other)};
    rest.insert(rest.end(), call.words.begin(), call.words.end());
    const std::vector<char *> new_argv = argument_vector(rest);
    execv(self_path, new_argv.data());
    print_errno("exec");
    std::exit(1);
}

void run_sigaction(const Call &call)
{
    const int signal_number = call.integer(0);
    const std::string &name = call.text(1);
    const int flags = flags_named(call.text(2));
    set_action(signal_number, name, flags, call.integer(3));
}

// signal SIG NAME, sysv-signal SIG NAME and sigset SIG NAME, each reporting the disposition it replaced.
void run_signal(const Call &call)
{
    const int signal_number = call.integer(0);
    const sighandler_t handler = handler_named(call.text(1));
    report_old(call.name.c_str(), call.name == "signal"        ? signal(signal_number, handler)
                                  : call.name == "sysv-signal" ? sysv_signal(signal_number, handler)
                                                               : old_sigset(signal_number, handler));
}

void run_siginterrupt(const Call &call)
{
    const int signal_number = call.integer(0);
    if (old_siginterrupt(signal_number, call.integer(1)) != 0) print_errno("siginterrupt");
}

void run_action_of(const Call &call)
{
    print_action(call.integer(0));
}

void run_raw_action(const Call &call)
{
    raw_action(call.integer(0), call.name == "save-raw");
}

void run_collect(const Call &call)
{
    struct sigaction action = {};
    action.sa_sigaction = collect_handler;
    action.sa_flags = SA_SIGINFO;
    sigaction(call.integer(0), &action, nullptr);
}

void run_collected(const Call &)
{
    std::string text = "collected";
    for (int k = 0; k < collected_count; ++k) text.append(" ").append(std::to_string(collected_values[k]));
    std::printf("%s\n", text.c_str());
}

void run_jump_write(const Call &call)
{
    signal(call.integer(0), jump_handler);
    if (sigsetjmp(jump_back, 1) == 0) {
        const unsigned char pointer_byte = 0x0e;
        report("write", write(bus, &pointer_byte, 1));
    } else {
        std::printf("jumped\n");
    }
}

void run_raise(const Call &call)
{
    raise(call.integer(0));
}

void run_thread_write(const Call &call)
{
    const auto ms = static_cast<long>(call.number(0));
    const int to_thread = call.integer(1);
    thread_write(ms, to_thread, call.integer(2));
}

// kill-in MS SIG and queue-in MS SIG VALUE.
void run_send_later(const Call &call)
{
    const auto ms = static_cast<long>(call.number(0));
    const int signal_number = call.integer(1);
    const bool queue = call.name == "queue-in";
    send_later(ms, signal_number, queue, queue ? call.integer(2) : 0);
}

void run_storm(const Call &call)
{
    storm(call.number(0));
}

// Starts words[0] with the file actions and waits for it.
void spawn_and_wait(std::vector<std::string> words, posix_spawn_file_actions_t &actions)
{
    const std::vector<char *> new_argv = argument_vector(words);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, new_argv[0], &actions, nullptr, new_argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) std::printf("spawn %s\n", strerrorname_np(spawned));
    else waitpid(child, nullptr, 0);
}

void run_spawn_close(const Call &)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, bus);
    spawn_and_wait({"/bin/true"}, actions);
}

// spawn-use FD COMMAND...: the rest of the command line runs in the child.
void run_spawn_use(const Call &call)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string &fd = call.text(0);
    posix_spawn_file_actions_adddup2(&actions, bus, std::stoi(fd));
    std::vector<std::string> words{self_path, "use", fd};
    words.insert(words.end(), call.words.begin() + 1, call.words.end());
    spawn_and_wait(std::move(words), actions);
}

void run_vfork_close(const Call &)
{
    const pid_t child = vfork();
    if (child == 0) {
        close(bus);
        _exit(0);
    }
    waitpid(child, nullptr, 0);
}

void run_fork_bind(const Call &call)
{
    const auto address = call.number(0);
    const pid_t child = fork();
    if (child == 0) _exit(ioctl(bus, I2C_SLAVE, address) == 0 ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    std::printf("child bind %s\n", WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok" : "failed");
}

void run_use(const Call &call)
{
    bus = call.integer(0);
}

void run_use_other(const Call &call)
{
    other = std::stoi(call.text(0));
}

void run_closefrom(const Call &)
{
    closefrom(bus);
    std::printf("closefrom ok\n");
}

void run_close_range_cloexec(const Call &)
{
    report("close-range", close_range(static_cast<unsigned>(bus), static_cast<unsigned>(bus), CLOSE_RANGE_CLOEXEC));
}

void run_rdwr_overlap(const Call &)
{
    rdwr_overlap();
}

void run_plain_at_bus(const Call &)
{
    plain_at_bus();
}

// Closed behind the board's back, and the number taken by a plain file.
void run_raw_replace(const Call &call)
{
    syscall(SYS_close, bus);
    const int fd = open(call.text(0).c_str(), O_RDWR | O_CREAT, 0600);
    std::printf(fd == bus ? "replaced ok\n" : "replaced elsewhere\n");
}

void run_put_at(const Call &call)
{
    const void *from = pointer(call.text(1));
    put_at(call.text(0).c_str(), from, call.number(2));
}

void run_put_keeps_errno(const Call &call)
{
    put_keeps_errno(call.text(0).c_str(), call.text(1));
}

// put PATH TEXT (write) and fput PATH TEXT (stdio).
void run_put(const Call &call)
{
    put(call.text(0).c_str(), call.text(1), call.name == "fput");
}

void run_get(const Call &call)
{
    get(call.text(0).c_str());
}

// What follows a command's fixed arguments: nothing; the I2C_RDWR messages (words such as w:68:0e or
// r:68:2); or the whole rest of the command line, which the command hands on to another program.
enum class Then { nothing, messages, rest };

struct Command {
    const char *name;
    size_t arguments;
    void (*run)(const Call &);
    Then then = Then::nothing;
};

const Command commands[] = {
    {"open", 1, run_open},
    {"open64", 1, run_open},
    {"openat", 1, run_open},
    {"openat64", 1, run_open},
    {"fopen", 1, run_open},
    {"fopen64", 1, run_open},
    {"open-mode", 2, run_open_mode},
    {"open-cloexec", 1, run_open_cloexec},
    {"chdir", 1, run_chdir},
    {"bind", 1, run_bind},
    {"force", 1, run_bind},
    {"write", 1, run_write},
    {"read", 1, run_read},
    {"read-fd", 1, run_read_fd},
    {"close", 0, run_close},
    {"funcs", 0, run_funcs},
    {"pec", 1, run_pec},
    {"quick-write", 0, run_quick},
    {"quick-read", 0, run_quick},
    {"byte-read", 0, run_byte_read},
    {"byte-data-read", 1, run_byte_data_read},
    {"word-read", 1, run_word_read},
    {"word-write", 2, run_word_write},
    {"proc-call", 2, run_word_write},
    {"block-read", 1, run_block_read},
    {"block-write", 2, run_block_write},
    {"i2c-block-read", 2, run_i2c_block_read},
    {"smbus-size", 1, run_smbus_size},
    {"rdwr", 0, run_rdwr, Then::messages},
    {"rdwr-overlap", 0, run_rdwr_overlap},
    {"fds", 0, run_fds},
    {"fill-fds", 0, run_fill_fds},
    {"free-fds", 0, run_free_fds},
    {"fsize", 1, run_fsize},
    {"usleep", 1, run_usleep},
    {"nanosleep", 1, run_nanosleep},
    {"clock-nanosleep", 1, run_clock_nanosleep},
    {"clock-nanosleep-abs", 1, run_clock_nanosleep_abs},
    {"sleep", 1, run_sleep},
    {"handler", 0, run_handler},
    {"handler-close", 0, run_handler_close},
    {"block-sigint", 0, run_block_sigint},
    {"block-usr1", 0, run_block_usr1},
    {"mask", 0, run_mask},
    {"write-at", 2, run_write_at},
    {"read-at", 2, run_read_at},
    {"read-protected", 1, run_read_protected},
    {"read-unmapped", 2, run_read_unmapped},
    {"write-long", 1, run_write_long},
    {"funcs-at", 1, run_funcs_at},
    {"rdwr-bad", 1, run_rdwr_bad},
    {"smbus-bad", 1, run_smbus_bad},
    {"tenbit", 1, run_setting},
    {"retries", 1, run_setting},
    {"timeout", 1, run_setting},
    {"dup", 0, run_dup},
    {"dup2", 1, run_dup2},
    {"dup3", 1, run_dup2},
    {"dupfd", 1, run_dupfd},
    {"dupfd-cloexec", 1, run_dupfd},
    {"swap", 0, run_swap},
    {"cloexec", 0, run_cloexec},
    {"fioclex", 0, run_fioclex},
    {"exec", 0, run_exec, Then::rest},
    {"sigaction", 4, run_sigaction},
    {"signal", 2, run_signal},
    {"sysv-signal", 2, run_signal},
    {"sigset", 2, run_signal},
    {"siginterrupt", 2, run_siginterrupt},
    {"action-of", 1, run_action_of},
    {"save-raw", 1, run_raw_action},
    {"restore-raw", 1, run_raw_action},
    {"collect", 1, run_collect},
    {"collected", 0, run_collected},
    {"jump-write", 1, run_jump_write},
    {"raise", 1, run_raise},
    {"thread-write", 3, run_thread_write},
    {"kill-in", 2, run_send_later},
    {"queue-in", 3, run_send_later},
    {"storm", 1, run_storm},
    {"spawn-close", 0, run_spawn_close},
    {"spawn-use", 1, run_spawn_use, Then::rest},
    {"vfork-close", 0, run_vfork_close},
    {"fork-bind", 1, run_fork_bind},
    {"use", 1, run_use},
    {"use-other", 1, run_use_other},
    {"closefrom", 0, run_closefrom},
    {"close-range-cloexec", 0, run_close_range_cloexec},
    {"plain-at-bus", 0, run_plain_at_bus},
    {"raw-replace", 1, run_raw_replace},
    {"put", 2, run_put},
    {"fput", 2, run_put},
    {"put-at", 3, run_put_at},
    {"put-keeps-errno", 2, run_put_keeps_errno},
    {"get", 1, run_get},
};

const Command *command_named(const std::string &name)
{
    for (const auto &command : commands) {
        if (name == command.name) return &command;
    }
    return nullptr;
}

bool is_message(const std::string &word)
{
    return word.size() > 2 && word[1] == ':';
}

// How many words from `from` on belong to the command: its fixed arguments and what follows them.
size_t words_of(const Command &command, const std::vector<std::string> &args, size_t from)
{
    const size_t left = args.size() - from;
    if (command.then == Then::rest) return left;
    size_t count = std::min(command.arguments, left);
    if (command.then == Then::messages) {
        while (from + count < args.size() && is_message(args[from + count])) ++count;
    }
    return count;
}

}  // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    self_path = argv[0];
    const std::vector<std::string> args(argv + 1, argv + argc);
    size_t at = 0;
    while (at < args.size()) {
        const Command *command = command_named(args[at]);
        if (command == nullptr) {
            std::fprintf(stderr, "board_probe: unknown command %s\n", args[at].c_str());
            return 2;
        }
        const size_t count = words_of(*command, args, at + 1);
        if (count < command->arguments) {
            std::fprintf(stderr, "board_probe: %s takes %zu argument%s\n", command->name, command->arguments,
                         command->arguments == 1 ? "" : "s");
            return 2;
        }
        const auto first = args.begin() + static_cast<long>(at) + 1;
        command->run(Call{args[at], {first, first + static_cast<long>(count)}});
        at += 1 + count;
    }
    return 0;
}
