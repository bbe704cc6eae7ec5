// i2c-dev on the simulated bus. SMBus commands become one or two I2C messages, as the kernel's
// emulation for plain I2C adapters builds them: the command byte written, then a read after a repeated
// START; a word is sent low byte first; with PEC a CRC-8 byte is appended to writes and checked on reads.
#include "preload/i2c_dev.h"

#include "board/board_setup.h"
#include "board/bus.h"
#include "board/fault_point.h"
#include "board/real_libc.h"
#include "board/i2c_limits.h"
#include "board/trace.h"
#include "preload/user_memory.h"

#include "board/board_env.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

// The open file of i2c-dev (the kernel's struct file with its i2c_client): what a descriptor and its
// dups share.
struct I2cDevFile {
    int references;         // descriptors on it; 0: the slot is free
    std::uint16_t address;  // the bound chip address (0 until bound, as in i2c-dev)
    bool pec;               // SMBus packet error checking requested (I2C_PEC)
    bool ten_bit;           // 10-bit addressing requested (I2C_TENBIT)
};

namespace {

constexpr const char *bus_paths[] = {"/dev/i2c-1", "/dev/i2c/1"};
// The stand-in file behind a bus descriptor: reads and writes never reach it.
constexpr const char *bus_stand_in = "/dev/null";
constexpr int flags_not_for_a_device = O_CREAT | O_TRUNC | O_EXCL | O_DIRECTORY | O_APPEND;
constexpr std::size_t open_event_size = PATH_MAX + 16;

// One open file per descriptor at most, so the pool never runs out before the descriptor table.
I2cDevFile files[FD_TABLE_SIZE];
constexpr std::uint16_t max_seven_bit_address = 0x7f;
constexpr unsigned long max_ten_bit_address = 0x3ff;
// read() and write() messages up to this size are copied through a buffer on the stack; longer ones
// through a scratch mapping.
constexpr std::size_t copied_message = 256;
constexpr unsigned long adapter_functions = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;

// SMBus messages: command, up to a block of data with its count, and the PEC byte.
constexpr std::size_t smbus_write_buffer = I2C_SMBUS_BLOCK_MAX + 3;
constexpr std::size_t smbus_read_buffer = I2C_SMBUS_BLOCK_MAX + 2;
constexpr std::size_t smbus_word_write = 3;  // command, low byte, high byte
constexpr int bits_per_byte = 8;
constexpr std::uint8_t low_byte_mask = 0xff;

// SMBus PEC: CRC-8 with polynomial x^8 + x^2 + x + 1 over every byte of the transaction, each address
// byte included with its read/write bit.
constexpr std::uint8_t pec_polynomial = 0x07;
constexpr std::uint8_t crc_top_bit = 0x80;

constexpr std::size_t event_size = 48;

std::uint8_t crc8_byte(std::uint8_t crc, std::uint8_t byte)
{
    crc ^= byte;
    for (int bit = 0; bit < bits_per_byte; ++bit) {
        crc = (crc & crc_top_bit) != 0 ? static_cast<std::uint8_t>((crc << 1) ^ pec_polynomial)
                                       : static_cast<std::uint8_t>(crc << 1);
    }
    return crc;
}

std::uint8_t pec_of_message(std::uint8_t crc, const BusMessage &message, std::size_t length)
{
    crc = crc8_byte(crc, static_cast<std::uint8_t>((message.address << 1) | (message.read ? 1 : 0)));
    for (std::size_t i = 0; i < length; ++i) {
        crc = crc8_byte(crc, message.data[i]);
    }
    return crc;
}

I2cDevFile *new_file(void)
{
    for (I2cDevFile &file : files) {
        if (file.references == 0) {
            file = I2cDevFile{1, 0, false, false};
            return &file;
        }
    }
    return nullptr;
}

// /dev/null, the stand-in, is character device 1:3 on every Linux system.
constexpr unsigned null_device_major = 1;
constexpr unsigned null_device_minor = 3;
constexpr int decimal_base = 10;
constexpr int hex_base = 16;
constexpr std::size_t hand_on_entry_size = 32;
constexpr char hand_on_pad = ' ';
constexpr char hand_on_separator = ':';

// This process's BOARDSIM_BUS_FDS value, rewritten in place: what an exec hands on.
char *hand_on_text;
std::size_t hand_on_room;
// Descriptors below this may be bus descriptors.
int highest_bus_fd;

int file_index(const I2cDevFile *file)
{
    return static_cast<int>(file - files);
}

void note_bus_fd(int fd)
{
    if (fd + 1 > highest_bus_fd) {
        highest_bus_fd = fd + 1;
    }
}

// Rewrites the handed-on list after a change: "FD:FILE:ADDRESS:PEC:TENBIT " for each bus descriptor
// that survives exec, the rest padded with spaces. Descriptors that do not fit are not handed on.
void hand_on(void)
{
    if (hand_on_text == nullptr) {
        return;
    }
    std::size_t used = 0;
    for (int fd = 0; fd < highest_bus_fd; ++fd) {
        const TrackedFd *tracked = fd_table_find(fd);
        if (tracked == nullptr || tracked->kind != TrackedKind::bus || tracked->close_on_exec) {
            continue;
        }
        char entry[hand_on_entry_size];
        const int length = std::snprintf(entry, sizeof entry, "%d:%d:%x:%d:%d ", fd, file_index(tracked->file),
                                         static_cast<unsigned>(tracked->file->address), tracked->file->pec ? 1 : 0,
                                         tracked->file->ten_bit ? 1 : 0);
        if (length > 0 && used + static_cast<std::size_t>(length) <= hand_on_room) {
            std::memcpy(hand_on_text + used, entry, static_cast<std::size_t>(length));
            used += static_cast<std::size_t>(length);
        }
    }
    std::memset(hand_on_text + used, hand_on_pad, hand_on_room - used);
}

// Whether fd is open on the stand-in device, as the board left it before the exec.
bool is_stand_in(int fd)
{
    struct stat status = {};
    return fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) &&
           status.st_rdev == makedev(null_device_major, null_device_minor);
}

struct InheritedEntry {
    long fd;
    long file;
    long address;
    long pec;
    long ten_bit;
};

// Parses "FD:FILE:ADDRESS:PEC:TENBIT" at *text, moving *text past it; false at the end or on garbage.
bool next_entry(const char **text, InheritedEntry *entry)
{
    const char *at = *text;
    while (*at == hand_on_pad) {
        ++at;
    }
    long *fields[] = {&entry->fd, &entry->file, &entry->address, &entry->pec, &entry->ten_bit};
    for (std::size_t i = 0; i < sizeof fields / sizeof fields[0]; ++i) {
        char *end = nullptr;
        *fields[i] = std::strtol(at, &end, fields[i] == &entry->address ? hex_base : decimal_base);
        const char expected = i + 1 < sizeof fields / sizeof fields[0] ? hand_on_separator : hand_on_pad;
        if (end == at || (*end != expected && !(expected == hand_on_pad && *end == '\0'))) {
            return false;
        }
        at = *end == '\0' ? end : end + 1;
    }
    *text = at;
    return entry->fd >= 0 && entry->fd < FD_TABLE_SIZE && entry->file >= 0 && entry->file < FD_TABLE_SIZE &&
           entry->address >= 0 && static_cast<unsigned long>(entry->address) <= max_ten_bit_address;
}

// The new open file for an inherited entry: shared with earlier entries of the same old file.
I2cDevFile *inherited_file(const InheritedEntry &entry, const long *old_files, I2cDevFile **new_files, int count)
{
    for (int i = 0; i < count; ++i) {
        if (old_files[i] == entry.file) {
            new_files[i]->references++;
            return new_files[i];
        }
    }
    I2cDevFile *file = new_file();
    if (file != nullptr) {
        file->address = static_cast<std::uint16_t>(entry.address);
        file->pec = entry.pec != 0;
        file->ten_bit = entry.ten_bit != 0;
    }
    return file;
}

void trace_open(const char *path, int error_number)
{
    char event[open_event_size];
    std::snprintf(event, sizeof event, "open %s", path);
    if (error_number == 0) {
        trace_event(event);
    } else {
        trace_event_error(event, error_number);
    }
}

// 0 when the bus can be opened, else -errno (traced).
int bus_available(const char *path)
{
    int status = fault_point_open(bus_messages_done() + 1);
    if (status == 0 && board_state() == nullptr) {
        status = -EIO;
    }
    if (status != 0) {
        trace_open(path, -status);
    }
    return status;
}

// Tracks fd as a new open file of the bus and traces the open; -EMFILE when it cannot be tracked
// (the caller then closes it again).
int track(const char *path, int fd, bool close_on_exec)
{
    TrackedFd *tracked = fd_table_add(fd, TrackedKind::bus);
    I2cDevFile *file = tracked == nullptr ? nullptr : new_file();
    if (file == nullptr) {
        fd_table_remove(fd);
        trace_open(path, EMFILE);
        return -EMFILE;
    }
    tracked->file = file;
    tracked->close_on_exec = close_on_exec;
    note_bus_fd(fd);
    trace_open(path, 0);
    hand_on();
    return 0;
}

// Drops fd's tracking and its reference to the open file.
void untrack(int fd)
{
    TrackedFd *tracked = fd_table_find(fd);
    const bool bus = tracked != nullptr && tracked->kind == TrackedKind::bus;
    if (bus && tracked->file != nullptr) {
        tracked->file->references--;
    }
    fd_table_remove(fd);
    if (bus) {
        hand_on();
    }
}

// The result of a close once the descriptor is gone: close-fails, else what the C library said.
int closed(int result)
{
    const int status = result == 0 ? 0 : -errno;
    const int fault = fault_point_close(bus_messages_done() + 1);
    if (fault != 0) {
        trace_event_error("close", -fault);
        return fault;
    }
    trace_event("close");
    return status;
}

// Runs messages as one transaction.
int transfer(BusMessage *messages, std::size_t count)
{
    std::size_t traced = 0;
    return bus_transfer(messages, count, &traced);
}

// I2C_SLAVE and I2C_SLAVE_FORCE: 7-bit addresses, or 10-bit ones after I2C_TENBIT, as i2c-dev checks.
int bind_address(TrackedFd *bus, unsigned long address, bool force)
{
    char event[event_size];
    std::snprintf(event, sizeof event, "bind 0x%02lx%s", address, force ? " force" : "");
    const unsigned long highest = bus->file->ten_bit ? max_ten_bit_address : max_seven_bit_address;
    const int status = address > highest ? -EINVAL : fault_point_bind(bus_messages_done() + 1, force);
    if (status != 0) {
        trace_event_error(event, -status);
        return status;
    }
    bus->file->address = static_cast<std::uint16_t>(address);
    trace_event(event);
    hand_on();
    return 0;
}

struct SmbusTransfer {
    BusMessage messages[2];
    std::size_t count;
    std::uint8_t out[smbus_write_buffer];
    std::uint8_t in[smbus_read_buffer];
};

// Builds the messages of one SMBus command; 0 or -errno.
int build_smbus(SmbusTransfer *t, std::uint16_t address, int read_write, std::uint8_t command, int size,
                const i2c_smbus_data *data)
{
    const bool reading = read_write == I2C_SMBUS_READ;
    t->out[0] = command;
    t->messages[0] = BusMessage{address, false, t->out, 1};
    t->messages[1] = BusMessage{address, true, t->in, 0};
    t->count = reading ? 2 : 1;
    switch (size) {
    case I2C_SMBUS_QUICK:
        t->messages[0] = BusMessage{address, reading, t->out, 0};
        t->count = 1;
        return 0;
    case I2C_SMBUS_BYTE:
        if (reading) {
            t->messages[0] = BusMessage{address, true, t->in, 1};
            t->count = 1;
        }
        return 0;
    case I2C_SMBUS_BYTE_DATA:
        if (reading) {
            t->messages[1].length = 1;
        } else {
            t->out[1] = data->byte;
            t->messages[0].length = 2;
        }
        return 0;
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
        if (reading && size == I2C_SMBUS_WORD_DATA) {
            t->messages[1].length = 2;
            return 0;
        }
        t->out[1] = static_cast<std::uint8_t>(data->word & low_byte_mask);
        t->out[2] = static_cast<std::uint8_t>(data->word >> bits_per_byte);
        t->messages[0].length = smbus_word_write;
        if (size == I2C_SMBUS_PROC_CALL) {
            t->messages[1].length = 2;
            t->count = 2;
        }
        return 0;
    case I2C_SMBUS_BLOCK_DATA:
        if (reading) {
            return -EOPNOTSUPP;  // needs a controller that reads the length byte itself
        }
        if (data->block[0] == 0 || data->block[0] > I2C_SMBUS_BLOCK_MAX) {
            return -EINVAL;
        }
        std::memcpy(&t->out[1], data->block, data->block[0] + 1u);
        t->messages[0].length = data->block[0] + 2u;
        return 0;
    case I2C_SMBUS_I2C_BLOCK_DATA:
        if (data->block[0] > I2C_SMBUS_BLOCK_MAX) {
            return -EINVAL;
        }
        if (reading) {
            t->messages[1].length = data->block[0];
        } else {
            std::memcpy(&t->out[1], &data->block[1], data->block[0]);
            t->messages[0].length = data->block[0] + 1u;
        }
        return 0;
    default:
        return -EOPNOTSUPP;
    }
}

// PEC on an SMBus transfer: the last write gets its CRC byte, a final read one extra byte to check.
void add_pec(SmbusTransfer *t, std::uint8_t *partial)
{
    BusMessage &first = t->messages[0];
    BusMessage &last = t->messages[t->count - 1];
    *partial = 0;
    if (!first.read) {
        if (t->count == 1) {
            first.data[first.length] = pec_of_message(0, first, first.length);
            first.length++;
        } else {
            *partial = pec_of_message(0, first, first.length);
        }
    }
    if (last.read) {
        last.length++;
    }
}

int check_pec(const SmbusTransfer *t, std::uint8_t partial)
{
    const BusMessage &last = t->messages[t->count - 1];
    if (!last.read) {
        return 0;
    }
    const std::uint8_t expected = pec_of_message(partial, last, last.length - 1);
    return expected == last.data[last.length - 1] ? 0 : -EBADMSG;
}

void store_smbus_result(const SmbusTransfer *t, int size, i2c_smbus_data *data)
{
    switch (size) {
    case I2C_SMBUS_BYTE:
    case I2C_SMBUS_BYTE_DATA:
        data->byte = t->in[0];
        break;
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
        data->word = static_cast<std::uint16_t>(t->in[0] | (t->in[1] << bits_per_byte));
        break;
    case I2C_SMBUS_I2C_BLOCK_DATA:
        std::memcpy(&data->block[1], t->in, data->block[0]);
        break;
    default:
        break;
    }
}

bool valid_smbus_size(int size)
{
    switch (size) {
    case I2C_SMBUS_QUICK:
    case I2C_SMBUS_BYTE:
    case I2C_SMBUS_BYTE_DATA:
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
    case I2C_SMBUS_BLOCK_DATA:
    case I2C_SMBUS_I2C_BLOCK_BROKEN:
    case I2C_SMBUS_BLOCK_PROC_CALL:
    case I2C_SMBUS_I2C_BLOCK_DATA:
        return true;
    default:
        return false;
    }
}

// The bytes of i2c_smbus_data that i2c-dev copies for a command size: a byte, a word, or the block.
std::size_t smbus_data_size(int size)
{
    switch (size) {
    case I2C_SMBUS_BYTE:
    case I2C_SMBUS_BYTE_DATA:
        return sizeof(std::uint8_t);
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
        return sizeof(std::uint16_t);
    default:
        return sizeof(i2c_smbus_data);
    }
}

// Runs one SMBus command on data, already in the board's memory; 0 or -errno.
int run_smbus(TrackedFd *bus, int read_write, std::uint8_t command, int size, i2c_smbus_data *data)
{
    // The old I2C block read always asked for a whole block; i2cdump's "i" mode still uses it.
    if (size == I2C_SMBUS_I2C_BLOCK_BROKEN) {
        size = I2C_SMBUS_I2C_BLOCK_DATA;
        if (read_write == I2C_SMBUS_READ) {
            data->block[0] = I2C_SMBUS_BLOCK_MAX;
        }
    }
    if (size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL) {
        read_write = I2C_SMBUS_READ;
    }
    SmbusTransfer t = {};
    int status = build_smbus(&t, bus->file->address, read_write, command, size, data);
    if (status != 0) {
        return status;
    }
    const bool with_pec = bus->file->pec && size != I2C_SMBUS_QUICK && size != I2C_SMBUS_I2C_BLOCK_DATA;
    std::uint8_t partial_pec = 0;
    if (with_pec) {
        add_pec(&t, &partial_pec);
    }
    status = transfer(t.messages, t.count);
    if (status == 0 && with_pec) {
        status = check_pec(&t, partial_pec);
    }
    if (status == 0 && read_write == I2C_SMBUS_READ && size != I2C_SMBUS_QUICK) {
        store_smbus_result(&t, size, data);
    }
    return status;
}

// I2C_SMBUS in i2c-dev's order: the request copied in, its size and direction checked, the data
// copied in where the command sends some (or, for a block read, to learn its length), the command
// run, the data copied out where it returns some.
int smbus(TrackedFd *bus, void *arg)
{
    i2c_smbus_ioctl_data request = {};
    int status = user_copy_in(&request, arg, sizeof request);
    if (status != 0) {
        return status;
    }
    const int size = static_cast<int>(request.size);
    const int read_write = request.read_write;
    if (!valid_smbus_size(size) || (read_write != I2C_SMBUS_READ && read_write != I2C_SMBUS_WRITE)) {
        return -EINVAL;
    }
    i2c_smbus_data data = {};
    if (size == I2C_SMBUS_QUICK || (size == I2C_SMBUS_BYTE && read_write == I2C_SMBUS_WRITE)) {
        return run_smbus(bus, read_write, request.command, size, &data);
    }
    if (request.data == nullptr) {
        return -EINVAL;
    }
    const std::size_t data_size = smbus_data_size(size);
    const bool returns_data = size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL || read_write == I2C_SMBUS_READ;
    if (size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL || size == I2C_SMBUS_I2C_BLOCK_DATA ||
        read_write == I2C_SMBUS_WRITE) {
        status = user_copy_in(&data, request.data, data_size);
        if (status != 0) {
            return status;
        }
    }
    status = run_smbus(bus, read_write, request.command, size, &data);
    if (status == 0 && returns_data) {
        status = user_copy_out(request.data, &data, data_size);
    }
    return status;
}

// A buffer of the board's own for messages too long for the stack: an anonymous mapping of its own,
// so the board never uses the heap, and unmapped again when the call ends.
class Scratch {
public:
    explicit Scratch(std::size_t size)
        : size_(size), bytes_(size == 0 ? nullptr : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
    {
    }
    ~Scratch()
    {
        if (bytes_ != nullptr && bytes_ != MAP_FAILED) {
            munmap(bytes_, size_);
        }
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    // nullptr when the mapping failed (or nothing was asked for).
    std::uint8_t *bytes(void) const
    {
        return bytes_ == MAP_FAILED ? nullptr : static_cast<std::uint8_t *>(bytes_);
    }

private:
    std::size_t size_;
    void *bytes_;
};

// One message of I2C_RDWR checked as i2c-dev checks it: its length, then its buffer copied in (i2c-dev
// copies every one in, a read's too, so each must be readable), then what the adapter can do.
int combined_message(const i2c_msg &m, std::uint8_t *copy, BusMessage *message)
{
    if (m.len > I2C_DEV_MAX_MESSAGE_LENGTH) {
        return -EINVAL;
    }
    const int status = user_copy_in(copy, m.buf, m.len);
    if (status != 0) {
        return status;
    }
    if ((m.flags & I2C_M_TEN) != 0 || m.addr > max_seven_bit_address) {
        return -EINVAL;  // the adapter has 7-bit addresses only
    }
    if ((m.flags & I2C_M_RECV_LEN) != 0) {
        return -EOPNOTSUPP;
    }
    *message = BusMessage{m.addr, (m.flags & I2C_M_RD) != 0, copy, m.len};
    return 0;
}

// The Pi's controller (i2c-bcm2835) reads only in the last message of a transaction and refuses any
// other combination before it starts.
int adapter_can_combine(const BusMessage *messages, std::uint32_t count)
{
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
        if (messages[i].read) {
            return -EOPNOTSUPP;
        }
    }
    return 0;
}

// After the transfer i2c-dev copies the read messages out from the last to the first, so where two
// share a buffer the first one's bytes stay; a bad buffer fails the call though its data was moved.
int copy_reads_out(const i2c_msg *msgs, const BusMessage *messages, std::uint32_t count)
{
    int status = 0;
    for (std::uint32_t i = count; i-- > 0;) {
        if (messages[i].read && user_copy_out(msgs[i].buf, messages[i].data, messages[i].length) != 0) {
            status = -EFAULT;
        }
    }
    return status;
}

int combined_transfer(void *arg)
{
    i2c_rdwr_ioctl_data request = {};
    int status = user_copy_in(&request, arg, sizeof request);
    if (status != 0) {
        return status;
    }
    if (request.msgs == nullptr || request.nmsgs == 0 || request.nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) {
        return -EINVAL;
    }
    i2c_msg msgs[I2C_RDWR_IOCTL_MAX_MSGS];
    status = user_copy_in(msgs, request.msgs, request.nmsgs * sizeof msgs[0]);
    if (status != 0) {
        return status;
    }
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < request.nmsgs; ++i) {
        total += msgs[i].len <= I2C_DEV_MAX_MESSAGE_LENGTH ? msgs[i].len : 0;
    }
    Scratch scratch(total);
    if (total != 0 && scratch.bytes() == nullptr) {
        return -ENOMEM;
    }
    BusMessage messages[I2C_RDWR_IOCTL_MAX_MSGS];
    std::uint8_t *copy = scratch.bytes();
    for (std::uint32_t i = 0; i < request.nmsgs; ++i) {
        status = combined_message(msgs[i], copy, &messages[i]);
        if (status != 0) {
            return status;
        }
        copy += msgs[i].len;
    }
    status = adapter_can_combine(messages, request.nmsgs);
    if (status == 0) {
        status = transfer(messages, request.nmsgs);
    }
    if (status == 0) {
        status = copy_reads_out(msgs, messages, request.nmsgs);
    }
    return status != 0 ? status : static_cast<int>(request.nmsgs);
}

// The argument of I2C_RETRIES and I2C_TIMEOUT, which i2c-dev keeps in an int.
int count_setting(unsigned long value)
{
    return value > INT_MAX ? -EINVAL : 0;
}

// A message of the bound address; a 10-bit descriptor cannot send on this adapter.
int plain_message(const TrackedFd *bus, bool read, std::uint8_t *data, std::size_t count)
{
    if (bus->file->ten_bit) {
        return -EINVAL;
    }
    BusMessage message{bus->file->address, read, data, count};
    return transfer(&message, 1);
}

}  // namespace

bool i2c_dev_is_path(const char *path)
{
    for (const char *bus_path : bus_paths) {
        if (std::strcmp(path, bus_path) == 0) {
            return true;
        }
    }
    return false;
}

int i2c_dev_open(const char *path, int flags)
{
    int status = bus_available(path);
    if (status != 0) {
        return status;
    }
    const int fd = real_open(bus_stand_in, flags & ~flags_not_for_a_device, 0);
    if (fd < 0) {
        trace_open(path, errno);
        return -errno;
    }
    status = track(path, fd, (flags & O_CLOEXEC) != 0);
    if (status != 0) {
        real_close(fd);
        return status;
    }
    return fd;
}

int i2c_dev_close(int fd)
{
    untrack(fd);
    return closed(real_close(fd));
}

int i2c_dev_duplicated(int from_fd, int to_fd, bool close_on_exec)
{
    const TrackedFd *from = fd_table_find(from_fd);
    if (from == nullptr || from->kind != TrackedKind::bus) {
        return 0;
    }
    TrackedFd *to = fd_table_add(to_fd, TrackedKind::bus);
    if (to == nullptr) {
        return -EMFILE;  // beyond the table, where no descriptor can stand for the bus
    }
    to->file = from->file;
    to->file->references++;
    to->close_on_exec = close_on_exec;
    note_bus_fd(to_fd);
    hand_on();
    return 0;
}

void i2c_dev_forget(int fd)
{
    untrack(fd);
}

void i2c_dev_set_close_on_exec(int fd, bool close_on_exec)
{
    TrackedFd *tracked = fd_table_find(fd);
    if (tracked != nullptr && tracked->kind == TrackedKind::bus) {
        tracked->close_on_exec = close_on_exec;
        hand_on();
    }
}

void i2c_dev_inherit(void)
{
    static bool inherited;
    if (inherited) {
        return;
    }
    inherited = true;
    char *value = std::getenv(BOARDSIM_ENV_BUS_FDS);
    if (value == nullptr) {
        return;
    }
    // The shortest entry, "3:0:0:0:0 ", takes ten characters.
    constexpr int shortest_entry = 10;
    constexpr int most_inherited = BOARDSIM_BUS_FDS_ROOM / shortest_entry;
    long old_files[most_inherited];
    I2cDevFile *new_files[most_inherited];
    int count = 0;
    const char *text = value;
    InheritedEntry entry = {};
    while (count < most_inherited && next_entry(&text, &entry)) {
        const int fd = static_cast<int>(entry.fd);
        if (fd_table_find(fd) != nullptr || !is_stand_in(fd)) {
            continue;
        }
        I2cDevFile *file = inherited_file(entry, old_files, new_files, count);
        TrackedFd *tracked = file == nullptr ? nullptr : fd_table_add(fd, TrackedKind::bus);
        if (tracked == nullptr) {
            continue;
        }
        tracked->file = file;
        note_bus_fd(fd);
        old_files[count] = entry.file;
        new_files[count] = file;
        ++count;
    }
    hand_on_text = value;
    hand_on_room = std::strlen(value);
    hand_on();
}

int i2c_dev_fopen(const char *path, const char *mode, FILE **stream)
{
    *stream = nullptr;
    int status = bus_available(path);
    if (status != 0) {
        return status;
    }
    FILE *opened = real_fopen(bus_stand_in, mode);
    if (opened == nullptr) {
        trace_open(path, errno);
        return -errno;
    }
    status = track(path, fileno(opened), std::strchr(mode, 'e') != nullptr);
    if (status != 0) {
        real_fclose(opened);
        return status;
    }
    *stream = opened;
    return 0;
}

int i2c_dev_fclose(FILE *stream)
{
    untrack(fileno(stream));
    return closed(real_fclose(stream));
}

// A buffer for one read() or write() message: on the stack for short ones, else a scratch mapping.
class MessageBuffer {
public:
    explicit MessageBuffer(std::size_t count) : scratch_(count > sizeof small_ ? count : 0)
    {
        bytes_ = count > sizeof small_ ? scratch_.bytes() : small_;
    }
    std::uint8_t *bytes(void) const
    {
        return bytes_;
    }

private:
    std::uint8_t small_[copied_message];
    Scratch scratch_;
    std::uint8_t *bytes_;
};

ssize_t i2c_dev_write(TrackedFd *bus, const void *buf, std::size_t count)
{
    if (count > I2C_DEV_MAX_MESSAGE_LENGTH) {
        count = I2C_DEV_MAX_MESSAGE_LENGTH;
    }
    MessageBuffer copy(count);
    if (copy.bytes() == nullptr) {
        return -ENOMEM;
    }
    int status = user_copy_in(copy.bytes(), buf, count);
    if (status == 0) {
        status = plain_message(bus, false, copy.bytes(), count);
    }
    return status != 0 ? status : static_cast<ssize_t>(count);
}

ssize_t i2c_dev_read(TrackedFd *bus, void *buf, std::size_t count)
{
    if (count > I2C_DEV_MAX_MESSAGE_LENGTH) {
        count = I2C_DEV_MAX_MESSAGE_LENGTH;
    }
    MessageBuffer copy(count);
    if (copy.bytes() == nullptr) {
        return -ENOMEM;
    }
    int status = plain_message(bus, true, copy.bytes(), count);
    if (status == 0) {
        // As in the kernel, the message has been on the bus when a bad buffer turns up.
        status = user_copy_out(buf, copy.bytes(), count);
    }
    return status != 0 ? status : static_cast<ssize_t>(count);
}

int i2c_dev_ioctl(TrackedFd *bus, unsigned long request, void *arg)
{
    const auto value = reinterpret_cast<unsigned long>(arg);
    switch (request) {
    case I2C_SLAVE:
        return bind_address(bus, value, false);
    case I2C_SLAVE_FORCE:
        return bind_address(bus, value, true);
    case I2C_FUNCS:
        return user_copy_out(arg, &adapter_functions, sizeof adapter_functions);
    case I2C_TENBIT:
        bus->file->ten_bit = value != 0;
        hand_on();
        return 0;
    case I2C_PEC:
        bus->file->pec = value != 0;
        hand_on();
        return 0;
    case I2C_RETRIES:
    case I2C_TIMEOUT:
        return count_setting(value);
    case I2C_RDWR:
        return combined_transfer(arg);
    case I2C_SMBUS:
        return smbus(bus, arg);
    default:
        return -ENOTTY;
    }
}
