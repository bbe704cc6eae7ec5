// The kernel's i2c and smbus tracepoints' text, put together without printf (a line is made for every
// message, on the stack of whatever thread uses the bus) and written as one line of the trace.
#include "board/trace_kernel.h"

#include "board/trace.h"

#include <cstring>

namespace {

// The Pi's I2C bus on its header is adapter 1.
constexpr char adapter_name[] = "i2c-1";
constexpr std::uint16_t read_flag = I2C_M_RD;
// The kernel prints an address with three hex digits, flags with four, a message's bytes as "%*phD":
// hex pairs joined by '-', at most 64 of them whatever the length.
constexpr int address_digits = 3;
constexpr int flags_digits = 4;
constexpr std::size_t most_bytes_printed = 64;
// An smbus event keeps at most a block, its count byte and a PEC byte.
constexpr std::size_t smbus_event_bytes = I2C_SMBUS_BLOCK_MAX + 2;
constexpr unsigned nibble_bits = 4;
constexpr unsigned nibble_mask = 0xf;
constexpr unsigned decimal_base = 10;
constexpr std::size_t most_decimal_digits = 20;  // of a 64-bit number
constexpr char hex_digits[] = "0123456789abcdef";
// The longest line: an i2c_reply of 64 bytes shown, or an smbus event of a whole block.
constexpr std::size_t line_size = 320;

// One line being put together; what does not fit is cut off (no line comes near line_size).
class KernelLine {
public:
    KernelLine &text(const char *text)
    {
        for (; *text != '\0'; ++text) {
            put(*text);
        }
        return *this;
    }
    KernelLine &hex(unsigned value, int digits)
    {
        for (int shift = (digits - 1) * static_cast<int>(nibble_bits); shift >= 0; shift -= static_cast<int>(nibble_bits)) {
            put(hex_digits[(value >> shift) & nibble_mask]);
        }
        return *this;
    }
    // %x: hex digits without leading zeros.
    KernelLine &hex(unsigned value)
    {
        int digits = 1;
        while (digits < static_cast<int>(2 * sizeof value) && (value >> (digits * static_cast<int>(nibble_bits))) != 0) {
            ++digits;
        }
        return hex(value, digits);
    }
    KernelLine &decimal(long long value)
    {
        if (value < 0) {
            put('-');
        }
        const unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
        char digits[most_decimal_digits];
        std::size_t count = 0;
        unsigned long long rest = magnitude;
        do {
            digits[count++] = static_cast<char>('0' + rest % decimal_base);
            rest /= decimal_base;
        } while (rest != 0);
        while (count > 0) {
            put(digits[--count]);
        }
        return *this;
    }
    // " l=LENGTH [aa-bb-...]" as the kernel's "l=%u [%*phD]" prints it.
    KernelLine &length_and_bytes(const std::uint8_t *bytes, std::size_t length)
    {
        text(" l=").decimal(static_cast<long long>(length)).text(" [");
        const std::size_t shown = length < most_bytes_printed ? length : most_bytes_printed;
        for (std::size_t i = 0; i < shown; ++i) {
            if (i > 0) {
                put('-');
            }
            hex(bytes[i], 2);
        }
        return text("]");
    }
    void write(void) const
    {
        trace_plain_line(text_, used_);
    }

private:
    void put(char c)
    {
        if (used_ < sizeof text_) {
            text_[used_++] = c;
        }
    }
    char text_[line_size] = {};
    std::size_t used_ = 0;
};

// "EVENT: i2c-1 #N a=ADDR f=FLAGS" of one message.
KernelLine &message_head(KernelLine &line, const char *event, const BusMessage &message, std::size_t number)
{
    const unsigned flags = message.flags | (message.read ? read_flag : 0U);
    return line.text(event).text(": ").text(adapter_name).text(" #").decimal(static_cast<long long>(number))
        .text(" a=").hex(message.address, address_digits).text(" f=").hex(flags, flags_digits);
}

const char *protocol_name(int protocol)
{
    switch (protocol) {
    case I2C_SMBUS_QUICK: return "QUICK";
    case I2C_SMBUS_BYTE: return "BYTE";
    case I2C_SMBUS_BYTE_DATA: return "BYTE_DATA";
    case I2C_SMBUS_WORD_DATA: return "WORD_DATA";
    case I2C_SMBUS_PROC_CALL: return "PROC_CALL";
    case I2C_SMBUS_BLOCK_DATA: return "BLOCK_DATA";
    case I2C_SMBUS_I2C_BLOCK_BROKEN: return "I2C_BLOCK_BROKEN";
    case I2C_SMBUS_BLOCK_PROC_CALL: return "BLOCK_PROC_CALL";
    case I2C_SMBUS_I2C_BLOCK_DATA: return "I2C_BLOCK_DATA";
    default: return "";
    }
}

// The bytes of the data that an smbus event keeps: a byte, a word (in memory order, low byte first)
// or a block with its count byte first; none for the others.
std::size_t smbus_data_length(int protocol, const i2c_smbus_data *data)
{
    switch (protocol) {
    case I2C_SMBUS_BYTE_DATA:
        return 1;
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
        return 2;
    case I2C_SMBUS_BLOCK_DATA:
    case I2C_SMBUS_BLOCK_PROC_CALL:
    case I2C_SMBUS_I2C_BLOCK_DATA: {
        const std::size_t length = data->block[0] + 1U;
        return length < smbus_event_bytes ? length : smbus_event_bytes;
    }
    default:
        return 0;
    }
}

// "EVENT: i2c-1 a=ADDR f=FLAGS c=COMMAND PROTOCOL".
KernelLine &smbus_head(KernelLine &line, const char *event, const KernelSmbusCommand &command)
{
    return line.text(event).text(": ").text(adapter_name).text(" a=").hex(command.address, address_digits)
        .text(" f=").hex(command.flags, flags_digits).text(" c=").hex(command.command).text(" ")
        .text(protocol_name(command.protocol));
}

// The commands whose smbus_write the kernel traces: writes, and the process calls, which send first.
bool sends_data(const KernelSmbusCommand &command)
{
    return command.read_write == I2C_SMBUS_WRITE || command.protocol == I2C_SMBUS_PROC_CALL ||
           command.protocol == I2C_SMBUS_BLOCK_PROC_CALL;
}

}  // namespace

void trace_kernel_transfer_begins(const BusMessage *messages, std::size_t count)
{
    if (!trace_kernel_lines()) {
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        KernelLine line;
        if (messages[i].read) {
            message_head(line, "i2c_read", messages[i], i).text(" l=").decimal(static_cast<long long>(messages[i].length));
        } else {
            message_head(line, "i2c_write", messages[i], i).length_and_bytes(messages[i].data, messages[i].length);
        }
        line.write();
    }
}

void trace_kernel_transfer_ends(const BusMessage *messages, std::size_t count, int status)
{
    if (!trace_kernel_lines()) {
        return;
    }
    for (std::size_t i = 0; status == 0 && i < count; ++i) {
        if (messages[i].read) {
            KernelLine line;
            message_head(line, "i2c_reply", messages[i], i).length_and_bytes(messages[i].data, messages[i].length);
            line.write();
        }
    }
    KernelLine line;
    line.text("i2c_result: ").text(adapter_name).text(" n=").decimal(static_cast<long long>(count)).text(" ret=")
        .decimal(status == 0 ? static_cast<long long>(count) : status);
    line.write();
}

void trace_kernel_smbus_begins(const KernelSmbusCommand &command)
{
    if (!trace_kernel_lines()) {
        return;
    }
    KernelLine line;
    if (sends_data(command)) {
        smbus_head(line, "smbus_write", command)
            .length_and_bytes(command.data->block, smbus_data_length(command.protocol, command.data));
    } else {
        smbus_head(line, "smbus_read", command);
    }
    line.write();
}

void trace_kernel_smbus_ends(const KernelSmbusCommand &command, int status)
{
    if (!trace_kernel_lines()) {
        return;
    }
    if (status >= 0 && command.read_write == I2C_SMBUS_READ) {
        KernelLine line;
        const std::size_t length = command.protocol == I2C_SMBUS_BYTE ? 1 : smbus_data_length(command.protocol, command.data);
        smbus_head(line, "smbus_reply", command).length_and_bytes(command.data->block, length);
        line.write();
    }
    KernelLine line;
    smbus_head(line, "smbus_result", command).text(command.read_write == I2C_SMBUS_WRITE ? " wr" : " rd")
        .text(" res=").decimal(status);
    line.write();
}
