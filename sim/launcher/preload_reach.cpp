// Checks that boardsim makes before it execs: that the program will take the preload library, and that
// the library can be preloaded at all. The loader skips what it cannot load with at most a warning and
// runs the program anyway, and the kernel starts a static executable without any loader; both would run
// the program on the host's real hardware.
#include "launcher/preload_reach.h"

#include "launcher/emulated_exec.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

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

std::uint64_t field_at(const unsigned char *bytes, std::size_t width, unsigned char byte_order)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t at = byte_order == ELFDATA2MSB ? i : width - 1 - i;
        value = (value << bits_per_byte) | bytes[at];
    }
    return value;
}

std::string error_text(int error_number)
{
    return std::strerror(error_number);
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
    const std::size_t size = header.phentsize * header.phnum;
    if (header.phentsize != layout.program_header_size || size > max_program_headers_size) {
        return -ENOEXEC;
    }
    std::vector<unsigned char> table(size);
    if (pread(fd, table.data(), size, static_cast<off_t>(header.phoff)) != static_cast<ssize_t>(size)) {
        return -ENOEXEC;
    }
    *segments = Segments{};
    for (std::size_t at = 0; at < size; at += header.phentsize) {
        const unsigned char *entry = table.data() + at;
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
    std::vector<unsigned char> dynamic(static_cast<std::size_t>(segments.dynamic_size));
    if (pread(fd, dynamic.data(), dynamic.size(), static_cast<off_t>(segments.dynamic_offset)) !=
        static_cast<ssize_t>(dynamic.size())) {
        return false;
    }
    for (std::size_t at = 0; at + layout.dynamic_entry_size <= dynamic.size(); at += layout.dynamic_entry_size) {
        const std::uint64_t tag = field_at(dynamic.data() + at, layout.address_width, header.byte_order);
        const std::uint64_t value = field_at(dynamic.data() + at + layout.dynamic_value_at, layout.address_width, header.byte_order);
        if (tag == DT_NULL) {
            return false;
        }
        if (tag == DT_FLAGS_1) {
            return (value & DF_1_PIE) != 0;
        }
    }
    return false;
}

// Whether exec gives the program other rights than boardsim's: then the loader runs in secure mode
// and ignores LD_PRELOAD entries with a slash, as ours has.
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

std::string machine_name(const ElfHeader &header)
{
    const char *bits = header.elf_class == ELFCLASS64 ? "64-bit" : "32-bit";
    switch (header.machine) {
    case EM_X86_64: return "x86-64";
    case EM_386: return "x86";
    case EM_ARM: return "32-bit ARM";
    case EM_AARCH64: return "64-bit ARM";
    default: return std::string(bits) + " machine " + std::to_string(header.machine);
    }
}

// The loader skips a library of another class or machine ("wrong ELF class: ignored") and runs the
// program without it. A cross build tested under its emulator runs the host's own tools that way on
// purpose, and only there.
bool machine_matches(const ElfHeader &header, const char *path, std::string *why)
{
    ElfHeader own = {};
    if (!own_elf_header(&own)) {
        *why = std::string("cannot read boardsim's own executable to compare ") + path + " with it";
        return false;
    }
    if (same_machine(header, own) || emulated_exec_runs_host_programs()) {
        return true;
    }
    *why = std::string(path) + " is a program for " + machine_name(header) + ", the board's library is for " +
           machine_name(own) + ": the loader would skip it";
    return false;
}

int check_elf_program(int fd, const char *path, const unsigned char *start, std::size_t length, std::string *why)
{
    ElfHeader header = {};
    Segments segments = {};
    if (!parse_elf_header(start, length, &header) || find_segments(fd, header, &segments) != 0) {
        *why = std::string(path) + " is not an ELF executable that can be checked";
        return -ENOEXEC;
    }
    if (!segments.has_interpreter || !segments.has_dynamic) {
        *why = std::string(path) + " is a static executable: it has no dynamic loader to load the board's library";
        return -ENOEXEC;
    }
    if (!machine_matches(header, path, why)) {
        return -ENOEXEC;
    }
    struct stat status = {};
    if (fstat(fd, &status) != 0) {
        const int error_number = errno;
        *why = "cannot check " + std::string(path) + ": " + error_text(error_number);
        return -error_number;
    }
    if (starts_with_other_rights(fd, status)) {
        *why = std::string(path) + " runs with other rights (set-user-ID, set-group-ID or file capabilities), "
               "for which the loader ignores the board's library";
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
bool script_interpreter(const unsigned char *start, std::size_t length, std::string *interpreter)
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
    interpreter->assign(name, name_end);
    return !interpreter->empty();
}

bool is_executable_file(const std::string &path, bool *exists)
{
    struct stat status = {};
    if (stat(path.c_str(), &status) != 0) {
        return false;
    }
    *exists = true;
    return S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string default_search_path(void)
{
    const std::size_t size = confstr(_CS_PATH, nullptr, 0);
    std::string path(size, '\0');
    if (size == 0 || confstr(_CS_PATH, path.data(), size) == 0) {
        return "/bin:/usr/bin";
    }
    path.resize(size - 1);
    return path;
}

// A shared object of the launcher's own class, byte order and machine, and not an executable.
bool is_loadable_library(int fd, const unsigned char *start, std::size_t length)
{
    ElfHeader header = {};
    ElfHeader own = {};
    Segments segments = {};
    return parse_elf_header(start, length, &header) && header.type == ET_DYN && own_elf_header(&own) &&
           same_machine(header, own) && find_segments(fd, header, &segments) == 0 && !is_pie(fd, header, segments);
}

}  // namespace

int program_find(const char *file, const std::string &board_programs, std::string *path)
{
    if (file[0] == '\0') {
        return -ENOENT;
    }
    if (std::strchr(file, '/') != nullptr) {
        *path = file;
        return access(file, X_OK) == 0 ? 0 : -errno;
    }
    const char *variable = std::getenv("PATH");
    std::string search = variable != nullptr ? std::string(variable) : default_search_path();
    if (!board_programs.empty()) {
        search = board_programs + ":" + search;
    }
    search += ":";
    search += ADMIN_SEARCH_PATH;
    bool any_exists = false;
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = search.find(':', from);
        const std::string dir = search.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
        // An empty entry is the working directory, as for execvp.
        const std::string candidate = dir.empty() ? std::string(file) : dir + "/" + file;
        if (is_executable_file(candidate, &any_exists)) {
            *path = candidate;
            return 0;
        }
        if (colon == std::string::npos) {
            return any_exists ? -EACCES : -ENOENT;
        }
        from = colon + 1;
    }
}

namespace {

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

std::string check_error_text(int error_number)
{
    return error_number == EACCES ? "not a regular file, or no right to read it" : error_text(error_number);
}

}  // namespace

int program_takes_preload(const char *path, std::string *why)
{
    std::string current = path;
    for (int depth = 0; depth <= max_interpreter_depth; ++depth) {
        const int fd = open_to_check(current.c_str());
        if (fd < 0) {
            const int error_number = -fd;
            const bool missing = error_number == ENOENT || error_number == ENOTDIR;
            *why = missing ? "interpreter " + current + ": " + error_text(error_number)
                           : "cannot read " + current + " to check that it takes the board's library: " +
                                 check_error_text(error_number);
            return -error_number;
        }
        unsigned char start[exec_header_size];
        const ssize_t got = read_start(fd, start, sizeof start);
        const std::size_t length = got > 0 ? static_cast<std::size_t>(got) : 0;
        std::string interpreter;
        if (is_elf(start, length)) {
            const int result = check_elf_program(fd, current.c_str(), start, length, why);
            close(fd);
            return result;
        }
        close(fd);
        current = script_interpreter(start, length, &interpreter) ? interpreter : std::string(EXECVP_SHELL);
    }
    *why = std::string(path) + " has too many interpreters of interpreters";
    return -ELOOP;
}

int preload_library_check(const char *library, std::string *why)
{
    if (std::strpbrk(library, PRELOAD_SEPARATORS) != nullptr) {
        *why = "the board's library " + std::string(library) +
               " has a space or colon in its path, where LD_PRELOAD would split it";
        return -EINVAL;
    }
    if (std::strlen(library) >= loader_name_limit) {
        *why = "the path of the board's library is longer than the loader takes";
        return -ENAMETOOLONG;
    }
    const int fd = open_to_check(library);
    if (fd < 0) {
        *why = "cannot read the board's library " + std::string(library) + ": " + check_error_text(-fd);
        return fd;
    }
    unsigned char start[exec_header_size];
    const ssize_t got = read_start(fd, start, sizeof start);
    if (got < 0) {
        close(fd);
        *why = "cannot read the board's library " + std::string(library) + ": " + error_text(static_cast<int>(-got));
        return static_cast<int>(got);
    }
    const bool loadable = is_loadable_library(fd, start, static_cast<std::size_t>(got));
    // The loader cannot map code from a file system mounted noexec, and skips the library.
    struct statvfs filesystem = {};
    const bool executable = fstatvfs(fd, &filesystem) != 0 || (filesystem.f_flag & ST_NOEXEC) == 0;
    close(fd);
    if (!loadable) {
        *why = "the board's library " + std::string(library) + " is not a shared library for this machine";
        return -ENOEXEC;
    }
    if (!executable) {
        *why = "the board's library " + std::string(library) + " is on a file system mounted noexec";
        return -EACCES;
    }
    return 0;
}
