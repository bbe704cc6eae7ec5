// Checks made before an exec: that the program will take the preload library, and that the library
// can be preloaded at all. The loader skips what it cannot load with at most a warning and runs the
// program anyway, and the kernel starts a static executable without any loader; both would run the
// program on the host's real hardware. Every file is read a field at a time into fixed buffers.
#include "program/program_check.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// The kernel reads this much of a file to recognise it, and a "#!" line must end within it.
constexpr std::size_t exec_header_size = 256;
// The kernel follows at most this many interpreters of interpreters (then ELOOP).
constexpr int max_interpreter_depth = 5;
// The program headers that the kernel accepts in all.
constexpr std::size_t max_program_headers_size = 65536;
constexpr const char script_magic[] = "#!";
constexpr const char *capabilities_attribute = "security.capability";
constexpr const char *own_executable = "/proc/self/exe";
// The loader skips an LD_PRELOAD entry as long as its name buffer.
constexpr std::size_t loader_name_limit = PATH_MAX;
constexpr unsigned bits_per_byte = 8;
constexpr mode_t setgid_executable = S_ISGID | S_IXGRP;  // S_ISGID alone marks mandatory locking
constexpr uid_t root_uid = 0;
constexpr std::size_t error_text_size = 128;
constexpr std::size_t machine_name_size = 48;
// Where confstr(_CS_PATH) gives nothing.
constexpr const char *fallback_search_path = "/bin:/usr/bin";
constexpr std::size_t default_search_path_size = 256;

// Where the fields that matter sit in each ELF class.
struct ElfLayout {
    std::size_t header_size;
    std::size_t phoff_at;
    std::size_t phentsize_at;
    std::size_t phnum_at;
    std::size_t program_header_size;
    std::size_t segment_offset_at;
    std::size_t segment_size_at;
    std::size_t dynamic_entry_size;
    std::size_t dynamic_value_at;
    std::size_t address_width;  // e_phoff, p_offset, p_filesz, d_tag and d_val
};

constexpr ElfLayout elf32_layout = {sizeof(Elf32_Ehdr), offsetof(Elf32_Ehdr, e_phoff), offsetof(Elf32_Ehdr, e_phentsize),
                                    offsetof(Elf32_Ehdr, e_phnum), sizeof(Elf32_Phdr), offsetof(Elf32_Phdr, p_offset),
                                    offsetof(Elf32_Phdr, p_filesz), sizeof(Elf32_Dyn), offsetof(Elf32_Dyn, d_un),
                                    sizeof(Elf32_Off)};
constexpr ElfLayout elf64_layout = {sizeof(Elf64_Ehdr), offsetof(Elf64_Ehdr, e_phoff), offsetof(Elf64_Ehdr, e_phentsize),
                                    offsetof(Elf64_Ehdr, e_phnum), sizeof(Elf64_Phdr), offsetof(Elf64_Phdr, p_offset),
                                    offsetof(Elf64_Phdr, p_filesz), sizeof(Elf64_Dyn), offsetof(Elf64_Dyn, d_un),
                                    sizeof(Elf64_Off)};
static_assert(sizeof(Elf32_Ehdr::e_phoff) == sizeof(Elf32_Off) && sizeof(Elf32_Dyn::d_tag) == sizeof(Elf32_Off) &&
              sizeof(Elf64_Ehdr::e_phoff) == sizeof(Elf64_Off) && sizeof(Elf64_Dyn::d_tag) == sizeof(Elf64_Off));
// e_type, e_machine and p_type have the same place and width in both classes.
constexpr std::size_t type_at = offsetof(Elf64_Ehdr, e_type);
constexpr std::size_t machine_at = offsetof(Elf64_Ehdr, e_machine);
constexpr std::size_t half_width = sizeof(Elf64_Half);
constexpr std::size_t segment_type_at = offsetof(Elf64_Phdr, p_type);
constexpr std::size_t word_width = sizeof(Elf64_Word);
static_assert(offsetof(Elf32_Ehdr, e_type) == type_at && offsetof(Elf32_Ehdr, e_machine) == machine_at &&
              offsetof(Elf32_Phdr, p_type) == segment_type_at);
// One program header or dynamic entry of either class.
constexpr std::size_t largest_entry_size = sizeof(Elf64_Phdr) > sizeof(Elf64_Dyn) ? sizeof(Elf64_Phdr) : sizeof(Elf64_Dyn);

struct ElfHeader {
    unsigned char elf_class;
    unsigned char byte_order;
    std::uint64_t type;
    std::uint64_t machine;
    std::uint64_t phoff;
    std::uint64_t phentsize;
    std::uint64_t phnum;
    const ElfLayout *layout;
};

// A reason for the user, cut to the room the caller gave.
__attribute__((format(printf, 3, 4))) void describe(char *why, std::size_t size, const char *format, ...)
{
    if (why == nullptr || size == 0) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(why, size, format, arguments);
    va_end(arguments);
}

// The C library's text for an errno, in a buffer of the caller's (strerror may allocate for some).
struct ErrorText {
    char text[error_text_size];
};

ErrorText error_text(int error_number)
{
    ErrorText result = {};
    const char *text = strerror_r(error_number, result.text, sizeof result.text);
    if (text != result.text) {
        std::snprintf(result.text, sizeof result.text, "%s", text);
    }
    return result;
}

std::uint64_t field_at(const unsigned char *bytes, std::size_t width, unsigned char byte_order)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t at = byte_order == ELFDATA2MSB ? i : width - 1 - i;
        value = (value << bits_per_byte) | bytes[at];
    }
    return value;
}

bool is_elf(const unsigned char *bytes, std::size_t length)
{
    return length >= SELFMAG && std::memcmp(bytes, ELFMAG, SELFMAG) == 0;
}

// The header of an ELF file whose first length bytes are in bytes; false when it is not a whole one.
bool parse_elf_header(const unsigned char *bytes, std::size_t length, ElfHeader *header)
{
    if (!is_elf(bytes, length) || length < EI_NIDENT) {
        return false;
    }
    header->elf_class = bytes[EI_CLASS];
    header->byte_order = bytes[EI_DATA];
    header->layout = header->elf_class == ELFCLASS32 ? &elf32_layout : header->elf_class == ELFCLASS64 ? &elf64_layout : nullptr;
    if (header->layout == nullptr || (header->byte_order != ELFDATA2LSB && header->byte_order != ELFDATA2MSB) ||
        length < header->layout->header_size) {
        return false;
    }
    const ElfLayout &layout = *header->layout;
    header->type = field_at(bytes + type_at, half_width, header->byte_order);
    header->machine = field_at(bytes + machine_at, half_width, header->byte_order);
    header->phoff = field_at(bytes + layout.phoff_at, layout.address_width, header->byte_order);
    header->phentsize = field_at(bytes + layout.phentsize_at, half_width, header->byte_order);
    header->phnum = field_at(bytes + layout.phnum_at, half_width, header->byte_order);
    return true;
}

// Reads size bytes at offset; false unless all of them came.
bool read_at(int fd, unsigned char *bytes, std::size_t size, std::uint64_t offset)
{
    ssize_t got = 0;
    do {
        got = pread(fd, bytes, size, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(size);
}

// Reads up to size bytes from the start of the file; the count, or a negative errno.
ssize_t read_start(int fd, unsigned char *bytes, std::size_t size)
{
    ssize_t got = 0;
    do {
        got = pread(fd, bytes, size, 0);
    } while (got < 0 && errno == EINTR);
    return got < 0 ? -errno : got;
}

struct Segments {
    bool has_interpreter;
    bool has_dynamic;
    std::uint64_t dynamic_offset;
    std::uint64_t dynamic_size;
};

// The segments that matter: the program interpreter and the dynamic section. -ENOEXEC when the program
// headers cannot be read as the kernel would.
int find_segments(int fd, const ElfHeader &header, Segments *segments)
{
    const ElfLayout &layout = *header.layout;
    if (header.phentsize != layout.program_header_size || header.phentsize * header.phnum > max_program_headers_size) {
        return -ENOEXEC;
    }
    *segments = Segments{};
    unsigned char entry[largest_entry_size];
    for (std::uint64_t i = 0; i < header.phnum; ++i) {
        if (!read_at(fd, entry, layout.program_header_size, header.phoff + i * header.phentsize)) {
            return -ENOEXEC;
        }
        const std::uint64_t type = field_at(entry + segment_type_at, word_width, header.byte_order);
        segments->has_interpreter = segments->has_interpreter || type == PT_INTERP;
        if (type == PT_DYNAMIC) {
            segments->has_dynamic = true;
            segments->dynamic_offset = field_at(entry + layout.segment_offset_at, layout.address_width, header.byte_order);
            segments->dynamic_size = field_at(entry + layout.segment_size_at, layout.address_width, header.byte_order);
        }
    }
    return 0;
}

// Whether the dynamic section marks a position-independent executable, which the loader refuses to
// load as a library (DF_1_PIE in DT_FLAGS_1).
bool is_pie(int fd, const ElfHeader &header, const Segments &segments)
{
    const ElfLayout &layout = *header.layout;
    if (!segments.has_dynamic || segments.dynamic_size > max_program_headers_size) {
        return false;
    }
    unsigned char entry[largest_entry_size];
    for (std::uint64_t at = 0; at + layout.dynamic_entry_size <= segments.dynamic_size; at += layout.dynamic_entry_size) {
        if (!read_at(fd, entry, layout.dynamic_entry_size, segments.dynamic_offset + at)) {
            return false;
        }
        const std::uint64_t tag = field_at(entry, layout.address_width, header.byte_order);
        const std::uint64_t value = field_at(entry + layout.dynamic_value_at, layout.address_width, header.byte_order);
        if (tag == DT_NULL) {
            return false;
        }
        if (tag == DT_FLAGS_1) {
            return (value & DF_1_PIE) != 0;
        }
    }
    return false;
}

// Whether exec gives the program other rights than this process has: then the loader runs in secure
// mode and ignores LD_PRELOAD entries with a slash, as the board's has.
bool starts_with_other_rights(int fd, const struct stat &status)
{
    struct statvfs filesystem = {};
    const bool set_id_ignored = (fstatvfs(fd, &filesystem) == 0 && (filesystem.f_flag & ST_NOSUID) != 0) ||
                                prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1;
    if (geteuid() != getuid() || getegid() != getgid()) {
        return true;
    }
    if (set_id_ignored) {
        return false;
    }
    const bool set_uid = (status.st_mode & S_ISUID) != 0 && status.st_uid != getuid();
    const bool set_gid = (status.st_mode & setgid_executable) == setgid_executable && status.st_gid != getgid();
    const bool capabilities = getuid() != root_uid && fgetxattr(fd, capabilities_attribute, nullptr, 0) > 0;
    return set_uid || set_gid || capabilities;
}

// The own executable's ELF class, byte order and machine, which the library must share.
bool own_elf_header(ElfHeader *header)
{
    const int fd = open(own_executable, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    unsigned char start[exec_header_size];
    const ssize_t length = read_start(fd, start, sizeof start);
    close(fd);
    return length > 0 && parse_elf_header(start, static_cast<std::size_t>(length), header);
}

bool same_machine(const ElfHeader &a, const ElfHeader &b)
{
    return a.elf_class == b.elf_class && a.byte_order == b.byte_order && a.machine == b.machine;
}

struct MachineName {
    char text[machine_name_size];
};

MachineName machine_name(const ElfHeader &header)
{
    MachineName name = {};
    const char *known = header.machine == EM_X86_64 ? "x86-64"
                        : header.machine == EM_386  ? "x86"
                        : header.machine == EM_ARM  ? "32-bit ARM"
                        : header.machine == EM_AARCH64 ? "64-bit ARM"
                                                       : nullptr;
    if (known != nullptr) {
        std::snprintf(name.text, sizeof name.text, "%s", known);
    } else {
        std::snprintf(name.text, sizeof name.text, "%s machine %llu", header.elf_class == ELFCLASS64 ? "64-bit" : "32-bit",
                      static_cast<unsigned long long>(header.machine));
    }
    return name;
}

// The loader skips a library of another class or machine ("wrong ELF class: ignored") and runs the
// program without it.
bool machine_matches(const ElfHeader &header, const char *path, bool foreign_allowed, char *why, std::size_t size)
{
    ElfHeader own = {};
    if (!own_elf_header(&own)) {
        describe(why, size, "cannot read this process's own executable to compare %s with it", path);
        return false;
    }
    if (same_machine(header, own) || foreign_allowed) {
        return true;
    }
    describe(why, size, "%s is a program for %s, the board's library is for %s: the loader would skip it", path,
             machine_name(header).text, machine_name(own).text);
    return false;
}

int check_elf_program(int fd, const char *path, const unsigned char *start, std::size_t length, bool foreign_allowed,
                      char *why, std::size_t size)
{
    ElfHeader header = {};
    Segments segments = {};
    if (!parse_elf_header(start, length, &header) || find_segments(fd, header, &segments) != 0) {
        describe(why, size, "%s is not an ELF executable that can be checked", path);
        return -ENOEXEC;
    }
    if (!segments.has_interpreter || !segments.has_dynamic) {
        describe(why, size, "%s is a static executable: it has no dynamic loader to load the board's library", path);
        return -ENOEXEC;
    }
    if (!machine_matches(header, path, foreign_allowed, why, size)) {
        return -ENOEXEC;
    }
    struct stat status = {};
    if (fstat(fd, &status) != 0) {
        const int error_number = errno;
        describe(why, size, "cannot check %s: %s", path, error_text(error_number).text);
        return -error_number;
    }
    if (starts_with_other_rights(fd, status)) {
        describe(why, size,
                 "%s runs with other rights (set-user-ID, set-group-ID or file capabilities), "
                 "for which the loader ignores the board's library",
                 path);
        return -EPERM;
    }
    return 0;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// The interpreter named by a "#!" line as the kernel reads it: blanks after "#!", then the name up to
// a blank or the line's end, which must come within the bytes read. False when there is none.
bool script_interpreter(const unsigned char *start, std::size_t length, char *interpreter, std::size_t size)
{
    const char *text = reinterpret_cast<const char *>(start);
    if (length < sizeof script_magic - 1 || std::memcmp(text, script_magic, sizeof script_magic - 1) != 0) {
        return false;
    }
    const char *end = static_cast<const char *>(std::memchr(text, '\n', length));
    if (end == nullptr) {
        return false;
    }
    const char *name = text + sizeof script_magic - 1;
    while (name < end && is_blank(*name)) {
        ++name;
    }
    const char *name_end = name;
    while (name_end < end && !is_blank(*name_end) && *name_end != '\0') {
        ++name_end;
    }
    const auto name_length = static_cast<std::size_t>(name_end - name);
    if (name_length == 0 || name_length >= size) {
        return false;
    }
    std::memcpy(interpreter, name, name_length);
    interpreter[name_length] = '\0';
    return true;
}

bool is_executable_file(const char *path, bool *exists)
{
    struct stat status = {};
    if (stat(path, &status) != 0) {
        return false;
    }
    *exists = true;
    return S_ISREG(status.st_mode) && access(path, X_OK) == 0;
}

// A shared object of this process's own class, byte order and machine, and not an executable.
bool is_loadable_library(int fd, const unsigned char *start, std::size_t length)
{
    ElfHeader header = {};
    ElfHeader own = {};
    Segments segments = {};
    return parse_elf_header(start, length, &header) && header.type == ET_DYN && own_elf_header(&own) &&
           same_machine(header, own) && find_segments(fd, header, &segments) == 0 && !is_pie(fd, header, segments);
}

// Opens path to look into it, as exec and the loader would: never waiting on a FIFO or a device
// (O_NONBLOCK), and only a regular file, which is all that exec runs or the loader maps (-EACCES).
int open_to_check(const char *path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return -errno;
    }
    struct stat status = {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return -EACCES;
    }
    return fd;
}

ErrorText check_error_text(int error_number)
{
    if (error_number == EACCES) {
        ErrorText text = {};
        std::snprintf(text.text, sizeof text.text, "not a regular file, or no right to read it");
        return text;
    }
    return error_text(error_number);
}

// A file named with a slash is run as it is, without a search.
int find_named_path(const char *file, char *path, std::size_t size)
{
    if (std::snprintf(path, size, "%s", file) >= static_cast<int>(size)) {
        return -ENAMETOOLONG;
    }
    return access(file, X_OK) == 0 ? 0 : -errno;
}

// The search path that execvp uses where PATH is not set: the system's default, in buffer.
const char *system_search_path(char *buffer, std::size_t size)
{
    const std::size_t length = confstr(_CS_PATH, buffer, size);
    return length == 0 || length > size ? fallback_search_path : buffer;
}

// The candidate for file in one directory of the search path (dir_length bytes at dir) into path;
// false when it does not fit there.
bool candidate_path(const char *dir, int dir_length, const char *file, char *path, std::size_t size)
{
    // An empty entry is the working directory, as for execvp.
    const int length = dir_length == 0 ? std::snprintf(path, size, "%s", file)
                                       : std::snprintf(path, size, "%.*s/%s", dir_length, dir, file);
    return length < static_cast<int>(size);
}

// The first executable file of that name in the colon-separated directories of search. Like execvp,
// fails with -EACCES when only files that cannot be run were found, else with -ENOENT.
int search_directories(const char *file, const char *search, char *path, std::size_t size)
{
    bool any_exists = false;
    for (const char *dir = search;;) {
        const char *colon = std::strchr(dir, ':');
        const auto dir_length = static_cast<int>(colon == nullptr ? std::strlen(dir) : static_cast<std::size_t>(colon - dir));
        if (candidate_path(dir, dir_length, file, path, size) && is_executable_file(path, &any_exists)) {
            return 0;
        }
        if (colon == nullptr) {
            return any_exists ? -EACCES : -ENOENT;
        }
        dir = colon + 1;
    }
}

}  // namespace

int program_find(const char *file, const char *search, char *path, std::size_t size)
{
    if (file[0] == '\0') {
        return -ENOENT;
    }
    if (std::strchr(file, '/') != nullptr) {
        return find_named_path(file, path, size);
    }
    char default_search[default_search_path_size];
    const char *directories = search != nullptr ? search : system_search_path(default_search, sizeof default_search);
    return search_directories(file, directories, path, size);
}

int program_takes_preload(const char *path, bool foreign_allowed, char *why, std::size_t why_size)
{
    char current[PATH_MAX];
    if (std::snprintf(current, sizeof current, "%s", path) >= static_cast<int>(sizeof current)) {
        describe(why, why_size, "the path of %.64s... is longer than exec takes", path);
        return -ENAMETOOLONG;
    }
    for (int depth = 0; depth <= max_interpreter_depth; ++depth) {
        const int fd = open_to_check(current);
        if (fd < 0) {
            const int error_number = -fd;
            if (error_number == ENOENT || error_number == ENOTDIR) {
                describe(why, why_size, "interpreter %s: %s", current, error_text(error_number).text);
            } else {
                describe(why, why_size, "cannot read %s to check that it takes the board's library: %s", current,
                         check_error_text(error_number).text);
            }
            return -error_number;
        }
        unsigned char start[exec_header_size];
        const ssize_t got = read_start(fd, start, sizeof start);
        const std::size_t length = got > 0 ? static_cast<std::size_t>(got) : 0;
        if (is_elf(start, length)) {
            const int result = check_elf_program(fd, current, start, length, foreign_allowed, why, why_size);
            close(fd);
            return result;
        }
        close(fd);
        // The next file to look at replaces this one in place (start holds what the line said).
        if (!script_interpreter(start, length, current, sizeof current)) {
            std::snprintf(current, sizeof current, "%s", EXECVP_SHELL);
        }
    }
    describe(why, why_size, "%s has too many interpreters of interpreters", path);
    return -ELOOP;
}

int preload_library_check(const char *library, char *why, std::size_t why_size)
{
    if (std::strlen(library) >= loader_name_limit) {
        describe(why, why_size, "the path of the board's library is longer than the loader takes");
        return -ENAMETOOLONG;
    }
    const int fd = open_to_check(library);
    if (fd < 0) {
        describe(why, why_size, "cannot read the board's library %s: %s", library, check_error_text(-fd).text);
        return fd;
    }
    unsigned char start[exec_header_size];
    const ssize_t got = read_start(fd, start, sizeof start);
    if (got < 0) {
        close(fd);
        describe(why, why_size, "cannot read the board's library %s: %s", library, error_text(static_cast<int>(-got)).text);
        return static_cast<int>(got);
    }
    const bool loadable = is_loadable_library(fd, start, static_cast<std::size_t>(got));
    // The loader cannot map code from a file system mounted noexec, and skips the library.
    struct statvfs filesystem = {};
    const bool executable = fstatvfs(fd, &filesystem) != 0 || (filesystem.f_flag & ST_NOEXEC) == 0;
    close(fd);
    if (!loadable) {
        describe(why, why_size, "the board's library %s is not a shared library for this machine", library);
        return -ENOEXEC;
    }
    if (!executable) {
        describe(why, why_size, "the board's library %s is on a file system mounted noexec", library);
        return -EACCES;
    }
    return 0;
}
