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
#include "board/trace_kernel.h"
#include "preload/bus_file.h"
#include "preload/user_memory.h"

#include <cerrno>
#include <climits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

namespace {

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

// The client flag that i2c-dev's I2C_PEC sets (the kernel's I2C_CLIENT_PEC); the SMBus emulation
// hands the client's flags on to its messages, so they show in the kernel's trace.
constexpr std::uint16_t client_pec_flag = 0x04;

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

void trace_open(const char *path, int error_number)
{
    trace_named_event("open", path, error_number);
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
int bind_address(int fd, BusClient *bus, unsigned long address, bool force)
{
    char event[event_size];
    std::snprintf(event, sizeof event, "bind 0x%02lx%s", address, force ? " force" : "");
    const unsigned long highest = bus->ten_bit != 0 ? max_ten_bit_address : max_seven_bit_address;
    int status = address > highest ? -EINVAL : fault_point_bind(bus_messages_done() + 1, force);
    if (status != 0) {
        trace_event_error(event, -status);
        return status;
    }
    bus->address = static_cast<std::uint16_t>(address);
    status = bus_file_store(fd, *bus);
    if (status == 0) {
        trace_event(event);
    }
    return status;
}

struct SmbusTransfer {
    BusMessage messages[2];
    std::size_t count = 0;
    std::uint8_t out[smbus_write_buffer] = {};
    std::uint8_t in[smbus_read_buffer] = {};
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
        if (data->block[0] > I2C_SMBUS_BLOCK_MAX) {
            return -EINVAL;  // a count of 0 is valid: the command and the count byte alone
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

// The flags that the kernel's emulation gives its messages: the client's, and I2C_M_DMA_SAFE on a
// block's message, for which it allocates a buffer of its own.
void mark_kernel_flags(SmbusTransfer *t, int size, bool reading, std::uint16_t client_flags)
{
    for (std::size_t i = 0; i < t->count; ++i) {
        t->messages[i].flags = client_flags;
    }
    const bool block = size == I2C_SMBUS_I2C_BLOCK_DATA || size == I2C_SMBUS_BLOCK_DATA;
    if (block) {
        t->messages[reading ? 1 : 0].flags |= I2C_M_DMA_SAFE;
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

// The SMBus emulation of one command on data, already in the board's memory; 0 or -errno.
int emulate_smbus(const BusClient *bus, int read_write, std::uint8_t command, int size, i2c_smbus_data *data)
{
    if (size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL) {
        read_write = I2C_SMBUS_READ;
    }
    SmbusTransfer t = {};
    int status = build_smbus(&t, bus->address, read_write, command, size, data);
    if (status != 0) {
        return status;
    }
    mark_kernel_flags(&t, size, read_write == I2C_SMBUS_READ, bus->pec != 0 ? client_pec_flag : 0);
    const bool with_pec = bus->pec != 0 && size != I2C_SMBUS_QUICK && size != I2C_SMBUS_I2C_BLOCK_DATA;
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

// Runs one SMBus command on data, already in the board's memory, as the kernel's core does on an
// adapter without SMBus of its own, with its smbus events around the emulation; 0 or -errno.
int run_smbus(const BusClient *bus, int read_write, std::uint8_t command, int size, i2c_smbus_data *data)
{
    // The old I2C block read always asked for a whole block; i2cdump's "i" mode still uses it. i2c-dev
    // turns it into an I2C block read before the core sees it.
    if (size == I2C_SMBUS_I2C_BLOCK_BROKEN) {
        size = I2C_SMBUS_I2C_BLOCK_DATA;
        if (read_write == I2C_SMBUS_READ) {
            data->block[0] = I2C_SMBUS_BLOCK_MAX;
        }
    }
    if (bus->ten_bit != 0) {
        return -EINVAL;  // the adapter has 7-bit addresses only, for SMBus commands as for messages
    }
    const KernelSmbusCommand traced{bus->address, static_cast<std::uint16_t>(bus->pec != 0 ? client_pec_flag : 0),
                                    static_cast<char>(read_write), command, size, data};
    trace_kernel_smbus_begins(traced);
    const int status = emulate_smbus(bus, read_write, command, size, data);
    trace_kernel_smbus_ends(traced, status);
    return status;
}

// I2C_SMBUS in i2c-dev's order: the request copied in, its size and direction checked, the data
// copied in where the command sends some (or, for a block read, to learn its length), the command
// run, the data copied out where it returns some.
int smbus(const BusClient *bus, void *arg)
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
    // i2c-dev copies each buffer into one of the kernel's own, which it marks as safe for DMA.
    *message = BusMessage{m.addr, (m.flags & I2C_M_RD) != 0, copy, m.len, static_cast<std::uint16_t>(m.flags | I2C_M_DMA_SAFE)};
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

// After the transfer the read messages are copied out (the adapter lets only the last one read); a
// bad buffer fails the call though its data was moved.
int copy_reads_out(const i2c_msg *msgs, const BusMessage *messages, std::uint32_t count)
{
    int status = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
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
    } else {
        // The Pi's driver refuses inside the core's transfer, whose trace shows the messages asked for.
        trace_kernel_transfer_begins(messages, request.nmsgs);
        trace_kernel_transfer_ends(messages, request.nmsgs, status);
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
int plain_message(const BusClient *bus, bool read, std::uint8_t *data, std::size_t count)
{
    if (bus->ten_bit != 0) {
        return -EINVAL;
    }
    BusMessage message{bus->address, read, data, count};
    return transfer(&message, 1);
}

// What the kernel refuses before or as i2c-dev opens: a directory asked for, an exclusive creation of
// the existing node, or direct I/O, which no character device offers (EINVAL after the driver's open,
// which only makes the client that is released again). O_PATH takes none of these but O_DIRECTORY.
int open_refusal(int flags)
{
    if ((flags & O_DIRECTORY) != 0) {
        return -ENOTDIR;
    }
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
        return -EEXIST;
    }
    return (flags & O_DIRECT) != 0 && (flags & O_PATH) == 0 ? -EINVAL : 0;
}

}  // namespace

int i2c_dev_open(const char *path, int flags)
{
    const int access = (flags & O_PATH) != 0 ? O_PATH : flags & O_ACCMODE;
    int status = open_refusal(flags);
    if (status == 0 && access == O_PATH) {
        // An O_PATH descriptor never reaches the driver: no open, no trace, only the node must exist.
        return fault_point_open(bus_messages_done() + 1) == -ENOENT ? -ENOENT : bus_file_create(O_PATH, (flags & O_CLOEXEC) != 0);
    }
    if (status != 0) {
        trace_open(path, -status);
        return status;
    }
    status = bus_available(path);
    if (status != 0) {
        return status;
    }
    const int fd = bus_file_create(access, (flags & O_CLOEXEC) != 0);
    trace_open(path, fd < 0 ? -fd : 0);
    return fd;
}

int i2c_dev_closed(const BusClient &client, int result)
{
    if (client.access == O_PATH) {
        return result == 0 ? 0 : -errno;
    }
    return closed(result);
}

int i2c_dev_fopen(const char *path, const char *mode, FILE **stream)
{
    *stream = nullptr;
    const bool reads = mode[0] == 'r' || std::strchr(mode, '+') != nullptr;
    const bool writes = mode[0] != 'r' || std::strchr(mode, '+') != nullptr;
    const int access = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    const int flags = access | (std::strchr(mode, 'e') != nullptr ? O_CLOEXEC : 0) |
                      (std::strchr(mode, 'x') != nullptr ? O_CREAT | O_EXCL : 0);
    const int fd = i2c_dev_open(path, flags);
    if (fd < 0) {
        return fd;
    }
    const BusClient client{BUS_FILE_MAGIC, access, 0, 0, 0};
    const int status = i2c_dev_fdopen(fd, client, mode, stream);
    if (status != 0) {
        real_close(fd);
    }
    return status;
}

int i2c_dev_fdopen(int fd, const BusClient &client, const char *mode, FILE **stream)
{
    const bool reads = mode[0] == 'r' || std::strchr(mode, '+') != nullptr;
    const bool writes = mode[0] != 'r' || std::strchr(mode, '+') != nullptr;
    // An O_PATH open has the access bits of O_RDONLY, which is all fdopen looks at.
    const int access = client.access == O_PATH ? O_RDONLY : client.access;
    const bool readable = access == O_RDONLY || access == O_RDWR;
    const bool writable = access == O_WRONLY || access == O_RDWR;
    if ((reads && !readable) || (writes && !writable)) {
        return -EINVAL;
    }
    int saved = -1;
    int status = writes ? bus_file_lend_writable(fd, &saved) : 0;
    if (status != 0) {
        return status;
    }
    *stream = fdopen(fd, mode);
    status = *stream == nullptr ? -errno : 0;
    if (writes) {
        const int taken_back = bus_file_take_back(fd, saved);
        status = status != 0 ? status : taken_back;
    }
    return status;
}

namespace {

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
    std::uint8_t small_[copied_message] = {};
    Scratch scratch_;
    std::uint8_t *bytes_;
};

}  // namespace

ssize_t i2c_dev_write(const BusClient *bus, const void *buf, std::size_t count)
{
    if (bus->access != O_WRONLY && bus->access != O_RDWR) {
        return -EBADF;
    }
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

ssize_t i2c_dev_read(const BusClient *bus, void *buf, std::size_t count)
{
    if (bus->access != O_RDONLY && bus->access != O_RDWR) {
        return -EBADF;
    }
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

int i2c_dev_ioctl(int fd, BusClient *bus, unsigned long request, void *arg)
{
    if (bus->access == O_PATH) {
        return -EBADF;  // the kernel answers no ioctl on an O_PATH descriptor
    }
    const auto value = reinterpret_cast<unsigned long>(arg);
    switch (request) {
    case I2C_SLAVE:
        return bind_address(fd, bus, value, false);
    case I2C_SLAVE_FORCE:
        return bind_address(fd, bus, value, true);
    case I2C_FUNCS:
        return user_copy_out(arg, &adapter_functions, sizeof adapter_functions);
    case I2C_TENBIT:
        bus->ten_bit = value != 0 ? 1 : 0;
        return bus_file_store(fd, *bus);
    case I2C_PEC:
        bus->pec = value != 0 ? 1 : 0;
        return bus_file_store(fd, *bus);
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
