// The text rules of sysfs attributes, as lib/string.c and lib/kstrtox.c of the kernel define them.
#include "preload/sysfs_text.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr char line_feed = '\n';
constexpr unsigned hex_base = 16;
constexpr unsigned octal_base = 8;
constexpr unsigned decimal_base = 10;
constexpr unsigned not_a_digit = 36;  // above every base
constexpr std::uint64_t largest_positive = INT64_MAX;
constexpr std::uint64_t largest_negative = static_cast<std::uint64_t>(INT64_MAX) + 1;  // -INT64_MIN

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned digit_value(char c)
{
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<unsigned>(c - 'a') + decimal_base;
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<unsigned>(c - 'A') + decimal_base;
    }
    return not_a_digit;
}

// The base that a leading "0x" or 0 selects, with text moved past the "0x" (the kernel's
// _parse_integer_fixup_radix with base 0): "0x" needs a hex digit after it to count.
unsigned radix_of(const char **text)
{
    const char *at = *text;
    if (at[0] != '0') {
        return decimal_base;
    }
    if ((at[1] == 'x' || at[1] == 'X') && is_hex_digit(at[2])) {
        *text = at + 2;
        return hex_base;
    }
    return octal_base;
}

// An unsigned number with at most one line feed after it (_kstrtoull): 0, -EINVAL or -ERANGE.
int parse_unsigned(const char *text, std::uint64_t *value)
{
    const unsigned base = radix_of(&text);
    std::uint64_t result = 0;
    bool overflow = false;
    const char *at = text;
    for (; digit_value(*at) < base; ++at) {
        const unsigned digit = digit_value(*at);
        overflow = overflow || result > (UINT64_MAX - digit) / base;
        result = result * base + digit;
    }
    if (overflow) {
        return -ERANGE;
    }
    if (at == text) {
        return -EINVAL;
    }
    if (*at == line_feed) {
        ++at;
    }
    if (*at != '\0') {
        return -EINVAL;
    }
    *value = result;
    return 0;
}

}  // namespace

bool sysfs_text_is(const char *text, const char *word)
{
    const std::size_t length = std::strlen(word);
    if (std::strncmp(text, word, length) != 0) {
        return false;
    }
    return text[length] == '\0' || (text[length] == line_feed && text[length + 1] == '\0');
}

int sysfs_parse_long(const char *text, std::int64_t *value)
{
    const bool negative = text[0] == '-';
    // kstrtoll takes a '-' before the digits, kstrtoull a '+': never both.
    const char *digits = negative || text[0] == '+' ? text + 1 : text;
    std::uint64_t magnitude = 0;
    const int status = parse_unsigned(digits, &magnitude);
    if (status != 0) {
        return status;
    }
    if (magnitude > (negative ? largest_negative : largest_positive)) {
        return -ERANGE;
    }
    *value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return 0;
}
