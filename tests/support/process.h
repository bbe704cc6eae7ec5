// Test support: run a real program with arguments, environment, standard input and a deadline, and get
// back its exit status, standard output and standard error as bytes; optionally interrupt it with
// SIGINT after a delay or once its output shows a given text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct RunOptions {
    std::vector<std::string> env;                    // extra NAME=VALUE entries, added to the test's own
    std::string input;                               // fed to standard input, which then sees end of file
    std::chrono::milliseconds deadline{30000};       // SIGKILL after this; the result says timed_out
    std::optional<std::chrono::milliseconds> sigint_after;  // SIGINT this long after the start
    std::optional<std::string> sigint_on_output;     // SIGINT once standard output holds this text...
    int sigint_on_output_count = 1;                  // ...this many times,
    std::chrono::milliseconds sigint_delay{0};       // ...and this long after that
    std::vector<int> closed_descriptors;             // closed in the child before it starts (0, 1, 2)
    bool stdout_reader_gone = false;                 // standard output a pipe whose reader has closed it
    bool ignore_sigpipe = false;                     // the child starts with SIGPIPE ignored
};

struct RunResult {
    int status = -1;         // exit status, or -1 when a signal ended the process
    int signal = 0;          // the signal that ended it, or 0
    bool timed_out = false;  // killed at the deadline
    bool sigint_sent = false;
    std::string out;
    std::string err;
};

// The child starts with the three standard streams (pipes to the test) and no other descriptor.
RunResult run(const std::vector<std::string> &argv, const RunOptions &options = {});

// True in a cross build whose programs run here under the emulator (qemu-user). The host's own programs
// (cat, valgrind, the i2c-tools) cannot then load the target's preload library, and the emulator
// answers ioctl requests that it does not know, the i2c-dev ones among them, with ENOSYS before it
// looks at the descriptor.
bool target_is_emulated();

// True in the AddressSanitizer build (preset asan). Valgrind cannot run its programs: the sanitizer's
// runtime maps its shadow memory and allocates on its own, so heap counts and valgrind checks do not
// apply there; the sanitizer checks the same faults itself.
constexpr bool address_sanitizer_build()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

// valgrind, which the heap and descriptor checks run the programs under.
inline const std::string valgrind_path = "/usr/bin/valgrind";

// Why valgrind cannot check this build's programs on this machine, or "" when it can: the tests that
// need it skip with this reason.
std::string valgrind_unavailable();

// Paths into the build tree.
std::string bin_path(const std::string &name);  // build/bin/NAME
// Whether process pid runs the program build/bin/PROGRAM itself (a launcher has exec'd it) and sleeps;
// under an emulator, whose process the program's is, only the sleep can be seen.
bool program_sleeps(pid_t pid, const std::string &program);
// For a forked child before its exec: an empty signal mask, SIGINT at its default action and SIGPIPE
// at its default (or ignored), as a shell starts a program.
void signals_as_from_a_shell(bool ignore_sigpipe = false);

// {boardsim, options..., "--", program...}; program[0] may be a name in build/bin or a path.
std::vector<std::string> boardsim(const std::vector<std::string> &options, const std::vector<std::string> &program);

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &contents);
std::vector<std::string> split_lines(const std::string &text);  // on '\n', which is dropped
// The events of a bus trace file: each line with its leading time stamp and space removed.
std::vector<std::string> trace_events(const std::string &path);
// Occurrences of needle in haystack.
int count(const std::string &haystack, const std::string &needle);

}  // namespace testsupport
