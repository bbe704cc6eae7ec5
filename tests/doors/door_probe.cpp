// Walks the doors through which a program reaches /dev/i2c-1 and prints one line per door: what the
// call returned, its errno, the bytes it delivered, what reached the chip at 0x68 (read back through
// a client of its own) and whether the door's client still binds afterwards. The same binary runs on
// a real kernel's i2c-dev and on the simulated board, and the two outputs are compared line by line.
//
// The chip is only assumed to have a register pointer that a one-byte write sets and every byte read
// or written moves on, and plain memory at registers 0x08 to 0x0a (a DS3231's alarms, a DS1307-like
// chip's RAM). Before each door they hold 11 22 33 with the pointer at 0x08. The line's "chip" part is
// the byte at the pointer after the door, then registers 0x08 and 0x09: a read message moves the
// pointer, a write message changes the registers.
//
// Usage: door_probe [DIRECTORY]   DIRECTORY (default /tmp) takes the probe's scratch files.
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr const char *bus_path = "/dev/i2c-1";
constexpr unsigned long chip_address = 0x68;
// Only run_reopen_door binds a client here, and it sends nothing through that client, so no chip
// needs to answer at this address.
constexpr unsigned long other_address = 0x48;
constexpr unsigned char first_register = 0x08;
constexpr unsigned char first_value = 0x11;
constexpr unsigned char second_value = 0x22;
constexpr unsigned char third_value = 0x33;  // at 0x0a, where the pointer is after reading both
// Past the 8192 bytes that i2c-dev moves per message at most.
constexpr std::size_t long_count = 8193;
// An address in the kernel's part of the address space, for this word size.
#if UINTPTR_MAX == 0xffffffffu
constexpr std::uintptr_t kernel_address = 0xc0000000u;
#else
constexpr std::uintptr_t kernel_address = 0xffff800000000000u;
#endif
// A count that no buffer has, hidden from the compiler's checks of buffer sizes.
volatile std::size_t huge_count = SIZE_MAX;
// The kernel's O_LARGEFILE, which it sets by the kernel's word size, not by the device: left out of
// the flags shown. A 64-bit C library's headers call it 0.
#if defined(__x86_64__) || defined(__i386__)
constexpr int kernel_large_file = 0100000;
#else
constexpr int kernel_large_file = 0400000;
#endif
// Clears that one bit from what F_GETFL returns: on x86, 0100002 becomes 02.
constexpr int flags_shown = ~kernel_large_file;

const char *scratch_directory = "/tmp";

// What one door did.
struct Outcome {
    // Kept as long so that byte counts, offsets and plain status codes all fit the same field.
    long result = 0;
    // Zero means no error and is printed as 0, other values by their symbolic name.
    int error_number = 0;
    unsigned char data[4] = {};
    int data_length = 0;       // bytes of data shown
    bool observe_chip = true;  // false where the chip model decides (messages of 8192 bytes)
    char note[64] = {};        // a door's own detail (flags, stat fields)
};

// Bound once in main and used by prepare_chip and print_chip. Its messages move the same register
// pointer as the doors' messages do, so the order of reads and writes around a door matters.
int observer = -1;  // a client of its own at the chip, for setting up and reading back

// One write call is one message on the bus, so a register number and the values after it must go
// in a single call. A short count is treated as a failure.
bool observer_write(const unsigned char *bytes, std::size_t count)
{
    return write(observer, bytes, count) == static_cast<ssize_t>(count);
}

// The first message stores 11 22 33 at 0x08 to 0x0a and leaves the pointer at 0x0b; the second,
// one byte long, takes it back to 0x08. If the first fails the second is not sent. A failure
// prints a "#" line and the door is still tried. Only these three registers are put back between
// doors.
void prepare_chip(void)
{
    const unsigned char values[] = {first_register, first_value, second_value, third_value};
    const unsigned char pointer[] = {first_register};
    if (!observer_write(values, sizeof values) || !observer_write(pointer, sizeof pointer)) {
        std::printf("# the chip at 0x%02lx cannot be set up: %s\n", chip_address, strerrorname_np(errno));
    }
}

// Reads where the pointer stands before anything else moves it, then sets it to 0x08 and reads two
// registers. A door that sent nothing gives 11,11,22. One that read a byte gives 22,11,22, since
// the pointer is at 0x09. One that wrote a1 to 0x08 gives 22,a1,22.
void print_chip(void)
{
    unsigned char next = 0;
    unsigned char registers[2] = {};
    const unsigned char pointer[] = {first_register};
    // The && chain fixes the order: with the pointer write first, the byte that shows where the
    // door left the pointer would be lost.
    const bool read_back = read(observer, &next, 1) == 1 && observer_write(pointer, 1) && read(observer, registers, 2) == 2;
    if (read_back) {
        std::printf(" chip=%02x,%02x,%02x", next, registers[0], registers[1]);
    } else {
        std::printf(" chip=%s", strerrorname_np(errno));
    }
}

// Opens the bus and points the new client at the chip. The caller owns the descriptor. After a
// failed open errno is still that of open, which run_io_doors prints.
int open_bound(int flags)
{
    const int fd = open(bus_path, flags);
    // An O_PATH descriptor refuses ioctl, so binding is left out for it.
    if (fd >= 0 && (flags & O_PATH) == 0) {
        ioctl(fd, I2C_SLAVE, chip_address);
    }
    return fd;
}

// Reads errno, so it has to wrap the call directly: any library call in between could replace the
// value. Doors also pass it -1 when one of their own setup calls has failed.
Outcome returned(long result)
{
    Outcome outcome;
    outcome.result = result;
    // A successful call does not reset errno, so it is taken only for negative results.
    outcome.error_number = result < 0 ? errno : 0;
    return outcome;
}

// Shows the bytes delivered when the result is 1 to 4, the size of Outcome::data. For -1, 0 or a
// larger count the length is 0 and nothing is copied. The buffer passed in must hold at least as
// many bytes as the result says.
Outcome returned_data(long result, const unsigned char *bytes)
{
    Outcome outcome = returned(result);
    outcome.data_length = result > 0 && result <= 4 ? static_cast<int>(result) : 0;
    std::memcpy(outcome.data, bytes, static_cast<std::size_t>(outcome.data_length));
    return outcome;
}

// A call that returns the error number itself (posix_fallocate).
Outcome returned_error(int error_number)
{
    // These calls leave errno out of it, so the number is turned into the -1 and error pair that
    // the other doors print.
    Outcome outcome;
    outcome.result = error_number == 0 ? 0 : -1;
    outcome.error_number = error_number;
    return outcome;
}

// Prints the fields in a fixed order, which the line-by-line comparison depends on. Passing -1 as
// fd leaves out the client part, for path doors and O_PATH descriptors. The door's descriptor must
// still be open here.
void print_line(const char *name, const Outcome &outcome, int fd)
{
    std::printf("%s: ret=%ld errno=%s", name, outcome.result, outcome.error_number == 0 ? "0" : strerrorname_np(outcome.error_number));
    if (outcome.data_length > 0) {
        std::printf(" data=");
        for (int i = 0; i < outcome.data_length; ++i) {
            std::printf("%s%02x", i == 0 ? "" : ",", outcome.data[i]);
        }
    }
    if (outcome.note[0] != '\0') {
        std::printf(" %s", outcome.note);
    }
    // The chip is read through the observer, so the door's own descriptor is not used before its
    // binding is tried below.
    if (outcome.observe_chip) {
        print_chip();
    }
    if (fd >= 0) {
        // After the door, the door's own client: does it still bind?
        const bool binds = ioctl(fd, I2C_SLAVE, chip_address) == 0;
        std::printf(" client=%s", binds ? "ok" : strerrorname_np(errno));
    }
    std::printf("\n");
}

// A scratch file holding bytes, opened for reading and writing.
int scratch_file(const char *name, const unsigned char *bytes, std::size_t count)
{
    char path[PATH_MAX];
    std::snprintf(path, sizeof path, "%s/%s", scratch_directory, name);
    const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0 && write(fd, bytes, count) == static_cast<ssize_t>(count)) {
        // Writing left the file offset at the end. The doors that read this file pass a null
        // offset and so start at the current one, where they would otherwise find end of file.
        lseek(fd, 0, SEEK_SET);
    }
    // The name goes at once while the open descriptor keeps the file alive, so closing it is all
    // the cleanup a door has to do.
    unlink(path);
    return fd;
}

// Each pair is a register number and the value for it. Sent as one message, it leaves the value in
// that register and the pointer one past it.
const unsigned char pair_a1[] = {first_register, 0xa1};
const unsigned char pair_a2[] = {first_register, 0xa2};
const unsigned char pair_a3[] = {first_register, 0xa3};
const unsigned char pair_b3[] = {first_register + 1, 0xb3};
const unsigned char pair_a5[] = {first_register, 0xa5};
const unsigned char pair_a7[] = {first_register, 0xa7};

using Door = Outcome (*)(int fd);

// One row of the table. A door function may appear in several rows with different open flags,
// which shows how the same call fares on a descriptor that lacks the needed access.
struct DoorCase {
    const char *name;
    int open_flags;
    Door door;
};

// --- read and write ------------------------------------------------------------------------------
Outcome read_one(int fd) { unsigned char b[4] = {}; return returned_data(read(fd, b, 1), b); }
Outcome read_zero(int fd) { unsigned char b[4] = {}; return returned(read(fd, b, 0)); }
Outcome read_size_max(int fd) { unsigned char b[4] = {}; return returned(read(fd, b, huge_count)); }
// The address is only handed to the call; the probe itself does not touch it.
Outcome read_kernel(int fd) { return returned(read(fd, reinterpret_cast<void *>(kernel_address), 1)); }
Outcome read_long(int fd)
{
    // Static, so that the buffer stays off the stack. It is one byte longer than the limit, so a
    // result of 8192 shows that the count was cut and not refused.
    static unsigned char big[long_count];
    Outcome outcome = returned(read(fd, big, sizeof big));
    // Where the pointer ends up after so long a message depends on how many registers the chip
    // has.
    outcome.observe_chip = false;
    return outcome;
}
Outcome write_two(int fd) { return returned(write(fd, pair_a1, 2)); }
Outcome write_zero(int fd) { return returned(write(fd, pair_a1, 0)); }
Outcome write_size_max(int fd) { return returned(write(fd, pair_a1, huge_count)); }
Outcome write_kernel(int fd) { return returned(write(fd, reinterpret_cast<const void *>(kernel_address), 2)); }
Outcome write_long(int fd)
{
    static unsigned char big[long_count];
    big[0] = first_register + 2;  // from 0x0a on, past the registers shown; the pointer wraps by the chip's size
    Outcome outcome = returned(write(fd, big, sizeof big));
    outcome.observe_chip = false;
    return outcome;
}

// --- positioned ----------------------------------------------------------------------------------
Outcome pread_one(int fd) { unsigned char b[4] = {}; return returned_data(pread(fd, b, 1, 1000), b); }
// The offset selects no register: the chip's own pointer does, so data=11 means that the byte came
// from 0x08, where prepare_chip left the pointer.
Outcome pread64_one(int fd) { unsigned char b[4] = {}; return returned_data(pread64(fd, b, 1, 1000), b); }
Outcome pread_negative(int fd) { unsigned char b[4] = {}; return returned(pread(fd, b, 1, -1)); }
// The start plus two bytes goes past the largest signed 64-bit offset, which puts the range check
// to the test, not the chip.
Outcome pread64_at_end(int fd) { unsigned char b[4] = {}; return returned(pread64(fd, b, 2, INT64_MAX)); }
Outcome pwrite_two(int fd) { return returned(pwrite(fd, pair_a2, 2, 0)); }
Outcome pwrite64_two(int fd) { return returned(pwrite64(fd, pair_a2, 2, 1000)); }
Outcome pwrite_negative(int fd) { return returned(pwrite(fd, pair_a2, 2, -1)); }

// --- vectors -------------------------------------------------------------------------------------
Outcome readv_two(int fd)
{
    // The two segments are neighbours in one array, so the result can be shown as a run of bytes.
    // One two-byte message and two one-byte messages both give 11,22, because the pointer moves on
    // between them.
    unsigned char b[2] = {};
    struct iovec parts[] = {{&b[0], 1}, {&b[1], 1}};
    return returned_data(readv(fd, parts, 2), b);
}
// The segment count is 0, so the array is not used. The table also runs this on an O_WRONLY
// descriptor, where the result tells whether access is checked before the empty list is accepted.
Outcome readv_none(int fd)
{
    unsigned char b[1] = {};
    struct iovec parts[] = {{b, 1}};
    return returned(readv(fd, parts, 0));
}
// The middle segment has length 0. A result of 2 with data=11,22 means that it was passed over
// without ending the transfer.
Outcome readv_empty_middle(int fd)
{
    unsigned char b[2] = {};
    struct iovec parts[] = {{&b[0], 1}, {&b[1], 0}, {&b[1], 1}};
    return returned_data(readv(fd, parts, 3), b);
}
// Linux takes at most 1024 segments, so this is one too many. They are all null and empty, which
// leaves the count as the only thing to object to.
Outcome readv_too_many(int fd)
{
    static struct iovec parts[1025];
    for (auto &part : parts) {
        part = {nullptr, 0};
    }
    return returned(readv(fd, parts, 1025));
}
// Shows whether each segment is a message of its own. Two messages put a3 at 0x08 and b3 at 0x09
// and leave the pointer at 0x0a, so chip=33,a3,b3. A single joined message 08 a3 09 b3 would put
// 09 at 0x09 and b3 at 0x0a.
Outcome writev_two(int fd)
{
    // iovec has no const form; the cast is needed although writev only reads from the segments.
    struct iovec parts[] = {{const_cast<unsigned char *>(pair_a3), 2}, {const_cast<unsigned char *>(pair_b3), 2}};
    return returned(writev(fd, parts, 2));
}
// The second segment is a page that is not mapped: the first message goes, the call returns its count.
Outcome writev_unmapped_second(int fd)
{
    const long page = sysconf(_SC_PAGESIZE);
    // Two pages are mapped together so that the address right after the first page is known to be
    // the probe's own to unmap.
    auto *room = static_cast<unsigned char *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    std::memcpy(room, pair_a5, 2);
    // From here the second segment's address is valid in form but has no memory behind it. The
    // first page keeps the pair a5, which gives chip=22,a5,22 if its message went out.
    munmap(room + page, page);
    struct iovec parts[] = {{room, 2}, {room + page, 2}};
    Outcome outcome = returned(writev(fd, parts, 2));
    // The outcome already holds errno, so this call cannot disturb it.
    munmap(room, page);
    return outcome;
}
// Here the segment array itself is out of reach, not the data, so the call cannot learn of any
// segment to send.
Outcome writev_bad_array(int fd) { return returned(writev(fd, reinterpret_cast<const struct iovec *>(kernel_address), 1)); }
Outcome preadv_two(int fd)
{
    unsigned char b[2] = {};
    struct iovec parts[] = {{&b[0], 1}, {&b[1], 1}};
    return returned_data(preadv(fd, parts, 2, 1000), b);
}
Outcome preadv64_two(int fd)
{
    unsigned char b[2] = {};
    struct iovec parts[] = {{&b[0], 1}, {&b[1], 1}};
    return returned_data(preadv64(fd, parts, 2, 0), b);
}
// To preadv an offset of -1 is just a negative offset, unlike in preadv2_position below.
Outcome preadv_negative(int fd)
{
    unsigned char b[1] = {};
    struct iovec parts[] = {{b, 1}};
    return returned(preadv(fd, parts, 1, -1));
}
Outcome pwritev_two(int fd)
{
    struct iovec parts[] = {{const_cast<unsigned char *>(pair_a3), 2}, {const_cast<unsigned char *>(pair_b3), 2}};
    return returned(pwritev(fd, parts, 2, 1000));
}
Outcome pwritev64_one(int fd)
{
    struct iovec parts[] = {{const_cast<unsigned char *>(pair_a3), 2}};
    return returned(pwritev64(fd, parts, 1, 0));
}
Outcome preadv2_at(int fd)
{
    unsigned char b[2] = {};
    struct iovec parts[] = {{&b[0], 1}, {&b[1], 1}};
    return returned_data(preadv2(fd, parts, 2, 1000, 0), b);
}
// For preadv2 an offset of -1 means the current file position, so this is an ordinary read and its
// byte is shown.
Outcome preadv2_position(int fd)
{
    unsigned char b[1] = {};
    struct iovec parts[] = {{b, 1}};
    return returned_data(preadv2(fd, parts, 1, -1, 0), b);
}
// RWF_NOWAIT asks for a read that does not wait; a file that does not support this refuses the
// call.
Outcome preadv2_nowait(int fd)
{
    unsigned char b[1] = {};
    struct iovec parts[] = {{b, 1}};
    return returned(preadv2(fd, parts, 1, 0, RWF_NOWAIT));
}
Outcome preadv64v2_one(int fd)
{
    unsigned char b[1] = {};
    struct iovec parts[] = {{b, 1}};
    return returned_data(preadv64v2(fd, parts, 1, 0, 0), b);
}
// As with preadv2, -1 stands for the current file position, so this is a plain write of the pair.
Outcome pwritev2_one(int fd)
{
    struct iovec parts[] = {{const_cast<unsigned char *>(pair_a3), 2}};
    return returned(pwritev2(fd, parts, 1, -1, 0));
}
// RWF_APPEND is O_APPEND for a single call; setfl_append tries the flag on the descriptor instead.
Outcome pwritev2_append(int fd)
{
    struct iovec parts[] = {{const_cast<unsigned char *>(pair_a3), 2}};
    return returned(pwritev2(fd, parts, 1, 0, RWF_APPEND));
}
Outcome pwritev64v2_one(int fd)
{
    struct iovec parts[] = {{const_cast<unsigned char *>(pair_a3), 2}};
    return returned(pwritev64v2(fd, parts, 1, 1000, 0));
}

// --- no handler in i2c-dev ------------------------------------------------------------------------
Outcome mapped(void *mapping)
{
    // mmap reports failure as MAP_FAILED and not as a negative number, so the pointer is turned
    // into 0 or -1 here. errno is taken before munmap runs.
    Outcome outcome = returned(mapping == MAP_FAILED ? -1 : 0);
    if (mapping != MAP_FAILED) {
        // The length must match what the doors below map. mmap_empty asks for length 0, which mmap
        // refuses, so it does not get here.
        munmap(mapping, 4096);
    }
    return outcome;
}
Outcome mmap_shared_read(int fd) { return mapped(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0)); }
Outcome mmap_shared_write(int fd) { return mapped(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)); }
// A private writable mapping needs only read access to the file, because its writes stay in the
// process's own copy.
Outcome mmap_private(int fd) { return mapped(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0)); }
Outcome mmap64_shared(int fd) { return mapped(mmap64(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)); }
// A file offset has to be a multiple of the page size, so 1 is refused whatever the file is.
Outcome mmap_unaligned(int fd) { return mapped(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 1)); }
Outcome mmap_empty(int fd) { return mapped(mmap(nullptr, 0, PROT_READ, MAP_SHARED, fd, 0)); }
Outcome fsync_door(int fd) { return returned(fsync(fd)); }
Outcome fdatasync_door(int fd) { return returned(fdatasync(fd)); }
Outcome ftruncate_door(int fd) { return returned(ftruncate(fd, 0)); }
Outcome ftruncate64_door(int fd) { return returned(ftruncate64(fd, 4096)); }
Outcome ftruncate_negative(int fd) { return returned(ftruncate(fd, -1)); }
Outcome fallocate_door(int fd) { return returned(fallocate(fd, 0, 0, 4096)); }
Outcome fallocate64_door(int fd) { return returned(fallocate64(fd, FALLOC_FL_KEEP_SIZE, 0, 4096)); }
Outcome fallocate_unknown_mode(int fd) { return returned(fallocate(fd, 0x4000, 0, 4096)); }
Outcome fallocate_empty(int fd) { return returned(fallocate(fd, 0, 0, 0)); }
// This call returns its error number directly, hence returned_error and not returned.
Outcome posix_fallocate_door(int fd) { return returned_error(posix_fallocate(fd, 0, 4096)); }
Outcome posix_fallocate64_door(int fd) { return returned_error(posix_fallocate64(fd, 0, 4096)); }
Outcome lseek_set(int fd) { return returned(lseek(fd, 0, SEEK_SET)); }
Outcome lseek_current(int fd) { return returned(lseek(fd, 0, SEEK_CUR)); }
Outcome lseek64_end(int fd) { return returned(static_cast<long>(lseek64(fd, 0, SEEK_END))); }

// --- between files -------------------------------------------------------------------------------
Outcome sendfile_into(int fd)
{
    const int file = scratch_file("door-probe-in", pair_a5, 2);
    // The target comes first in sendfile, so the bus receives the two bytes. If they arrive as one
    // message, chip=22,a5,22.
    Outcome outcome = returned(sendfile(fd, file, nullptr, 2));
    close(file);
    return outcome;
}
// The source is at end of file, so there is nothing to move. The result tells whether the target
// is still examined in that case.
Outcome sendfile_into_empty(int fd)
{
    const int file = scratch_file("door-probe-empty", pair_a5, 0);
    Outcome outcome = returned(sendfile(fd, file, nullptr, 2));
    close(file);
    return outcome;
}
// The other direction: the bus is the source. The scratch file is not read back; the pointer in
// the chip part shows whether a read message was sent.
Outcome sendfile64_from(int fd)
{
    const int file = scratch_file("door-probe-out", pair_a5, 0);
    off64_t offset = 0;
    Outcome outcome = returned(sendfile64(file, fd, &offset, 2));
    close(file);
    return outcome;
}
Outcome splice_into(int fd)
{
    int ends[2];
    // The pipe is filled beforehand because splice, called without flags, would wait on an empty
    // pipe whose write end is open. Two bytes fit in a pipe, so this write does not wait.
    if (pipe(ends) != 0 || write(ends[1], pair_a5, 2) != 2) {
        return returned(-1);
    }
    // The result and errno are stored before the pipe is closed.
    Outcome outcome = returned(splice(ends[0], nullptr, fd, nullptr, 2, 0));
    close(ends[0]);
    close(ends[1]);
    return outcome;
}
// The bus is the source and an empty pipe the target, so a moved pointer in the chip part means
// that a read message was sent.
Outcome splice_from(int fd)
{
    int ends[2];
    if (pipe(ends) != 0) {
        return returned(-1);
    }
    Outcome outcome = returned(splice(fd, nullptr, ends[1], nullptr, 2, 0));
    close(ends[0]);
    close(ends[1]);
    return outcome;
}
Outcome splice_into_at(int fd)
{
    int ends[2];
    if (pipe(ends) != 0 || write(ends[1], pair_a5, 2) != 2) {
        return returned(-1);
    }
    loff_t offset = 0;
    // splice does not accept an offset for the end that is a pipe, so this looks at the argument
    // check and not at the transfer.
    Outcome outcome = returned(splice(ends[0], &offset, fd, nullptr, 2, 0));
    close(ends[0]);
    close(ends[1]);
    return outcome;
}
// tee copies between two pipes, and the bus is not one.
Outcome tee_from(int fd)
{
    int ends[2];
    if (pipe(ends) != 0) {
        return returned(-1);
    }
    Outcome outcome = returned(tee(fd, ends[1], 2, 0));
    close(ends[0]);
    close(ends[1]);
    return outcome;
}
// vmsplice also expects a pipe, so the bus is the wrong kind of file here too.
Outcome vmsplice_into(int fd)
{
    struct iovec part = {const_cast<unsigned char *>(pair_a5), 2};
    return returned(vmsplice(fd, &part, 1, 0));
}
Outcome copy_into(int fd)
{
    const int file = scratch_file("door-probe-copy-in", pair_a5, 2);
    // The order is source then target, the reverse of sendfile, so here the bus receives.
    Outcome outcome = returned(copy_file_range(file, nullptr, fd, nullptr, 2, 0));
    close(file);
    return outcome;
}
Outcome copy_from(int fd)
{
    const int file = scratch_file("door-probe-copy-out", pair_a5, 0);
    Outcome outcome = returned(copy_file_range(fd, nullptr, file, nullptr, 2, 0));
    close(file);
    return outcome;
}

// --- flags ---------------------------------------------------------------------------------------
Outcome getfl(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    // The flags go into the note and ret shows only success or failure, so that the kernel's
    // large-file bit does not reach the line through ret.
    Outcome outcome = returned(flags < 0 ? -1 : 0);
    std::snprintf(outcome.note, sizeof outcome.note, "flags=%#o", flags < 0 ? 0 : flags & flags_shown);
    return outcome;
}
// O_APPEND, then a bind and a message through the same descriptor.
Outcome setfl_append(int fd)
{
    // F_SETFL replaces the changeable status flags and leaves the access mode, so O_RDWR remains
    // beside O_APPEND and the note should read flags=02002.
    const int status = fcntl(fd, F_SETFL, O_APPEND);
    // Stored before the calls below, which may set errno themselves.
    Outcome outcome = returned(status);
    const int flags = fcntl(fd, F_GETFL);
    const bool bound = ioctl(fd, I2C_SLAVE, chip_address) == 0;
    // If the message goes out, a7 is at 0x08 and the pointer at 0x09, so the line ends with
    // chip=22,a7,22.
    const ssize_t moved = write(fd, pair_a7, 2);
    std::snprintf(outcome.note, sizeof outcome.note, "flags=%#o bind=%s write=%zd", flags & flags_shown, bound ? "ok" : "failed", moved);
    return outcome;
}
Outcome setfl_direct(int fd) { return returned(fcntl(fd, F_SETFL, O_DIRECT)); }
Outcome setfl_nonblock(int fd) { return returned(fcntl(fd, F_SETFL, O_NONBLOCK)); }
// Seals exist for memory-backed files such as those of memfd_create; a device node has none to
// report.
Outcome get_seals(int fd) { return returned(fcntl(fd, F_GET_SEALS)); }
Outcome add_seals(int fd) { return returned(fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE)); }
// As root: the node's mode and owner as they are.
Outcome fchmod_door(int fd) { return returned(fchmod(fd, 0660)); }
// A group of -1 means leave the group as it is.
Outcome fchown_door(int fd) { return returned(fchown(fd, 0, static_cast<gid_t>(-1))); }
Outcome ioctl_fionread(int fd)
{
    int waiting = 0;
    // Only the call's result is shown; the number it may store in waiting is not printed.
    return returned(ioctl(fd, FIONREAD, &waiting));
}
// The table uses this with O_PATH, where open_bound has not tried to bind.
Outcome ioctl_bind(int fd) { return returned(ioctl(fd, I2C_SLAVE, chip_address)); }

// A stream of the bus: what stdio writes, it writes inside the C library.
Outcome stdio_write(int fd)
{
    // The stream gets a duplicate, so fclose leaves fd open for the client check in print_line.
    // Both descriptors share one open file, and with it the address that was bound.
    FILE *stream = fdopen(dup(fd), "r+");
    if (stream == nullptr) {
        return returned(-1);
    }
    // Without a buffer the bytes leave during fwrite, so a failure shows in its count and not
    // later in fclose.
    setvbuf(stream, nullptr, _IONBF, 0);
    // fwrite reports trouble by a short count, not by -1, so returned() does not pick up errno. It
    // is cleared here and copied below when the count is not 2.
    errno = 0;
    Outcome outcome = returned(static_cast<long>(std::fwrite(pair_a7, 1, 2, stream)));
    outcome.error_number = outcome.result == 2 ? 0 : errno;
    std::fclose(stream);
    return outcome;
}

// The same after an fseek to the start, which moves the open file's offset inside the C library.
Outcome stdio_seek_write(int fd)
{
    FILE *stream = fdopen(dup(fd), "r+");
    if (stream == nullptr) {
        return returned(-1);
    }
    setvbuf(stream, nullptr, _IONBF, 0);
    const int seek = std::fseek(stream, 0, SEEK_SET);
    // Cleared after fseek, so that an error of the seek is not taken for one of fwrite.
    errno = 0;
    Outcome outcome = returned(static_cast<long>(std::fwrite(pair_a7, 1, 2, stream)));
    outcome.error_number = outcome.result == 2 ? 0 : errno;
    // The seek's own result is kept apart, so a line can show a failed fseek followed by a write
    // that went through.
    std::snprintf(outcome.note, sizeof outcome.note, "fseek=%d", seek);
    std::fclose(stream);
    return outcome;
}

// The rows run and print in this order, and each name starts its output line, so a change to
// either changes the text that is compared. The flags are those open_bound uses for the door's
// descriptor.
const DoorCase io_doors[] = {
    {"read 1", O_RDWR, read_one},
    {"read 0", O_RDWR, read_zero},
    {"read SIZE_MAX", O_RDWR, read_size_max},
    {"read into the kernel", O_RDWR, read_kernel},
    {"read 8193", O_RDWR, read_long},
    {"read O_WRONLY", O_WRONLY, read_one},
    {"read O_PATH", O_PATH, read_one},
    {"write 2", O_RDWR, write_two},
    {"write 0", O_RDWR, write_zero},
    {"write SIZE_MAX", O_RDWR, write_size_max},
    {"write from the kernel", O_RDWR, write_kernel},
    {"write 8193", O_RDWR, write_long},
    {"write O_RDONLY", O_RDONLY, write_two},
    {"pread 1 at 1000", O_RDWR, pread_one},
    {"pread64 1 at 1000", O_RDWR, pread64_one},
    {"pread at -1", O_RDWR, pread_negative},
    {"pread64 at INT64_MAX", O_RDWR, pread64_at_end},
    {"pread O_WRONLY", O_WRONLY, pread_one},
    {"pread O_PATH", O_PATH, pread_one},
    {"pwrite 2 at 0", O_RDWR, pwrite_two},
    {"pwrite64 2 at 1000", O_RDWR, pwrite64_two},
    {"pwrite at -1", O_RDWR, pwrite_negative},
    {"pwrite O_RDONLY", O_RDONLY, pwrite_two},
    {"readv 1+1", O_RDWR, readv_two},
    {"readv no segment", O_RDWR, readv_none},
    {"readv no segment O_WRONLY", O_WRONLY, readv_none},
    {"readv 1+0+1", O_RDWR, readv_empty_middle},
    {"readv 1025 segments", O_RDWR, readv_too_many},
    {"writev 2+2", O_RDWR, writev_two},
    {"writev 2+unmapped", O_RDWR, writev_unmapped_second},
    {"writev array in the kernel", O_RDWR, writev_bad_array},
    {"writev O_RDONLY", O_RDONLY, writev_two},
    {"preadv 1+1 at 1000", O_RDWR, preadv_two},
    {"preadv64 1+1", O_RDWR, preadv64_two},
    {"preadv at -1", O_RDWR, preadv_negative},
    {"pwritev 2+2 at 1000", O_RDWR, pwritev_two},
    {"pwritev64 2", O_RDWR, pwritev64_one},
    {"preadv2 1+1 at 1000", O_RDWR, preadv2_at},
    {"preadv2 at -1", O_RDWR, preadv2_position},
    {"preadv2 RWF_NOWAIT", O_RDWR, preadv2_nowait},
    {"preadv64v2 1", O_RDWR, preadv64v2_one},
    {"pwritev2 at -1", O_RDWR, pwritev2_one},
    {"pwritev2 RWF_APPEND", O_RDWR, pwritev2_append},
    {"pwritev64v2 2", O_RDWR, pwritev64v2_one},
    {"mmap shared read", O_RDWR, mmap_shared_read},
    {"mmap shared write", O_RDWR, mmap_shared_write},
    {"mmap private", O_RDWR, mmap_private},
    {"mmap64 shared write", O_RDWR, mmap64_shared},
    {"mmap offset 1", O_RDWR, mmap_unaligned},
    {"mmap length 0", O_RDWR, mmap_empty},
    {"mmap shared write O_RDONLY", O_RDONLY, mmap_shared_write},
    {"mmap shared read O_WRONLY", O_WRONLY, mmap_shared_read},
    {"mmap O_PATH", O_PATH, mmap_shared_read},
    {"fsync", O_RDWR, fsync_door},
    {"fdatasync", O_RDWR, fdatasync_door},
    {"fsync O_PATH", O_PATH, fsync_door},
    {"ftruncate 0", O_RDWR, ftruncate_door},
    {"ftruncate64 4096", O_RDWR, ftruncate64_door},
    {"ftruncate -1", O_RDWR, ftruncate_negative},
    {"fallocate", O_RDWR, fallocate_door},
    {"fallocate64 KEEP_SIZE", O_RDWR, fallocate64_door},
    {"fallocate length 0", O_RDWR, fallocate_empty},
    {"fallocate unknown mode", O_RDWR, fallocate_unknown_mode},
    {"fallocate O_RDONLY", O_RDONLY, fallocate_door},
    {"posix_fallocate", O_RDWR, posix_fallocate_door},
    {"posix_fallocate64", O_RDWR, posix_fallocate64_door},
    {"sendfile into", O_RDWR, sendfile_into},
    {"sendfile into, empty file", O_RDWR, sendfile_into_empty},
    {"sendfile64 from", O_RDWR, sendfile64_from},
    {"sendfile into O_RDONLY", O_RDONLY, sendfile_into},
    {"splice into", O_RDWR, splice_into},
    {"splice from", O_RDWR, splice_from},
    {"splice into, offset on the pipe", O_RDWR, splice_into_at},
    {"tee from", O_RDWR, tee_from},
    {"vmsplice into", O_RDWR, vmsplice_into},
    {"copy_file_range into", O_RDWR, copy_into},
    {"copy_file_range from", O_RDWR, copy_from},
    {"lseek SEEK_SET", O_RDWR, lseek_set},
    {"lseek SEEK_CUR", O_RDWR, lseek_current},
    {"lseek64 SEEK_END", O_RDWR, lseek64_end},
    {"lseek O_PATH", O_PATH, lseek_set},
    {"F_GETFL O_RDWR", O_RDWR, getfl},
    {"F_GETFL O_RDONLY", O_RDONLY, getfl},
    {"F_GETFL O_WRONLY", O_WRONLY, getfl},
    {"F_GETFL O_PATH", O_PATH, getfl},
    {"F_SETFL O_APPEND", O_RDWR, setfl_append},
    {"F_SETFL O_DIRECT", O_RDWR, setfl_direct},
    {"F_SETFL O_NONBLOCK", O_RDWR, setfl_nonblock},
    {"F_GET_SEALS", O_RDWR, get_seals},
    {"F_ADD_SEALS", O_RDWR, add_seals},
    {"ioctl I2C_SLAVE O_PATH", O_PATH, ioctl_bind},
    {"ioctl FIONREAD", O_RDWR, ioctl_fionread},
    {"fchmod 0660", O_RDWR, fchmod_door},
    {"fchown root", O_RDWR, fchown_door},
    {"stdio fwrite", O_RDWR, stdio_write},
    {"stdio fseek then fwrite", O_RDWR, stdio_seek_write},
};

// Every row gets a freshly prepared chip and a descriptor of its own, so flags set by one door do
// not carry over to the next.
void run_io_doors(void)
{
    for (const DoorCase &door : io_doors) {
        prepare_chip();
        const int fd = open_bound(door.open_flags);
        if (fd < 0) {
            std::printf("%s: open failed: %s\n", door.name, strerrorname_np(errno));
            continue;
        }
        // Removes what binding may have left in errno before the door runs.
        errno = 0;
        const Outcome outcome = door.door(fd);
        // For an O_PATH descriptor the client check is skipped, since its ioctl would fail
        // whatever the door did.
        print_line(door.name, outcome, (door.open_flags & O_PATH) != 0 ? -1 : fd);
        close(fd);
    }
}

// --- the path doors ------------------------------------------------------------------------------
void describe_node(char (&note)[64], mode_t mode, dev_t device, uid_t owner, gid_t group)
{
    // Taking the note as a reference to an array keeps sizeof at 64, not the size of a pointer.
    // The mask drops the file type bits: a mode of 020660 prints as type=chr and mode=0660.
    std::snprintf(note, sizeof note, "type=%s rdev=%u,%u mode=%04o uid=%u gid=%u", S_ISCHR(mode) ? "chr" : "other",
                  major(device), minor(device), mode & 07777, owner, group);
}

// status is a reference on purpose. The callers fill it in the same argument list, in no fixed
// order, and a copy might be made before the call has run. After a failure no note is written, so
// values left by an earlier call are not shown.
Outcome with_stat(int result, const struct stat &status)
{
    Outcome outcome = returned(result);
    // Asking for a node's details sends no message, so the chip is not prepared or read for these
    // doors.
    outcome.observe_chip = false;
    if (result == 0) {
        describe_node(outcome.note, status.st_mode, status.st_rdev, status.st_uid, status.st_gid);
    }
    return outcome;
}

void run_stat_doors(void)
{
    struct stat status = {};
    print_line("stat", with_stat(stat(bus_path, &status), status), -1);
    print_line("lstat", with_stat(lstat(bus_path, &status), status), -1);
    print_line("fstatat", with_stat(fstatat(AT_FDCWD, bus_path, &status, 0), status), -1);
    const int fd = open(bus_path, O_RDWR);
    print_line("fstat", with_stat(fstat(fd, &status), status), -1);
    close(fd);
    struct statx extended = {};
    const int result = statx(AT_FDCWD, bus_path, 0, STATX_BASIC_STATS, &extended);
    Outcome outcome = returned(result);
    outcome.observe_chip = false;
    if (result == 0) {
        // statx gives the device number in two parts; they are joined because describe_node takes
        // a dev_t and splits it again.
        describe_node(outcome.note, extended.stx_mode, makedev(extended.stx_rdev_major, extended.stx_rdev_minor),
                      extended.stx_uid, extended.stx_gid);
    }
    print_line("statx", outcome, -1);
    Outcome access_outcome = returned(access(bus_path, R_OK | W_OK));
    access_outcome.observe_chip = false;
    print_line("access R_OK|W_OK", access_outcome, -1);
}

// An open door: the descriptor it gave, bound, then one message through it.
void print_open(const char *name, int fd)
{
    // The open ran as an argument of print_open, so errno is still its own when it is read here.
    Outcome outcome = returned(fd < 0 ? -1 : 0);
    if (fd >= 0) {
        ioctl(fd, I2C_SLAVE, chip_address);
        // The message goes out before print_line reads the chip, so a working descriptor gives
        // write=2 and chip=22,a1,22.
        std::snprintf(outcome.note, sizeof outcome.note, "write=%zd", write(fd, pair_a1, 2));
    }
    print_line(name, outcome, fd);
    // print_open owns the descriptor it is given, so callers must pass one that nobody else
    // closes.
    if (fd >= 0) {
        close(fd);
    }
}

// The chip is prepared before each open and not between the open and print_open, because the
// observer's calls could overwrite the errno to be shown.
void run_open_doors(void)
{
    prepare_chip();
    print_open("open O_DIRECT", open(bus_path, O_RDWR | O_DIRECT));
    prepare_chip();
    // The path is spelled out here and has to change together with bus_path.
    print_open("open with a trailing slash", open("/dev/i2c-1/", O_RDWR));
    // creat makes a file where there is no node: it is only tried on a device node.
    struct stat node = {};
    prepare_chip();
    if (stat(bus_path, &node) == 0 && S_ISCHR(node.st_mode)) {
        print_open("creat", creat(bus_path, 0600));
    } else {
        std::printf("creat: not tried, %s is no device node\n", bus_path);
    }
    prepare_chip();
    FILE *stream = std::fopen(bus_path, "r+");
    // The duplicate is for print_open to bind and close, while the stream keeps its own descriptor
    // for fclose.
    print_open("fopen r+", stream == nullptr ? -1 : dup(fileno(stream)));
    if (stream != nullptr) {
        std::fclose(stream);
    }
    prepare_chip();
    FILE *null_stream = std::fopen("/dev/null", "r");
    FILE *reopened = null_stream == nullptr ? nullptr : std::freopen(bus_path, "r+", null_stream);
    print_open("freopen r+", reopened == nullptr ? -1 : dup(fileno(reopened)));
    // A successful freopen returns the same stream, so closing null_stream covers that case too
    // and reopened must not be closed as well.
    if (null_stream != nullptr) {
        std::fclose(null_stream);  // a failed freopen closed the file but left the stream to free
    }
    char link_path[PATH_MAX];
    std::snprintf(link_path, sizeof link_path, "%s/door-probe-bus", scratch_directory);
    // A link left by an interrupted run would make symlink fail.
    unlink(link_path);
    prepare_chip();
    // If symlink fails, its errno is what the line shows. The link's name has nothing of the bus
    // in it, so the bus can only be found by following the link.
    print_open("open through a link of another name", symlink(bus_path, link_path) == 0 ? open(link_path, O_RDWR) : -1);
    unlink(link_path);
}

// A reopen through /proc/self/fd is a new client: binding it elsewhere leaves the first one at the chip.
void run_reopen_door(void)
{
    prepare_chip();
    const int fd = open_bound(O_RDWR);
    char path[PATH_MAX];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    // Opening this path makes a new open file, whereas dup would share the existing one and its
    // bound address.
    const int again = open(path, O_RDWR);
    Outcome outcome = returned(again);
    if (again >= 0) {
        const int bound = ioctl(again, I2C_SLAVE, other_address);
        // The write goes through the first descriptor after the second was bound to 0x48. With
        // separate clients, a2 reaches 0x68 and chip=22,a2,22; with a shared address the pair
        // would go elsewhere and the line would show 11,11,22.
        std::snprintf(outcome.note, sizeof outcome.note, "bind=%d write=%zd", bound, write(fd, pair_a2, 2));
        close(again);
    }
    print_line("open /proc/self/fd/N", outcome, fd);
    close(fd);
}

}  // namespace

// The observer has to be open and bound before the run functions, since they set up and read the
// chip through it. Once it is, the exit status is 0 whatever the doors return: the printed lines
// are the result.
int main(int argc, char **argv)
{
    if (argc > 1) {
        scratch_directory = argv[1];
    }
    // Line buffering holds even when the output goes to a file or pipe, so the lines of finished
    // doors are there if a later one hangs or ends the process.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    observer = open(bus_path, O_RDWR);
    // Binding sends nothing over the bus, so this finds a missing node or a refused address. A
    // chip that does not answer shows up first in prepare_chip.
    if (observer < 0 || ioctl(observer, I2C_SLAVE, chip_address) != 0) {
        std::printf("# no chip at 0x%02lx on %s: %s\n", chip_address, bus_path, strerrorname_np(errno));
        return 1;
    }
    run_io_doors();
    run_stat_doors();
    run_open_doors();
    run_reopen_door();
    close(observer);
    return 0;
}
