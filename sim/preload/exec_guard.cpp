// What an exec from inside the board hands on, and what it may start.
#include "preload/exec_guard.h"

#include "board/board_env.h"
#include "board/real_libc.h"
#include "preload/bus_path.h"
#include "preload/host_stat.h"
#include "program/program_check.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char preload_prefix[] = "LD_PRELOAD=";
constexpr std::size_t preload_prefix_length = sizeof preload_prefix - 1;
// The kernel passes an environment string of at most 32 pages whole (MAX_ARG_STRLEN); the settings of
// one board fit in a few of them.
constexpr std::size_t preload_room = 32 * 4096;
constexpr std::size_t settings_room = 64 * 4096;
constexpr int most_settings = 32;
// Valgrind's launcher (a dynamic program, on the board like any other) starts its tool, a static
// program that loads the program itself and hands LD_PRELOAD on to it. That start is let through by
// what the files are, never by a variable that any environment may carry: the starting process is a
// program named valgrind and the tool lies in a directory named valgrind, all three owned by root and
// writable by nobody else, as the valgrind package installs them.
constexpr char valgrind_name[] = "valgrind";
constexpr char valgrind_binary_suffix[] = ".bin";  // Debian's valgrind is a script that runs valgrind.bin
constexpr mode_t written_by_others = S_IWGRP | S_IWOTH;
constexpr char setting_separator = '=';
#ifdef BOARDSIM_TARGET_EMULATOR
// A cross build tested under its emulator runs the host's own tools from inside the board on purpose.
constexpr bool foreign_programs_allowed = true;
#else
constexpr bool foreign_programs_allowed = false;
#endif

// As the process started: the library's own path as the loader named it, the LD_PRELOAD entry and the
// BOARDSIM_* entries (copied, since a program may rewrite its environment strings in place).
char library_path[PATH_MAX];
char saved_preload[preload_room];
char settings_area[settings_room];
char *settings[most_settings];
int settings_count;

bool starts_with(const char *text, const char *prefix, std::size_t length)
{
    return std::strncmp(text, prefix, length) == 0;
}

bool is_setting(const char *entry)
{
    return starts_with(entry, BOARDSIM_ENV_PREFIX, sizeof BOARDSIM_ENV_PREFIX - 1);
}

// The settings' name part, "BOARDSIM_STATE=" for one.
bool names(const char *entry, const char *variable)
{
    const std::size_t length = std::strlen(variable);
    return starts_with(entry, variable, length) && entry[length] == setting_separator;
}

bool copy_into(char *room, std::size_t size, const char *text)
{
    const std::size_t length = std::strlen(text);
    if (length >= size) {
        return false;
    }
    std::memcpy(room, text, length + 1);
    return true;
}

// Whether the LD_PRELOAD value (up to its end) names the board's library as one of its entries.
bool lists_library(const char *value)
{
    const std::size_t library_length = std::strlen(library_path);
    for (const char *entry = value; *entry != '\0';) {
        const std::size_t length = std::strcspn(entry, PRELOAD_SEPARATORS);
        if (length == library_length && std::strncmp(entry, library_path, length) == 0) {
            return true;
        }
        entry += length;
        if (*entry != '\0') {
            ++entry;
        }
    }
    return false;
}

// The LD_PRELOAD entry that counts (the last one, as for the launcher), or nullptr.
const char *preload_entry(char *const envp[])
{
    const char *found = nullptr;
    for (char *const *entry = envp; *entry != nullptr; ++entry) {
        if (starts_with(*entry, preload_prefix, preload_prefix_length)) {
            found = *entry;
        }
    }
    return found;
}

// Whether path (of the given length, no terminator needed) is root's and written by root alone.
bool installed_by_root(const char *path, std::size_t length)
{
    char copy[PATH_MAX];
    if (length >= sizeof copy) {
        return false;
    }
    std::memcpy(copy, path, length);
    copy[length] = '\0';
    struct statx found = {};
    return host_statx(AT_FDCWD, copy, 0, STATX_UID | STATX_MODE, &found) == 0 && found.stx_uid == 0 &&
           (found.stx_mode & written_by_others) == 0;
}

// Whether the last component of the path's first length bytes is valgrind's name (or, with_binary,
// also that name with Debian's suffix).
bool last_named_valgrind(const char *path, std::size_t length, bool with_binary)
{
    const std::size_t suffix_length = sizeof valgrind_binary_suffix - 1;
    if (with_binary && length > suffix_length && std::strncmp(path + length - suffix_length, valgrind_binary_suffix, suffix_length) == 0) {
        length -= suffix_length;
    }
    const std::size_t name_length = sizeof valgrind_name - 1;
    return length > name_length && path[length - name_length - 1] == '/' &&
           std::strncmp(path + length - name_length, valgrind_name, name_length) == 0;
}

// Whether this process is valgrind's launcher starting its tool at path (see valgrind_name).
bool valgrind_starts_its_tool(const char *path)
{
    char self[PATH_MAX];
    const ssize_t self_length = readlink("/proc/self/exe", self, sizeof self - 1);
    const char *slash = std::strrchr(path, '/');
    if (self_length <= 0 || slash == nullptr) {
        return false;
    }
    const auto self_size = static_cast<std::size_t>(self_length);
    const auto directory_length = static_cast<std::size_t>(slash - path);
    return last_named_valgrind(self, self_size, true) && installed_by_root(self, self_size) &&
           last_named_valgrind(path, directory_length, false) && installed_by_root(path, directory_length) &&
           installed_by_root(path, std::strlen(path));
}

bool has_board_settings(char *const envp[])
{
    for (char *const *entry = envp; *entry != nullptr; ++entry) {
        if (names(*entry, BOARDSIM_ENV_STATE)) {
            return true;
        }
    }
    return false;
}

std::size_t page_rounded(std::size_t size)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

// What an exec's environment keeps of the board: the library in its LD_PRELOAD, the settings.
struct BoardKept {
    const char *program_preload;  // the LD_PRELOAD entry that counts, nullptr for none or an empty one
    bool library;                 // that entry lists the library (or the library's path is unknown)
    bool settings;
};

BoardKept what_envp_keeps(char *const envp[])
{
    BoardKept kept{preload_entry(envp), false, false};
    // An empty LD_PRELOAD preloads nothing, as if there were none.
    if (kept.program_preload != nullptr && kept.program_preload[preload_prefix_length] == '\0') {
        kept.program_preload = nullptr;
    }
    kept.library = library_path[0] == '\0' ||
                   (kept.program_preload != nullptr && lists_library(kept.program_preload + preload_prefix_length));
    kept.settings = settings_count == 0 || has_board_settings(envp);
    return kept;
}

std::size_t entry_count(char *const envp[])
{
    std::size_t count = 0;
    while (envp[count] != nullptr) {
        ++count;
    }
    return count;
}

// A copy's mapping: the entry pointers, then room to write an LD_PRELOAD entry of the program's list
// with the library added.
struct CopyLayout {
    std::size_t pointers_size;
    std::size_t preload_size;
    std::size_t size;
};

CopyLayout copy_layout(std::size_t count, const char *program_preload)
{
    const std::size_t old_value_length = program_preload == nullptr ? 0 : std::strlen(program_preload + preload_prefix_length);
    CopyLayout layout{};
    // The value, a separator, the library and the terminator.
    layout.preload_size = preload_prefix_length + old_value_length + 1 + std::strlen(library_path) + 1;
    // Every entry, the settings, LD_PRELOAD and the closing null.
    layout.pointers_size = (count + static_cast<std::size_t>(settings_count) + 2) * sizeof(char *);
    layout.size = page_rounded(layout.pointers_size + layout.preload_size);
    return layout;
}

// The entries of envp that stay: all but those of what is put back (every LD_PRELOAD entry, the
// settings); their number.
std::size_t copy_kept_entries(char *const envp[], const BoardKept &kept, char **entries)
{
    std::size_t used = 0;
    for (char *const *entry = envp; *entry != nullptr; ++entry) {
        const bool replaced_preload = !kept.library && starts_with(*entry, preload_prefix, preload_prefix_length);
        const bool replaced_setting = !kept.settings && is_setting(*entry);
        if (!replaced_preload && !replaced_setting) {
            entries[used++] = *entry;
        }
    }
    return used;
}

// LD_PRELOAD as it was at start when the program's is gone, else the program's own list with the
// library added, written into room.
char *restored_preload(const char *program_preload, char *room, std::size_t room_size)
{
    if (program_preload == nullptr && saved_preload[0] != '\0' && lists_library(saved_preload + preload_prefix_length)) {
        return saved_preload;
    }
    const char *old_value = program_preload == nullptr ? "" : program_preload + preload_prefix_length;
    std::snprintf(room, room_size, "%s%s%s%s", preload_prefix, old_value, old_value[0] == '\0' ? "" : ":", library_path);
    return room;
}

// The settings as they were at start, after the used entries; the new number of entries.
std::size_t append_settings(char **entries, std::size_t used)
{
    for (int i = 0; i < settings_count; ++i) {
        entries[used++] = settings[i];
    }
    return used;
}

void report_refusal(const char *path, const char *why)
{
    constexpr std::size_t frame_size = 64;  // "boardsim: not starting ", ": " and the line feed
    constexpr std::size_t line_size = PROGRAM_CHECK_WHY_SIZE + PATH_MAX + frame_size;
    // On a mapping of its own: a program may exec from a thread with a small stack.
    void *room = mmap(nullptr, line_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) {
        real_libc_report("boardsim: not starting a program that the board's library cannot reach\n");
        return;
    }
    auto *line = static_cast<char *>(room);
    std::snprintf(line, line_size, "boardsim: not starting %s: %s\n", path, why);
    real_libc_report(line);
    munmap(room, line_size);
}

// The checks' room for a reason and a found path, mapped for the call (see report_refusal).
struct CheckRoom {
    char why[PROGRAM_CHECK_WHY_SIZE];
    char path[PATH_MAX];
};

}  // namespace

void exec_guard_remember(void)
{
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void *>(&exec_guard_remember), &info) != 0 && info.dli_fname != nullptr) {
        copy_into(library_path, sizeof library_path, info.dli_fname);
    }
    const char *preload = preload_entry(environ);
    if (preload != nullptr && !copy_into(saved_preload, sizeof saved_preload, preload)) {
        saved_preload[0] = '\0';
    }
    std::size_t used = 0;
    for (char **entry = environ; *entry != nullptr && settings_count < most_settings; ++entry) {
        if (!is_setting(*entry) || !copy_into(settings_area + used, sizeof settings_area - used, *entry)) {
            continue;
        }
        settings[settings_count++] = settings_area + used;
        used += std::strlen(settings_area + used) + 1;
    }
}

int exec_guard_environment(char *const given_envp[], ExecEnvironment *environment)
{
    // No environment at all (clearenv() leaves environ null) is an empty one, to Linux as here.
    char *const no_entries[] = {nullptr};
    char *const *envp = given_envp != nullptr ? given_envp : no_entries;
    *environment = ExecEnvironment{const_cast<char **>(given_envp), nullptr, 0};
    const BoardKept kept = what_envp_keeps(envp);
    if (kept.library && kept.settings) {
        return 0;
    }
    const CopyLayout layout = copy_layout(entry_count(envp), kept.program_preload);
    void *mapping = mmap(nullptr, layout.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return -ENOMEM;
    }
    auto **entries = static_cast<char **>(mapping);
    std::size_t used = copy_kept_entries(envp, kept, entries);
    if (!kept.library) {
        char *room = static_cast<char *>(mapping) + layout.pointers_size;
        entries[used++] = restored_preload(kept.program_preload, room, layout.preload_size);
    }
    if (!kept.settings) {
        used = append_settings(entries, used);
    }
    entries[used] = nullptr;
    *environment = ExecEnvironment{entries, mapping, layout.size};
    return 0;
}

void exec_guard_release(ExecEnvironment *environment)
{
    if (environment->mapping != nullptr) {
        const int saved_errno = errno;
        munmap(environment->mapping, environment->mapping_size);
        errno = saved_errno;
        environment->mapping = nullptr;
    }
}

int exec_guard_check(const char *file, bool search)
{
    if (file == nullptr) {
        return 0;  // exec of no file fails by itself
    }
    const int saved_errno = errno;
    void *mapping = mmap(nullptr, sizeof(CheckRoom), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        return -ENOMEM;
    }
    auto *room = static_cast<CheckRoom *>(mapping);
    int status = 0;
    const char *path = file;
    if (search && std::strchr(file, '/') == nullptr) {
        path = program_find(file, std::getenv("PATH"), room->path, sizeof room->path) == 0 ? room->path : nullptr;
    }
    if (path != nullptr && bus_path_resolve(AT_FDCWD, path, true) != BusPath::elsewhere) {
        status = -EACCES;  // a device node is never executed: the kernel's answer, before any open
        path = nullptr;
    }
    struct stat file_status = {};
    // A file that exec cannot start at all fails there as it would.
    if (path != nullptr && stat(path, &file_status) == 0 && S_ISREG(file_status.st_mode) && access(path, X_OK) == 0) {
        const int reach = program_takes_preload(path, foreign_programs_allowed, room->why, sizeof room->why);
        if (reach != 0 && reach != -ENOENT && reach != -ENOTDIR && !valgrind_starts_its_tool(path)) {
            report_refusal(path, room->why);
            status = -EACCES;
        }
    }
    munmap(mapping, sizeof(CheckRoom));
    errno = saved_errno;
    return status;
}
