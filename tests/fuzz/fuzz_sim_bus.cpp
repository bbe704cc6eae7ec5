// Fuzz target: the simulated board's i2c-dev handling and bus routing, in-process and without
// LD_PRELOAD, from the calls a program makes on a descriptor of /dev/i2c-1: read() and write() of any
// length, and ioctl() with I2C_SLAVE, I2C_SLAVE_FORCE, I2C_FUNCS, I2C_PEC, I2C_TENBIT, I2C_RETRIES,
// I2C_TIMEOUT, I2C_RDWR, I2C_SMBUS and unknown requests, with arguments as a program could pass them:
// null pointers (which give EFAULT as in the kernel), message counts and lengths past i2c-dev's
// limits, any flags and addresses, SMBus block counts out of range. Every buffer is a heap block of exactly the size the call claims, so a byte
// moved past it is an AddressSanitizer report.
//
// The board is set up as the launcher would: a state file and a bus trace in a temporary directory,
// virtual time, and a register chip placed at 0x50 (--chip) with a few registers that do not answer.
// Each input starts from the chips at power-on at board time 0. Checks: results are a
// count or one of the errors i2c-dev gives; the trace holds only complete lines of its fixed format.
#include "chips/ads1113_chip.h"
#include "board/board_clock.h"
#include "board/board_env.h"
#include "board/board_setup.h"
#include "board/i2c_limits.h"
#include "chips/ds3231_chip.h"
#include "preload/bus_file.h"
#include "fuzz_input.h"
#include "fuzz_target.h"
#include "preload/i2c_dev.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint16_t max_seven_bit_address = 0x7f;
// Message lengths: mostly short, now and then past i2c-dev's limit.
constexpr std::size_t short_length_limit = 64;
constexpr std::size_t long_length_limit = I2C_DEV_MAX_MESSAGE_LENGTH + 64;
constexpr unsigned long_length_odds = 16;
constexpr unsigned max_messages = I2C_RDWR_IOCTL_MAX_MSGS + 3;
constexpr unsigned null_pointer_odds = 8;
constexpr std::int64_t ns_per_us = 1000;
constexpr int smbus_sizes = I2C_SMBUS_I2C_BLOCK_DATA + 3;  // the defined sizes and a few beyond
constexpr std::size_t stamp_decimals = 6;
constexpr std::size_t hex_byte_digits = 2;
constexpr unsigned operations = 10;

[[noreturn]] void fail(const char *what, const std::string &detail = "")
{
    std::fprintf(stderr, "simulated bus: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
}

std::string board_dir;
int bus_fd = -1;
// Set by I2C_TENBIT: binding then takes 10-bit addresses too, and plain messages are refused.
bool ten_bit = false;
constexpr unsigned long max_ten_bit_address = 0x3ff;

std::string trace_path() { return board_dir + "/trace"; }

void set_up_board(void)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/fuzz-sim-bus-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        fail("cannot make a temporary directory");
    }
    board_dir = pattern;
    setenv(BOARDSIM_ENV_STATE, (board_dir + "/state").c_str(), 1);
    setenv(BOARDSIM_ENV_TRACE, trace_path().c_str(), 1);
    setenv(BOARDSIM_ENV_VIRTUAL_TIME, BOARDSIM_ENV_FLAG_ON, 1);
    setenv(BOARDSIM_ENV_VOLTAGE, "sine:1.5,0.25,0.01", 1);
    setenv(BOARDSIM_ENV_CHIPS, "0x50", 1);
    if (board_state() == nullptr) {
        fail("the board's state file cannot be used");
    }
    bus_fd = i2c_dev_open("/dev/i2c-1", O_RDWR);
    if (bus_fd < 0) {
        fail("the bus cannot be opened");
    }
    std::atexit([] {
        unlink((board_dir + "/state").c_str());
        unlink(trace_path().c_str());
        rmdir(board_dir.c_str());
    });
}

void power_on_board(void)
{
    BoardState *state = board_state();
    state->virtual_ns = 0;
    state->latest_ns = 0;
    board_chips_power_on(&state->chips, 0);
    constexpr std::uint8_t register_chip_address = 0x50;
    RegisterChip *chip = register_bank_take(&state->chips.registers, register_chip_address, &register_chip_address, 1);
    for (const std::uint8_t reg : {0x00, 0x7f, 0xff}) {
        register_chip_set_readable(chip, reg, false);
    }
    if (truncate(trace_path().c_str(), 0) != 0 && errno != ENOENT) {
        fail("cannot empty the trace");
    }
}

bool allowed_error(long result)
{
    switch (-result) {
    case EREMOTEIO:   // no acknowledge
    case EINVAL:      // bad address, length, count, size or flags
    case EFAULT:      // a pointer the call needs is null
    case EOPNOTSUPP:  // a transfer this adapter cannot do
    case ENOTTY:      // not an i2c-dev request
    case EBADMSG:     // PEC mismatch
        return true;
    default:
        return false;
    }
}

void check_result(const char *call, long result, long success)
{
    if (result != success && !(result < 0 && allowed_error(result))) {
        fail("unexpected result", std::string(call) + " gave " + std::to_string(result));
    }
}

// A heap block of exactly size bytes filled from the input, or none (null) when the input says so.
std::unique_ptr<std::uint8_t[]> take_buffer(fuzz::Input &in, std::size_t size, bool may_be_null)
{
    if (may_be_null && in.take_below(null_pointer_odds) == 0) {
        return nullptr;
    }
    auto buffer = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
    in.take_bytes(buffer.get(), size);
    return buffer;
}

std::size_t take_length(fuzz::Input &in)
{
    const bool long_one = in.take_below(long_length_odds) == 0;
    return in.take_u16() % (long_one ? long_length_limit : short_length_limit + 1);
}

void plain_write(fuzz::Input &in, BusClient *bus)
{
    const std::size_t length = take_length(in);
    auto buffer = take_buffer(in, length, false);
    const std::size_t moved = length < I2C_DEV_MAX_MESSAGE_LENGTH ? length : I2C_DEV_MAX_MESSAGE_LENGTH;
    check_result("write", i2c_dev_write(bus, buffer.get(), length), static_cast<long>(moved));
}

void plain_read(fuzz::Input &in, BusClient *bus)
{
    const std::size_t length = take_length(in);
    auto buffer = take_buffer(in, length, false);
    const std::size_t moved = length < I2C_DEV_MAX_MESSAGE_LENGTH ? length : I2C_DEV_MAX_MESSAGE_LENGTH;
    check_result("read", i2c_dev_read(bus, buffer.get(), length), static_cast<long>(moved));
}

void bind(fuzz::Input &in, BusClient *bus)
{
    const unsigned long address = in.take_below(2) == 0 ? in.take_byte() : in.take_u64();
    const unsigned long request = in.take_below(2) == 0 ? I2C_SLAVE : I2C_SLAVE_FORCE;
    // ioctl() carries an integer argument in its pointer slot, as programs pass the address.
    const int result = i2c_dev_ioctl(bus_fd, bus, request, reinterpret_cast<void *>(address));  // NOLINT(performance-no-int-to-ptr)
    if ((result == 0) != (address <= (ten_bit ? max_ten_bit_address : max_seven_bit_address))) {
        fail("binding accepts exactly the 7-bit (or after I2C_TENBIT 10-bit) addresses",
             std::to_string(address) + " gave " + std::to_string(result));
    }
}

void functions(fuzz::Input &in, BusClient *bus)
{
    auto value = in.take_below(null_pointer_odds) == 0 ? nullptr : std::make_unique<unsigned long>(0);
    const int result = i2c_dev_ioctl(bus_fd, bus, I2C_FUNCS, value.get());
    check_result("I2C_FUNCS", result, 0);
    if (value && (*value & I2C_FUNC_I2C) == 0) {
        fail("the adapter does not report plain I2C");
    }
}

void setting(fuzz::Input &in, BusClient *bus)
{
    constexpr unsigned long requests[] = {I2C_PEC, I2C_TENBIT, I2C_RETRIES, I2C_TIMEOUT};
    const unsigned long request = requests[in.take_below(sizeof requests / sizeof requests[0])];
    const unsigned long value = in.take_below(2) == 0 ? in.take_below(2) : in.take_u64();
    check_result("ioctl", i2c_dev_ioctl(bus_fd, bus, request, reinterpret_cast<void *>(value)), 0);  // NOLINT(performance-no-int-to-ptr)
    if (request == I2C_TENBIT) {
        ten_bit = value != 0;
    }
}

void combined(fuzz::Input &in, BusClient *bus)
{
    if (in.take_below(null_pointer_odds) == 0) {
        check_result("I2C_RDWR", i2c_dev_ioctl(bus_fd, bus, I2C_RDWR, nullptr), 0);
        return;
    }
    const unsigned count = in.take_below(max_messages + 1);
    std::vector<std::unique_ptr<std::uint8_t[]>> buffers;
    std::unique_ptr<i2c_msg[]> messages;
    if (count > 0 || in.take_below(2) == 0) {
        messages = std::make_unique<i2c_msg[]>(count == 0 ? 1 : count);
    }
    for (unsigned i = 0; i < count; i++) {
        i2c_msg &m = messages[i];
        m.addr = in.take_below(2) == 0 ? in.take_below(max_seven_bit_address + 1) : in.take_u16();
        m.flags = in.take_below(2) == 0 ? static_cast<std::uint16_t>(in.take_below(2) * I2C_M_RD) : in.take_u16();
        m.len = static_cast<std::uint16_t>(take_length(in));
        buffers.push_back(take_buffer(in, m.len, true));
        m.buf = buffers.back().get();
    }
    i2c_rdwr_ioctl_data request{messages.get(), count};
    check_result("I2C_RDWR", i2c_dev_ioctl(bus_fd, bus, I2C_RDWR, &request), static_cast<long>(count));
}

void smbus(fuzz::Input &in, BusClient *bus)
{
    if (in.take_below(null_pointer_odds) == 0) {
        check_result("I2C_SMBUS", i2c_dev_ioctl(bus_fd, bus, I2C_SMBUS, nullptr), 0);
        return;
    }
    i2c_smbus_ioctl_data request{};
    request.read_write = in.take_below(2) == 0 ? static_cast<std::uint8_t>(in.take_below(2)) : in.take_byte();
    request.command = in.take_byte();
    request.size = in.take_below(2) == 0 ? static_cast<std::uint32_t>(in.take_below(smbus_sizes)) : static_cast<std::uint32_t>(in.take_u64());
    std::unique_ptr<i2c_smbus_data> data;
    if (in.take_below(null_pointer_odds) != 0) {
        data = std::make_unique<i2c_smbus_data>();
        in.take_bytes(reinterpret_cast<std::uint8_t *>(data.get()), sizeof *data);
    }
    request.data = data.get();
    check_result("I2C_SMBUS", i2c_dev_ioctl(bus_fd, bus, I2C_SMBUS, &request), 0);
}

void unknown_request(fuzz::Input &in, BusClient *bus)
{
    const unsigned long request = in.take_u64();
    const std::vector<unsigned long> known = {I2C_SLAVE, I2C_SLAVE_FORCE, I2C_FUNCS, I2C_PEC, I2C_TENBIT,
                                              I2C_RETRIES, I2C_TIMEOUT, I2C_RDWR, I2C_SMBUS};
    for (const unsigned long k : known) {
        if (request == k) {
            return;
        }
    }
    if (i2c_dev_ioctl(bus_fd, bus, request, nullptr) != -ENOTTY) {
        fail("an unknown request is not ENOTTY");
    }
}

void advance_clock(fuzz::Input &in)
{
    board_clock_advance(static_cast<std::int64_t>(in.take_u16()) * ns_per_us);
}

// Trace lines: "<seconds>.<six digits> <event>", of the events that bus calls make.
bool is_lower_hex(const std::string &digits)
{
    for (const char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c)) || std::isupper(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return !digits.empty();
}

bool is_hex_byte(const std::string &word)
{
    return word.size() == hex_byte_digits && is_lower_hex(word);
}

bool is_address(const std::string &word)
{
    return word.size() >= 2 + hex_byte_digits && word.compare(0, 2, "0x") == 0 && is_lower_hex(word.substr(2));
}

bool is_errno_name(const std::string &word)
{
    if (word.size() < 2 || word[0] != 'E') {
        return false;
    }
    for (const char c : word) {
        if (!std::isupper(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

bool is_stamp(const std::string &word)
{
    const std::size_t point = word.find('.');
    if (point == std::string::npos || point == 0 || word.size() - point - 1 != stamp_decimals) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); i++) {
        if (i != point && !std::isdigit(static_cast<unsigned char>(word[i]))) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> words_of(const std::string &line)
{
    std::vector<std::string> words;
    std::size_t start = 0;
    for (;;) {
        const std::size_t space = line.find(' ', start);
        words.push_back(line.substr(start, space - start));
        if (space == std::string::npos) {
            return words;
        }
        start = space + 1;
    }
}

// "bind ADDR [force] [ERRNO]", "[+]read|write ADDR [ERRNO | BYTES...]", words one space apart.
bool is_trace_line(const std::string &line)
{
    const std::vector<std::string> w = words_of(line);
    constexpr std::size_t first_extra = 3;
    if (w.size() < first_extra || !is_stamp(w[0]) || !is_address(w[2])) {
        return false;
    }
    const std::vector<std::string> extra(w.begin() + first_extra, w.end());
    if (w[1] == "bind") {
        std::size_t i = 0;
        if (i < extra.size() && extra[i] == "force") {
            i++;
        }
        if (i < extra.size() && is_errno_name(extra[i])) {
            i++;
        }
        return i == extra.size();
    }
    if (w[1] != "write" && w[1] != "read" && w[1] != "+write" && w[1] != "+read") {
        return false;
    }
    if (extra.size() == 1 && is_errno_name(extra[0])) {
        return true;
    }
    for (const std::string &byte : extra) {
        if (!is_hex_byte(byte)) {
            return false;
        }
    }
    return true;
}

void check_trace(void)
{
    std::ifstream file(trace_path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() != '\n') {
        fail("the trace ends in a partial line");
    }
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        if (!is_trace_line(line)) {
            fail("a trace line is not in the trace format", line);
        }
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (board_dir.empty()) {
        set_up_board();
    }
    power_on_board();
    BusClient bus = {};
    bus_file_load(bus_fd, &bus);
    // Each input starts on a descriptor as just opened: address 0, no PEC, 7-bit addresses.
    i2c_dev_ioctl(bus_fd, &bus, I2C_PEC, nullptr);
    i2c_dev_ioctl(bus_fd, &bus, I2C_TENBIT, nullptr);
    i2c_dev_ioctl(bus_fd, &bus, I2C_SLAVE, nullptr);
    ten_bit = false;
    fuzz::Input in(data, size);
    while (!in.empty()) {
        switch (in.take_below(operations)) {
        case 0: plain_write(in, &bus); break;
        case 1: plain_read(in, &bus); break;
        case 2: bind(in, &bus); break;
        case 3: functions(in, &bus); break;
        case 4: setting(in, &bus); break;
        case 5: combined(in, &bus); break;
        case 6: smbus(in, &bus); break;
        case 7: unknown_request(in, &bus); break;
        default: advance_clock(in); break;
        }
    }
    check_trace();
    return 0;
}
