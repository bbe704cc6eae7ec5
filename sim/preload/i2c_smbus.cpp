// The SMBus emulation: the messages of a command built, PEC added and checked, the result stored.
#include "preload/i2c_smbus.h"

#include "board/bus.h"
#include "board/trace_kernel.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

// SMBus messages: command, up to a block of data with its count, and the PEC byte.
constexpr std::size_t smbus_write_buffer = I2C_SMBUS_BLOCK_MAX + 3;
constexpr std::size_t smbus_read_buffer = I2C_SMBUS_BLOCK_MAX + 2;
constexpr std::size_t word_write = 3;  // command, low byte, high byte
constexpr std::size_t word_bytes = 2;
constexpr int bits_per_byte = 8;
constexpr std::uint8_t low_byte_mask = 0xff;

// SMBus PEC: CRC-8 with polynomial x^8 + x^2 + x + 1 over every byte of the transaction, each address
// byte included with its read/write bit.
constexpr std::uint8_t pec_polynomial = 0x07;
constexpr std::uint8_t crc_top_bit = 0x80;

// The messages of one command and what the emulation keeps beside them.
struct SmbusTransfer {
    BusMessage messages[2];
    std::size_t count = 0;
    std::uint8_t out[smbus_write_buffer] = {};
    std::uint8_t in[smbus_read_buffer] = {};
    bool reading = false;         // the emulation's direction: process calls read
    bool with_pec = false;
    std::uint8_t partial_pec = 0;  // of the write before a read that ends with the PEC byte
};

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

// The usual shape: the command byte written, then (for reads) a read of lengths still to be set.
void start_command(SmbusTransfer *t, std::uint16_t address, std::uint8_t command)
{
    t->out[0] = command;
    t->messages[0] = BusMessage{address, false, t->out, 1};
    t->messages[1] = BusMessage{address, true, t->in, 0};
    t->count = t->reading ? 2 : 1;
}

// Quick: the address and the read/write bit alone; byte: one byte read or written, no command.
void build_quick(SmbusTransfer *t, std::uint16_t address)
{
    t->messages[0] = BusMessage{address, t->reading, t->out, 0};
    t->count = 1;
}

void build_byte(SmbusTransfer *t, std::uint16_t address)
{
    if (t->reading) {
        t->messages[0] = BusMessage{address, true, t->in, 1};
        t->count = 1;
    }
}

void build_byte_data(SmbusTransfer *t, const i2c_smbus_data *data)
{
    if (t->reading) {
        t->messages[1].length = 1;
    } else {
        t->out[1] = data->byte;
        t->messages[0].length = 2;
    }
}

void put_word(SmbusTransfer *t, const i2c_smbus_data *data)
{
    t->out[1] = static_cast<std::uint8_t>(data->word & low_byte_mask);
    t->out[2] = static_cast<std::uint8_t>(data->word >> bits_per_byte);
    t->messages[0].length = word_write;
}

void build_word_data(SmbusTransfer *t, const i2c_smbus_data *data)
{
    if (t->reading) {
        t->messages[1].length = word_bytes;
    } else {
        put_word(t, data);
    }
}

// A process call sends a word and reads one back.
void build_process_call(SmbusTransfer *t, const i2c_smbus_data *data)
{
    put_word(t, data);
    t->messages[1].length = word_bytes;
    t->count = 2;
}

int build_block_data(SmbusTransfer *t, const i2c_smbus_data *data)
{
    if (t->reading) {
        return -EOPNOTSUPP;  // needs a controller that reads the length byte itself
    }
    if (data->block[0] > I2C_SMBUS_BLOCK_MAX) {
        return -EINVAL;  // a count of 0 is valid: the command and the count byte alone
    }
    std::memcpy(&t->out[1], data->block, data->block[0] + 1U);
    t->messages[0].length = data->block[0] + 2U;
    return 0;
}

int build_i2c_block_data(SmbusTransfer *t, const i2c_smbus_data *data)
{
    if (data->block[0] > I2C_SMBUS_BLOCK_MAX) {
        return -EINVAL;
    }
    if (t->reading) {
        t->messages[1].length = data->block[0];
    } else {
        std::memcpy(&t->out[1], &data->block[1], data->block[0]);
        t->messages[0].length = data->block[0] + 1U;
    }
    return 0;
}

// The messages of one command; 0 or -errno.
int build_messages(SmbusTransfer *t, std::uint16_t address, std::uint8_t command, int protocol,
                   const i2c_smbus_data *data)
{
    start_command(t, address, command);
    switch (protocol) {
    case I2C_SMBUS_QUICK:
        build_quick(t, address);
        return 0;
    case I2C_SMBUS_BYTE:
        build_byte(t, address);
        return 0;
    case I2C_SMBUS_BYTE_DATA:
        build_byte_data(t, data);
        return 0;
    case I2C_SMBUS_WORD_DATA:
        build_word_data(t, data);
        return 0;
    case I2C_SMBUS_PROC_CALL:
        build_process_call(t, data);
        return 0;
    case I2C_SMBUS_BLOCK_DATA:
        return build_block_data(t, data);
    case I2C_SMBUS_I2C_BLOCK_DATA:
        return build_i2c_block_data(t, data);
    default:
        return -EOPNOTSUPP;
    }
}

// The flags that the kernel's emulation gives its messages: the client's, and I2C_M_DMA_SAFE on a
// block's message, for which it allocates a buffer of its own.
void mark_kernel_flags(SmbusTransfer *t, int protocol, std::uint16_t client_flags)
{
    for (std::size_t i = 0; i < t->count; ++i) {
        t->messages[i].flags = client_flags;
    }
    if (protocol == I2C_SMBUS_I2C_BLOCK_DATA || protocol == I2C_SMBUS_BLOCK_DATA) {
        t->messages[t->reading ? 1 : 0].flags |= I2C_M_DMA_SAFE;
    }
}

// PEC on an SMBus transfer: the last write gets its CRC byte, a final read one extra byte to check.
void add_pec(SmbusTransfer *t)
{
    BusMessage &first = t->messages[0];
    BusMessage &last = t->messages[t->count - 1];
    if (!first.read) {
        if (t->count == 1) {
            first.data[first.length] = pec_of_message(0, first, first.length);
            first.length++;
        } else {
            t->partial_pec = pec_of_message(0, first, first.length);
        }
    }
    if (last.read) {
        last.length++;
    }
}

int check_pec(const SmbusTransfer *t)
{
    const BusMessage &last = t->messages[t->count - 1];
    if (!last.read) {
        return 0;
    }
    const std::uint8_t expected = pec_of_message(t->partial_pec, last, last.length - 1);
    return expected == last.data[last.length - 1] ? 0 : -EBADMSG;
}

// Builds the whole transfer of a command, PEC and flags included; 0 or -errno.
int prepare(SmbusTransfer *t, std::uint16_t address, std::uint16_t client_flags, std::uint8_t command,
            int protocol, const i2c_smbus_data *data)
{
    const int status = build_messages(t, address, command, protocol, data);
    if (status != 0) {
        return status;
    }
    mark_kernel_flags(t, protocol, client_flags);
    t->with_pec = (client_flags & i2c_client_pec) != 0 && protocol != I2C_SMBUS_QUICK &&
                  protocol != I2C_SMBUS_I2C_BLOCK_DATA;
    if (t->with_pec) {
        add_pec(t);
    }
    return 0;
}

void store_result(const SmbusTransfer *t, int protocol, i2c_smbus_data *data)
{
    switch (protocol) {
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

// The bus held: the messages run, the PEC checked, the data read stored; 0 or -errno.
int run_emulated(BusTransaction *bus, SmbusTransfer *t, int protocol, i2c_smbus_data *data)
{
    int status = bus_transfer_locked(bus, t->messages, t->count);
    if (status == 0 && t->with_pec) {
        status = check_pec(t);
    }
    if (status == 0 && t->reading && protocol != I2C_SMBUS_QUICK) {
        store_result(t, protocol, data);
    }
    return status;
}

}  // namespace

int i2c_smbus_xfer(std::uint16_t address, std::uint16_t client_flags, char read_write, std::uint8_t command,
                   int protocol, i2c_smbus_data *data)
{
    SmbusTransfer t = {};
    t.reading = read_write == I2C_SMBUS_READ || protocol == I2C_SMBUS_PROC_CALL ||
                protocol == I2C_SMBUS_BLOCK_PROC_CALL;
    const int prepared = prepare(&t, address, client_flags, command, protocol, data);
    BusTransaction bus;
    int status = bus_lock(&bus, t.messages, prepared == 0 ? t.count : 0);
    if (status != 0) {
        return status;
    }
    // As the core's __i2c_smbus_xfer: its events stand around the emulation, under the bus lock.
    const KernelSmbusCommand traced{address, client_flags, read_write, command, protocol, data};
    trace_kernel_smbus_begins(traced);
    status = prepared != 0 ? prepared : run_emulated(&bus, &t, protocol, data);
    trace_kernel_smbus_ends(traced, status);
    return bus_unlock(&bus, status);
}
