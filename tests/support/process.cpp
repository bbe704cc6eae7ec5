// Runs a child process with pipes on all three standard streams and a poll loop that collects its
// output, feeds its input and sends SIGINT or SIGKILL when asked.
#include "process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Starts programs for the tests and hands back what they printed and how they ended. run() forks
// and execs a command line, such as one built by boardsim(), polls the pipes until both output
// streams are finished, and only then reaps the child. The argument and environment arrays are
// built before the fork, so the child just sets up descriptors and signals and execs. The other
// helpers provide scratch directories and read files back, among them the bus trace that
// trace_events() reduces to comparable events.
extern char **environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

void make_pipe(int fds[2])
{
    // Close-on-exec keeps the original pipe ends out of the program. If it inherited the write end
    // of its own standard input, it would never see end of file there.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
}

// The result points into the given strings, so they must outlive it and stay unmodified until the
// exec. The closing null is what execve takes as the end of the array.
std::vector<char *> c_strings(std::vector<std::string> &strings)
{
    std::vector<char *> out;
    for (auto &s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// In a cross build the test binaries run under an emulator (qemu-user), and so must the target's
// programs that they start. The kernel runs those itself only through a binfmt_misc handler, whose qemu
// knows the cross root only from QEMU_LD_PREFIX and whose own loader, if it has one, complains about
// the guest's LD_PRELOAD; so a binary of the test's own machine goes to the emulator directly. The
// emulator command comes from the build, its words separated by spaces; empty in a native build.
#ifdef TESTSUPPORT_EMULATOR
constexpr const char *target_emulator = TESTSUPPORT_EMULATOR;
#else
constexpr const char *target_emulator = "";
#endif

constexpr const char preload_variable[] = "LD_PRELOAD=";

// The emulator command for argv and env, or nothing when there is no emulator. LD_PRELOAD names
// target libraries, so it goes to the emulated program (qemu's -E) and not to the emulator itself,
// whose own loader would complain about a library of the wrong class.
std::vector<std::string> emulated_command(const std::vector<std::string> &argv, std::vector<std::string> &env)
{
    // With the emulator "emu -L /root", argv {p, q} and LD_PRELOAD=a.so in env, this gives emu -L
    // /root -E LD_PRELOAD=a.so p q, and env loses the variable.
    std::vector<std::string> command;
    std::istringstream words(target_emulator);
    for (std::string word; words >> word;) {
        command.push_back(word);
    }
    if (command.empty()) {
        return command;
    }
    for (auto e = env.begin(); e != env.end();) {
        if (e->rfind(preload_variable, 0) == 0) {
            command.push_back("-E");
            command.push_back(*e);
            e = env.erase(e);
        } else {
            ++e;
        }
    }
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

// True for an ELF file of the machine that this test binary was built for (under qemu-user
// /proc/self/exe is the emulated program itself): class, byte order and e_machine.
bool is_own_machine_binary(const std::string &path)
{
    constexpr std::size_t identification_end = EI_DATA + 1, machine_offset = offsetof(Elf32_Ehdr, e_machine),
                          machine_size = sizeof(Elf32_Half);
    auto prefix = [](const std::string &file) {
        std::string bytes(machine_offset + machine_size, '\0');
        std::ifstream in(file, std::ios::binary);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return in && bytes.compare(0, SELFMAG, ELFMAG) == 0 ? bytes : std::string();
    };
    const std::string own = prefix("/proc/self/exe"), theirs = prefix(path);
    return !own.empty() && !theirs.empty() && own.compare(0, identification_end, theirs, 0, identification_end) == 0 &&
           own.compare(machine_offset, machine_size, theirs, machine_offset, machine_size) == 0;
}

std::vector<std::string> child_environment(const std::vector<std::string> &extra)
{
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    for (const auto &entry : extra) {
        // The name keeps its '=', so an entry A=1 replaces an inherited A=0 but leaves AB=0 alone.
        // Entries must have the form NAME=value.
        const auto name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env, [&](const std::string &e) { return e.rfind(name, 0) == 0; });
        env.push_back(entry);
    }
    return env;
}

}  // namespace

RunResult run(const std::vector<std::string> &argv_in, const RunOptions &options)
{
    std::vector<std::string> argv = argv_in;
    std::vector<std::string> env = child_environment(options.env);
    std::vector<char *> c_argv = c_strings(argv);
    std::vector<char *> c_env = c_strings(env);
    std::vector<std::string> emulated_env = env;
    std::vector<std::string> emulated_argv = emulated_command(argv, emulated_env);
    std::vector<char *> c_emulated_argv = c_strings(emulated_argv);
    std::vector<char *> c_emulated_env = c_strings(emulated_env);

    int in[2], out[2], err[2];
    make_pipe(in);
    make_pipe(out);
    make_pipe(err);

    if (options.stdout_reader_gone) {
        // Closed before the child exists, so its very first write already finds no reader.
        close(out[0]);
    }
    const bool straight_to_emulator = !emulated_argv.empty() && is_own_machine_binary(argv[0]) &&
                                      access(argv[0].c_str(), X_OK) == 0;
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        signals_as_from_a_shell(options.ignore_sigpipe);
        // Only the three standard streams reach the child: whatever the test process itself was
        // handed (ctest's log, a terminal's or a CI runner's descriptors) would otherwise look like
        // descriptors that the program under test opened.
        close_range(STDERR_FILENO + 1, ~0U, 0);
        for (const int fd : options.closed_descriptors) {
            close(fd);
        }
        if (!straight_to_emulator) {
            execve(c_argv[0], c_argv.data(), c_env.data());
        }
        if (straight_to_emulator || (errno == ENOEXEC && !emulated_argv.empty())) {
            execve(c_emulated_argv[0], c_emulated_argv.data(), c_emulated_env.data());
        }
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);

    RunResult result;
    const auto start = Clock::now();
    std::optional<Clock::time_point> sigint_time;
    if (options.sigint_after) {
        sigint_time = start + *options.sigint_after;
    }
    size_t input_sent = 0;
    int input_fd = in[1];
    if (options.input.empty()) {
        close(input_fd);
        input_fd = -1;
    } else {
        fcntl(input_fd, F_SETFL, O_NONBLOCK);
    }

    bool out_open = !options.stdout_reader_gone, err_open = true;
    while (out_open || err_open) {
        const auto now = Clock::now();
        if (!result.timed_out && now - start >= options.deadline) {
            kill(pid, SIGKILL);
            result.timed_out = true;
        }
        if (!result.sigint_sent && sigint_time && now >= *sigint_time) {
            kill(pid, SIGINT);
            result.sigint_sent = true;
        }
        std::vector<pollfd> fds;
        if (out_open) fds.push_back({out[0], POLLIN, 0});
        if (err_open) fds.push_back({err[0], POLLIN, 0});
        if (input_fd >= 0) fds.push_back({input_fd, POLLOUT, 0});

        int timeout_ms = 50;
        if (!result.sigint_sent && sigint_time) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*sigint_time - now).count();
            timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, timeout_ms));
        }
        if (poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        for (const auto &p : fds) {
            if (p.revents == 0) continue;
            if (p.fd == input_fd) {
                const ssize_t n = write(input_fd, options.input.data() + input_sent, options.input.size() - input_sent);
                if (n > 0) input_sent += static_cast<size_t>(n);
                if (n < 0 || input_sent == options.input.size()) {
                    close(input_fd);
                    input_fd = -1;
                }
                continue;
            }
            char buf[4096];
            const ssize_t n = read(p.fd, buf, sizeof buf);
            std::string &sink = p.fd == out[0] ? result.out : result.err;
            if (n > 0) {
                sink.append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                (p.fd == out[0] ? out_open : err_open) = false;
            }
        }
        if (!result.sigint_sent && !sigint_time && options.sigint_on_output &&
            count(result.out, *options.sigint_on_output) >= options.sigint_on_output_count) {
            sigint_time = Clock::now() + options.sigint_delay;
        }
    }
    if (input_fd >= 0) close(input_fd);
    if (!options.stdout_reader_gone) close(out[0]);
    close(err[0]);

    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.signal = WTERMSIG(wstatus);
    }
    return result;
}

bool target_is_emulated()
{
    return target_emulator[0] != '\0';
}

// An empty result means that valgrind can be used; otherwise the text gives the reason why not.
std::string valgrind_unavailable()
{
    if (address_sanitizer_build()) {
        return "valgrind cannot run AddressSanitizer programs; the sanitizer checks them instead";
    }
    if (target_is_emulated()) {
        return "valgrind cannot run the emulated target's programs";
    }
    if (access(valgrind_path.c_str(), X_OK) != 0) {
        return "valgrind is not installed (scripts/deps installs it)";
    }
    return "";
}

std::string bin_path(const std::string &name)
{
    return std::string(TESTSUPPORT_BINARY_DIR) + "/bin/" + name;
}

std::vector<std::string> boardsim(const std::vector<std::string> &options, const std::vector<std::string> &program)
{
    std::vector<std::string> argv{bin_path("boardsim")};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("--");
    // Only the first word is looked up among the built programs, and only if it has no slash;
    // arguments pass through unchanged.
    for (size_t i = 0; i < program.size(); ++i) {
        const bool local = i == 0 && program[i].find('/') == std::string::npos &&
                           std::filesystem::exists(bin_path(program[i]));
        argv.push_back(local ? bin_path(program[i]) : program[i]);
    }
    return argv;
}

TempDir::TempDir()
{
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "boardtest.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    }
    path_ = pattern;
}

TempDir::~TempDir()
{
    // The error-code overload reports a failed removal without throwing, which in a destructor
    // would terminate the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as an empty string. Tests rely on this when no bus was opened
// and they expect an empty trace.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &contents)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// A final newline adds no empty line, but empty lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> trace_events(const std::string &path)
{
    std::vector<std::string> events;
    for (const auto &line : split_lines(read_file(path))) {
        // Drops the first word, so "0.5 close" becomes "close" and traces differing only there
        // compare equal.
        const auto space = line.find(' ');
        events.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return events;
}

int count(const std::string &haystack, const std::string &needle)
{
    // An empty needle would match at the same place forever. Matches do not overlap: "aa" counts
    // once in "aaa".
    if (needle.empty()) return 0;
    int n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) {
        ++n;
    }
    return n;
}

// Whether the process runs the program itself (the launcher has exec'd it) and sleeps. Under an
// emulator the process's executable is the emulator, so only the sleep can be seen.
bool program_sleeps(pid_t pid, const std::string &program)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code failed;
    const auto exe = std::filesystem::read_symlink(proc + "/exe", failed);
    if (!target_is_emulated() &&
        (failed || exe != std::filesystem::canonical(bin_path(program), failed))) {
        return false;
    }
    const std::string stat = testsupport::read_file(proc + "/stat");
    const auto after_name = stat.rfind(") ");
    return after_name != std::string::npos && stat.compare(after_name + 2, 1, "S") == 0;
}

void signals_as_from_a_shell(bool ignore_sigpipe)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_DFL);
    signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
}

}  // namespace testsupport
