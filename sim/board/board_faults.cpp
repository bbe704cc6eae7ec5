// Fault names: the four plain ones and absent=ADDR with a 7-bit address in C notation (0x68, 104).
#include "board/board_faults.h"

#include "board/board_env.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char absent_prefix[] = "absent=";
constexpr char slow_prefix[] = "slow=";
constexpr std::int64_t ns_per_ms = 1000000;
// A day per message is slow enough for any test; the limit keeps the arithmetic in range.
constexpr long long longest_delay_ms = 86400000;
constexpr int decimal_base = 10;
constexpr int any_number_base = 0;  // strtol: 0x for hex, leading 0 for octal, else decimal

struct PlainFault {
    const char *name;
    bool BoardFaults::*flag;
};

constexpr PlainFault plain_faults[] = {
    {"no-bus", &BoardFaults::no_bus},
    {"bind-refused", &BoardFaults::bind_refused},
    {"close-fails", &BoardFaults::close_fails},
    {"empty-reads", &BoardFaults::empty_reads},
};

bool same_text(const char *name, std::size_t length, const char *known)
{
    return std::strlen(known) == length && std::strncmp(name, known, length) == 0;
}

bool parse_address(const char *text, std::size_t length, int *address)
{
    // Room for any sensible spelling of a 7-bit address; longer text is no address.
    constexpr std::size_t longest_address_text = 8;
    if (length == 0 || length > longest_address_text) {
        return false;
    }
    char copy[longest_address_text + 1] = {};
    std::memcpy(copy, text, length);
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(copy, &end, any_number_base);
    if (errno != 0 || *end != '\0' || copy[0] == '-' || copy[0] == '+' || value < 0 ||
        value >= BOARD_ADDRESS_COUNT) {
        return false;
    }
    *address = static_cast<int>(value);
    return true;
}

bool parse_milliseconds(const char *text, std::size_t length, std::int64_t *ns)
{
    constexpr std::size_t longest_number_text = 12;
    if (length == 0 || length > longest_number_text || text[0] < '0' || text[0] > '9') {
        return false;
    }
    char copy[longest_number_text + 1] = {};
    std::memcpy(copy, text, length);
    char *end = nullptr;
    errno = 0;
    const long long value = std::strtoll(copy, &end, decimal_base);
    if (errno != 0 || *end != '\0' || value > longest_delay_ms) {
        return false;
    }
    *ns = value * ns_per_ms;
    return true;
}

}  // namespace

bool board_fault_add(BoardFaults *faults, const char *name, const char *end)
{
    const std::size_t length = end == nullptr ? std::strlen(name) : static_cast<std::size_t>(end - name);
    for (const PlainFault &fault : plain_faults) {
        if (same_text(name, length, fault.name)) {
            faults->*fault.flag = true;
            return true;
        }
    }
    const std::size_t prefix_length = sizeof absent_prefix - 1;
    if (length > prefix_length && std::strncmp(name, absent_prefix, prefix_length) == 0) {
        int address = 0;
        if (!parse_address(name + prefix_length, length - prefix_length, &address)) {
            return false;
        }
        faults->absent[address] = true;
        return true;
    }
    const std::size_t slow_length = sizeof slow_prefix - 1;
    if (length > slow_length && std::strncmp(name, slow_prefix, slow_length) == 0) {
        return parse_milliseconds(name + slow_length, length - slow_length, &faults->slow_ns);
    }
    return false;
}

bool board_faults_parse_list(BoardFaults *faults, const char *list)
{
    bool all_known = true;
    const char *name = list;
    while (*name != '\0') {
        const char *end = std::strchr(name, BOARDSIM_FAULT_SEPARATOR);
        if (end == nullptr) {
            end = name + std::strlen(name);
        }
        if (end != name && !board_fault_add(faults, name, end)) {
            all_known = false;
        }
        name = *end == '\0' ? end : end + 1;
    }
    return all_known;
}
