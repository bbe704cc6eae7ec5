// i2c-dev on the simulated bus: the descriptor's calls checked and copied as the kernel's driver does,
// then handed to the bus (board/bus.h) or, for SMBus commands, to the core's emulation (i2c_smbus.h).
#include "preload/i2c_dev.h"

#include "board/board_setup.h"
#include "board/bus.h"
#include "board/fault_point.h"
#include "board/real_libc.h"
#include "board/i2c_limits.h"
#include "board/trace.h"
#include "preload/bus_file.h"
#include "preload/i2c_smbus.h"
#include "preload/user_memory.h"

#include <cerrno>
#include <climits>
#include <sys/mman.h>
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

constexpr std::size_t event_size = 48;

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

// Hands one SMBus command on data, already in the board's memory, to the core's emulation as i2c-dev
// does; 0 or -errno.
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
    const std::uint16_t client_flags = bus->pec != 0 ? i2c_client_pec : 0;
    return i2c_smbus_xfer(bus->address, client_flags, static_cast<char>(read_write), command, size, data);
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

// I2C_RDWR's request and its array of messages copied in, as i2c-dev checks them; 0 or -errno.
int copy_in_request(void *arg, i2c_rdwr_ioctl_data *request, i2c_msg *msgs)
{
    const int status = user_copy_in(request, arg, sizeof *request);
    if (status != 0) {
        return status;
    }
    if (request->msgs == nullptr || request->nmsgs == 0 || request->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) {
        return -EINVAL;
    }
    return user_copy_in(msgs, request->msgs, request->nmsgs * sizeof msgs[0]);
}

// The bytes that the messages' copies take; an over-long message takes none, it fails its own check.
std::size_t copied_length(const i2c_msg *msgs, std::uint32_t count)
{
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        total += msgs[i].len <= I2C_DEV_MAX_MESSAGE_LENGTH ? msgs[i].len : 0;
    }
    return total;
}

// Every message checked in order, its buffer copied to its place in copy; 0 or the first one's error.
int copy_in_messages(const i2c_msg *msgs, std::uint32_t count, std::uint8_t *copy, BusMessage *messages)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        const int status = combined_message(msgs[i], copy, &messages[i]);
        if (status != 0) {
            return status;
        }
        copy += msgs[i].len;
    }
    return 0;
}

// I2C_RDWR: the number of messages, or -errno.
int combined_transfer(void *arg)
{
    i2c_rdwr_ioctl_data request = {};
    i2c_msg msgs[I2C_RDWR_IOCTL_MAX_MSGS];
    int status = copy_in_request(arg, &request, msgs);
    if (status != 0) {
        return status;
    }
    const std::size_t total = copied_length(msgs, request.nmsgs);
    Scratch scratch(total);
    if (total != 0 && scratch.bytes() == nullptr) {
        return -ENOMEM;
    }
    BusMessage messages[I2C_RDWR_IOCTL_MAX_MSGS];
    status = copy_in_messages(msgs, request.nmsgs, scratch.bytes(), messages);
    if (status == 0) {
        status = bus_transfer(messages, request.nmsgs);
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
    return bus_transfer(&message, 1);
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
