// The main thread's stack from /proc/self/maps, read once with a small buffer (no heap: the programs run
// under valgrind with none); the executable's segments from its program headers.
#include "preload/stable_memory.h"

#include "board/real_libc.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

namespace {

struct Range {
    std::uintptr_t begin;
    std::uintptr_t end;
};

// An executable has a handful of loadable segments; each writable one may lose its RELRO part in the
// middle, leaving two pieces.
constexpr int most_ranges = 16;

struct RangeList {
    Range ranges[most_ranges];
    int count;
};

// Set once by the set-up, before ready; read only after ready.
RangeList readable;
RangeList writable_ranges;
Range main_stack;
bool ready;
// Set for good once the program changed stable memory's mapping, or changed any mapping before the
// set-up could tell which memory is stable.
bool withdrawn;

void add(RangeList *list, std::uintptr_t begin, std::uintptr_t end)
{
    if (begin < end && list->count < most_ranges) {
        list->ranges[list->count++] = Range{begin, end};
    }
}

bool overlaps(const Range &range, std::uintptr_t begin, std::uintptr_t end)
{
    return begin < range.end && end > range.begin;
}

bool overlaps_any(const RangeList &list, std::uintptr_t begin, std::uintptr_t end)
{
    for (int i = 0; i < list.count; ++i) {
        if (overlaps(list.ranges[i], begin, end)) {
            return true;
        }
    }
    return false;
}

bool inside(const RangeList &list, std::uintptr_t begin, std::uintptr_t end)
{
    for (int i = 0; i < list.count; ++i) {
        if (begin >= list.ranges[i].begin && end <= list.ranges[i].end) {
            return true;
        }
    }
    return false;
}

// The stack's line of /proc/self/maps: "BEGIN-END rw-p OFFSET DEV 0   [stack]". Only the kernel writes
// that name there: a file's path is absolute, a named anonymous mapping shows as "[anon:NAME]".
constexpr char stack_name[] = "[stack]";

struct MapsLine {
    enum Field : int { range, permissions, offset, device, inode, name };
    int field;
    bool in_end;
    bool broken;
    Range range_of_line;
    char permission_bits[2];
    int permission_count;
    bool inode_zero;
    char name_text[sizeof stack_name];
    std::size_t name_length;
};


constexpr int first_letter_digit = 10;  // the value of hex digit 'a'

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + first_letter_digit;
    if (c >= 'A' && c <= 'F') return c - 'A' + first_letter_digit;
    return -1;
}

void take_range_char(MapsLine *line, char c)
{
    if (c == '-' && !line->in_end) {
        line->in_end = true;
        return;
    }
    const int digit = hex_digit(c);
    if (digit < 0) {
        line->broken = true;
        return;
    }
    std::uintptr_t &value = line->in_end ? line->range_of_line.end : line->range_of_line.begin;
    constexpr int bits_per_digit = 4;
    value = value << bits_per_digit | static_cast<std::uintptr_t>(digit);
}

void take_char(MapsLine *line, char c)
{
    if (line->field < MapsLine::name && c == ' ') {
        line->field++;
        return;
    }
    switch (line->field) {
    case MapsLine::range:
        take_range_char(line, c);
        break;
    case MapsLine::permissions:
        if (line->permission_count < 2) line->permission_bits[line->permission_count++] = c;
        break;
    case MapsLine::inode:
        line->inode_zero = line->inode_zero && c == '0';
        break;
    case MapsLine::name:
        if (line->name_length == 0 && c == ' ') break;  // the padding before the name
        if (line->name_length < sizeof line->name_text) line->name_text[line->name_length] = c;
        line->name_length++;
        break;
    default:
        break;
    }
}

bool is_stack(const MapsLine &line)
{
    return !line.broken && line.field == MapsLine::name && line.in_end && line.inode_zero &&
           line.permission_count == 2 && line.permission_bits[0] == 'r' && line.permission_bits[1] == 'w' &&
           line.name_length == sizeof stack_name - 1 && std::memcmp(line.name_text, stack_name, line.name_length) == 0;
}

void start_line(MapsLine *line)
{
    *line = MapsLine{};
    line->inode_zero = true;
}

// The stack's mapping now; 0-0 when /proc is not there or has no such line.
Range find_main_stack(void)
{
    Range found = {};
    const int fd = real_open("/proc/self/maps", O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        return found;
    }
    MapsLine line{};
    start_line(&line);
    // Read in small pieces: the board may run on a 16 KiB thread stack.
    constexpr std::size_t chunk_size = 256;
    char chunk[chunk_size];
    for (;;) {
        const ssize_t got = real_read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            if (chunk[i] != '\n') {
                take_char(&line, chunk[i]);
                continue;
            }
            if (is_stack(line)) found = line.range_of_line;
            start_line(&line);
        }
    }
    real_close(fd);
    return found;
}

std::uintptr_t page_down(std::uintptr_t address, std::uintptr_t page)
{
    return address & ~(page - 1);
}

std::uintptr_t page_up(std::uintptr_t address, std::uintptr_t page)
{
    return page_down(address + page - 1, page);
}

// The first object is the executable itself. Its segments are mapped for the life of the process;
// the dynamic loader made its RELRO part read-only before any constructor ran, so that part (taken
// to whole pages, as the loader protects them) is never counted as writable.
int note_executable(dl_phdr_info *info, std::size_t, void *)
{
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    Range relro = {};
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &header = info->dlpi_phdr[i];
        if (header.p_type == PT_GNU_RELRO) {
            const std::uintptr_t begin = info->dlpi_addr + header.p_vaddr;
            relro = Range{page_down(begin, page), page_up(begin + header.p_memsz, page)};
        }
    }
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) {
            continue;
        }
        const std::uintptr_t begin = info->dlpi_addr + header.p_vaddr;
        const std::uintptr_t end = begin + header.p_memsz;
        if ((header.p_flags & PF_R) != 0) {
            add(&readable, begin, end);
        }
        if ((header.p_flags & PF_W) == 0) {
            continue;
        }
        if (overlaps(relro, begin, end)) {
            add(&writable_ranges, begin, relro.begin);
            add(&writable_ranges, relro.end, end);
        } else {
            add(&writable_ranges, begin, end);
        }
    }
    return 1;  // the executable only
}

}  // namespace

void stable_memory_setup(void)
{
    if (__atomic_load_n(&ready, __ATOMIC_ACQUIRE)) {
        return;
    }
    dl_iterate_phdr(note_executable, nullptr);
    const Range stack = find_main_stack();
    const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // Only a stack that this very frame lies on is the main thread's.
    if (frame >= stack.begin && frame < stack.end) {
        main_stack = stack;
    }
    __atomic_store_n(&ready, true, __ATOMIC_RELEASE);
}

void stable_memory_changing(const void *address, std::size_t size)
{
    if (!__atomic_load_n(&ready, __ATOMIC_ACQUIRE)) {
        __atomic_store_n(&withdrawn, true, __ATOMIC_RELEASE);
        return;
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t end = size > UINTPTR_MAX - begin ? UINTPTR_MAX : begin + size;
    if (overlaps(main_stack, begin, end) || overlaps_any(readable, begin, end) ||
        overlaps_any(writable_ranges, begin, end)) {
        __atomic_store_n(&withdrawn, true, __ATOMIC_RELEASE);
    }
}

bool stable_memory_holds(const void *user, std::size_t size, bool writable, const void *frame_address)
{
    const auto frame = reinterpret_cast<std::uintptr_t>(frame_address);
    if (!__atomic_load_n(&ready, __ATOMIC_ACQUIRE) || __atomic_load_n(&withdrawn, __ATOMIC_ACQUIRE)) {
        return false;
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(user);
    if (size > UINTPTR_MAX - begin) {
        return false;
    }
    const std::uintptr_t end = begin + size;
    // On the main stack (not on a signal stack or a stack of the program's own elsewhere), everything
    // from this frame up is live, and so mapped read and write.
    if (frame >= main_stack.begin && frame < main_stack.end && begin >= frame && end <= main_stack.end) {
        return true;
    }
    return inside(writable ? writable_ranges : readable, begin, end);
}
