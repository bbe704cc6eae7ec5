// Exec through the target emulator (qemu-arm -L <armhf root>) when the kernel cannot run a binary.
//
// Under qemu-user the launcher is itself emulated, but its execve goes to the real kernel, which on an
// x86 machine without binfmt_misc fails on an ARM binary with ENOEXEC (and execvp would then hand the
// binary to /bin/sh as a script). So in a cross build this execs the program itself and, on ENOEXEC,
// starts the emulator with it. LD_PRELOAD must reach the emulated program's loader (qemu's -E), not the
// emulator's own, which would reject a library of the wrong class.
//
// A machine with qemu's binfmt_misc handler registered (qemu-user-static, qemu-user-binfmt) runs an
// ARM binary through the kernel after all, but under the handler's qemu: it knows the cross root only
// from QEMU_LD_PREFIX, and a dynamic qemu's own loader complains on standard error about the guest's
// LD_PRELOAD. So a binary of the launcher's own machine goes to the build's emulator straight away,
// and the kernel's answer decides only for everything else.
#include "launcher/emulated_exec.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

#ifdef BOARDSIM_TARGET_EMULATOR
constexpr const char target_emulator[] = BOARDSIM_TARGET_EMULATOR;  // words separated by spaces
#else
constexpr const char target_emulator[] = "";
#endif

constexpr const char preload_prefix[] = "LD_PRELOAD=";
constexpr const char set_guest_variable[] = "-E";

bool is_preload(const char *entry)
{
    return std::strncmp(entry, preload_prefix, sizeof preload_prefix - 1) == 0;
}

// Runs path under the emulator; returns only if that fails.
void exec_under_emulator(const char *path, char *const argv[], char *const envp[])
{
    std::string words = target_emulator;
    std::vector<char *> emulated_argv;
    char *save = nullptr;
    for (char *word = strtok_r(words.data(), " ", &save); word != nullptr; word = strtok_r(nullptr, " ", &save)) {
        emulated_argv.push_back(word);
    }
    std::vector<char *> emulated_envp;
    for (char *const *entry = envp; *entry != nullptr; ++entry) {
        if (is_preload(*entry)) {
            emulated_argv.push_back(const_cast<char *>(set_guest_variable));
            emulated_argv.push_back(*entry);
        } else {
            emulated_envp.push_back(*entry);
        }
    }
    emulated_envp.push_back(nullptr);
    emulated_argv.push_back(const_cast<char *>(path));
    for (char *const *arg = argv + 1; *arg != nullptr; ++arg) {
        emulated_argv.push_back(*arg);
    }
    emulated_argv.push_back(nullptr);
    execve(emulated_argv[0], emulated_argv.data(), emulated_envp.data());
}

// The ELF header's fields that tell a machine: identification up to the byte order, and e_machine
// (at the same place in 32- and 64-bit headers).
constexpr std::size_t elf_identification_end = EI_DATA + 1;
constexpr std::size_t elf_machine_offset = offsetof(Elf32_Ehdr, e_machine);
constexpr std::size_t elf_machine_size = sizeof(Elf32_Half);
constexpr std::size_t elf_header_prefix = elf_machine_offset + elf_machine_size;

bool read_elf_prefix(const char *path, unsigned char (&prefix)[elf_header_prefix])
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool whole = read(fd, prefix, sizeof prefix) == static_cast<ssize_t>(sizeof prefix);
    close(fd);
    return whole && std::memcmp(prefix, ELFMAG, SELFMAG) == 0;
}

// True for an ELF binary of the machine this launcher was built for (under qemu-user /proc/self/exe
// is the emulated launcher itself).
bool is_launchers_machine(const char *path)
{
    unsigned char own[elf_header_prefix];
    unsigned char theirs[elf_header_prefix];
    return read_elf_prefix("/proc/self/exe", own) && read_elf_prefix(path, theirs) &&
           std::memcmp(own, theirs, elf_identification_end) == 0 &&
           std::memcmp(own + elf_machine_offset, theirs + elf_machine_offset, elf_machine_size) == 0;
}

}  // namespace

void emulated_exec(const char *path, char *const argv[], char *const envp[])
{
    if (target_emulator[0] == '\0') {
        return;
    }
    // The kernel answers for other machines' programs and for files it would refuse anyway.
    if (!is_launchers_machine(path) || access(path, X_OK) != 0) {
        execve(path, argv, envp);
        if (errno != ENOEXEC) {
            return;
        }
    }
    exec_under_emulator(path, argv, envp);
    // Too large for the kernel stays the reason; anything else is the binary's own ENOEXEC.
    if (errno != E2BIG) {
        errno = ENOEXEC;
    }
}

bool emulated_exec_runs_host_programs(void)
{
    const std::string words = target_emulator;
    const std::string emulator = words.substr(0, words.find(' '));
    return !emulator.empty() && access(emulator.c_str(), X_OK) == 0;
}
