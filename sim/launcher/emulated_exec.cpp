// Exec through the target emulator (qemu-arm -L <armhf root>) when the kernel cannot run a binary.
//
// Under qemu-user the launcher is itself emulated, but its execve goes to the real kernel, which on an
// x86 machine without binfmt_misc fails on an ARM binary with ENOEXEC (and execvp would then hand the
// binary to /bin/sh as a script). So in a cross build this execs each PATH candidate itself and, on
// ENOEXEC, starts the emulator with the program. LD_PRELOAD must reach the emulated program's loader
// (qemu's -E), not the emulator's own, which would reject a library of the wrong class.
#include "launcher/emulated_exec.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

#ifdef BOARDSIM_TARGET_EMULATOR
constexpr const char target_emulator[] = BOARDSIM_TARGET_EMULATOR;  // words separated by spaces
#else
constexpr const char target_emulator[] = "";
#endif

constexpr const char preload_prefix[] = "LD_PRELOAD=";
constexpr const char set_guest_variable[] = "-E";
constexpr const char default_search_path[] = "/usr/local/bin:/usr/bin:/bin";
constexpr int max_emulator_words = 16;
constexpr int max_guest_variables = 4;  // LD_PRELOAD entries moved to -E options
constexpr int max_leading_words = max_emulator_words + 2 * max_guest_variables;
constexpr int max_arguments = 1024;
constexpr int max_environment = 4096;

// Static storage: the launcher uses no heap.
char emulator_words[sizeof target_emulator];
char *emulated_argv[max_leading_words + max_arguments + 1];
char *emulated_envp[max_environment + 1];

bool is_preload(const char *entry)
{
    return std::strncmp(entry, preload_prefix, sizeof preload_prefix - 1) == 0;
}

// Runs PATH_NAME under the emulator; returns only if that fails.
void exec_under_emulator(const char *path_name, char *const argv[], char *const envp[])
{
    std::memcpy(emulator_words, target_emulator, sizeof target_emulator);
    int argc = 0;
    char *save = nullptr;
    for (char *word = strtok_r(emulator_words, " ", &save); word != nullptr && argc < max_emulator_words;
         word = strtok_r(nullptr, " ", &save)) {
        emulated_argv[argc++] = word;
    }
    int envc = 0;
    for (char *const *entry = envp; *entry != nullptr && envc < max_environment; ++entry) {
        if (is_preload(*entry) && argc < max_leading_words) {
            emulated_argv[argc++] = const_cast<char *>(set_guest_variable);
            emulated_argv[argc++] = *entry;
        } else if (!is_preload(*entry)) {
            emulated_envp[envc++] = *entry;
        }
    }
    emulated_envp[envc] = nullptr;
    emulated_argv[argc++] = const_cast<char *>(path_name);
    for (char *const *arg = argv + 1; *arg != nullptr; ++arg) {
        if (argc >= max_leading_words + max_arguments) {
            errno = E2BIG;
            return;
        }
        emulated_argv[argc++] = *arg;
    }
    emulated_argv[argc] = nullptr;
    execve(emulated_argv[0], emulated_argv, emulated_envp);
}

// One candidate: exec it; on ENOEXEC try the emulator. Returns when neither started.
void try_exec(const char *path_name, char *const argv[], char *const envp[])
{
    execve(path_name, argv, envp);
    if (errno == ENOEXEC) {
        exec_under_emulator(path_name, argv, envp);
        errno = ENOEXEC;
    }
}

}  // namespace

void emulated_exec(const char *file, char *const argv[], char *const envp[])
{
    if (target_emulator[0] == '\0' || file[0] == '\0') {
        return;
    }
    if (std::strchr(file, '/') != nullptr) {
        try_exec(file, argv, envp);
        return;
    }
    const char *search_path = std::getenv("PATH");
    if (search_path == nullptr) {
        search_path = default_search_path;
    }
    char candidate[PATH_MAX];
    for (const char *dir = search_path;; ++dir) {
        const char *end = std::strchr(dir, ':');
        const int length = end != nullptr ? static_cast<int>(end - dir) : static_cast<int>(std::strlen(dir));
        // An empty PATH element means the current directory, as for execvp.
        const int written = length == 0 ? std::snprintf(candidate, sizeof candidate, "%s", file)
                                        : std::snprintf(candidate, sizeof candidate, "%.*s/%s", length, dir, file);
        if (written > 0 && written < static_cast<int>(sizeof candidate)) {
            try_exec(candidate, argv, envp);
        }
        if (end == nullptr) {
            return;
        }
        dir = end;
    }
}
