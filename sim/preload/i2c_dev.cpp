// i2c-dev on the simulated bus. SMBus commands become one or two I2C messages, as the kernel's
// emulation for plain I2C adapters builds them: the command byte written, then a read after a repeated
// START; a word is sent low byte first; with PEC a CRC-8 byte is appended to writes and checked on reads.
#include "preload/i2c_dev.h"

#include "board/board_setup.h"
#include "board/board_sigint.h"
#include "board/bus.h"
#include "board/i2c_limits.h"
#include "board/trace.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

namespace {

constexpr std::uint16_t max_seven_bit_address = 0x7f;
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

// Runs messages as one transaction and counts them for --sigint-at-message before returning.
int transfer(BusMessage *messages, std::size_t count)
{
    std::size_t traced = 0;
    const int status = bus_transfer(messages, count, &traced);
    board_sigint_count_messages(traced);
    return status;
}

int bind_address(TrackedFd *bus, unsigned long address, bool force)
{
    char event[event_size];
    std::snprintf(event, sizeof event, "bind 0x%02lx%s", address, force ? " force" : "");
    int status = 0;
    if (address > max_seven_bit_address) {
        status = EINVAL;
    } else if (board_config()->faults.bind_refused) {
        // As when a kernel driver holds the address.
        status = EBUSY;
    }
    if (status != 0) {
        trace_event_error(event, status);
        return -status;
    }
    bus->address = static_cast<std::uint16_t>(address);
    trace_event(event);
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

int smbus(TrackedFd *bus, i2c_smbus_ioctl_data *request)
{
    if (request == nullptr) {
        return -EFAULT;
    }
    int size = static_cast<int>(request->size);
    int read_write = request->read_write;
    if (!valid_smbus_size(size) || (read_write != I2C_SMBUS_READ && read_write != I2C_SMBUS_WRITE)) {
        return -EINVAL;
    }
    const bool needs_no_data = size == I2C_SMBUS_QUICK || (size == I2C_SMBUS_BYTE && read_write == I2C_SMBUS_WRITE);
    if (!needs_no_data && request->data == nullptr) {
        return -EINVAL;
    }
    i2c_smbus_data data = {};
    if (request->data != nullptr) {
        std::memcpy(&data, request->data, sizeof data);
    }
    // The old I2C block read always asked for a whole block; i2cdump's "i" mode still uses it.
    if (size == I2C_SMBUS_I2C_BLOCK_BROKEN) {
        size = I2C_SMBUS_I2C_BLOCK_DATA;
        if (read_write == I2C_SMBUS_READ) {
            data.block[0] = I2C_SMBUS_BLOCK_MAX;
        }
    }
    if (size == I2C_SMBUS_PROC_CALL || size == I2C_SMBUS_BLOCK_PROC_CALL) {
        read_write = I2C_SMBUS_READ;
    }
    SmbusTransfer t = {};
    int status = build_smbus(&t, bus->address, read_write, request->command, size, &data);
    if (status != 0) {
        return status;
    }
    const bool with_pec = bus->pec && size != I2C_SMBUS_QUICK && size != I2C_SMBUS_I2C_BLOCK_DATA;
    std::uint8_t partial_pec = 0;
    if (with_pec) {
        add_pec(&t, &partial_pec);
    }
    status = transfer(t.messages, t.count);
    if (status == 0 && with_pec) {
        status = check_pec(&t, partial_pec);
    }
    if (status != 0) {
        return status;
    }
    if (read_write == I2C_SMBUS_READ && size != I2C_SMBUS_QUICK) {
        store_smbus_result(&t, size, &data);
        std::memcpy(request->data, &data, sizeof data);
    }
    return 0;
}

int combined_transfer(const i2c_rdwr_ioctl_data *request)
{
    if (request == nullptr) {
        return -EFAULT;
    }
    if (request->msgs == nullptr || request->nmsgs == 0 || request->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) {
        return -EINVAL;
    }
    BusMessage messages[I2C_RDWR_IOCTL_MAX_MSGS];
    for (std::uint32_t i = 0; i < request->nmsgs; ++i) {
        const i2c_msg &m = request->msgs[i];
        if (m.len > I2C_DEV_MAX_MESSAGE_LENGTH || (m.len > 0 && m.buf == nullptr)) {
            return m.len > I2C_DEV_MAX_MESSAGE_LENGTH ? -EINVAL : -EFAULT;
        }
        if ((m.flags & I2C_M_TEN) != 0 || m.addr > max_seven_bit_address) {
            return -EINVAL;  // the adapter has 7-bit addresses only
        }
        if ((m.flags & I2C_M_RECV_LEN) != 0) {
            return -EOPNOTSUPP;
        }
        messages[i] = BusMessage{m.addr, (m.flags & I2C_M_RD) != 0, m.buf, m.len};
    }
    const int status = transfer(messages, request->nmsgs);
    return status != 0 ? status : static_cast<int>(request->nmsgs);
}

}  // namespace

ssize_t i2c_dev_write(TrackedFd *bus, const void *buf, std::size_t count)
{
    if (count > I2C_DEV_MAX_MESSAGE_LENGTH) {
        count = I2C_DEV_MAX_MESSAGE_LENGTH;
    }
    // The chip models only read from a write message; the cast drops const for the message record.
    BusMessage message{bus->address, false, static_cast<std::uint8_t *>(const_cast<void *>(buf)), count};
    const int status = transfer(&message, 1);
    return status != 0 ? status : static_cast<ssize_t>(count);
}

ssize_t i2c_dev_read(TrackedFd *bus, void *buf, std::size_t count)
{
    if (count > I2C_DEV_MAX_MESSAGE_LENGTH) {
        count = I2C_DEV_MAX_MESSAGE_LENGTH;
    }
    if (board_config()->faults.empty_reads) {
        bus_trace_empty_read(bus->address);
        board_sigint_count_messages(1);
        return 0;
    }
    BusMessage message{bus->address, true, static_cast<std::uint8_t *>(buf), count};
    const int status = transfer(&message, 1);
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
        if (arg == nullptr) {
            return -EFAULT;
        }
        *static_cast<unsigned long *>(arg) = adapter_functions;
        return 0;
    case I2C_TENBIT:
        return value == 0 ? 0 : -EINVAL;  // no 10-bit addressing on this adapter
    case I2C_PEC:
        bus->pec = value != 0;
        return 0;
    case I2C_RETRIES:
    case I2C_TIMEOUT:
        return 0;
    case I2C_RDWR:
        return combined_transfer(static_cast<const i2c_rdwr_ioctl_data *>(arg));
    case I2C_SMBUS:
        return smbus(bus, static_cast<i2c_smbus_ioctl_data *>(arg));
    default:
        return -ENOTTY;
    }
}
