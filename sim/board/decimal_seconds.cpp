// Seconds to nanoseconds digit by digit, so that "11.05" is exactly 11050000000 ns (no binary
// floating point on the way).
#include "board/decimal_seconds.h"

#include "chips/time_units.h"

namespace {

constexpr int fraction_digits = 9;
constexpr int decimal_base = 10;
// Whole seconds beyond this would overflow the nanosecond count (about 292 years).
constexpr std::int64_t max_whole_seconds = INT64_MAX / BOARD_NS_PER_SECOND - 1;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

bool decimal_seconds_parse(const char *text, std::int64_t *ns)
{
    const char *at = text;
    if (!is_digit(*at)) {
        return false;
    }
    std::int64_t whole = 0;
    for (; is_digit(*at); ++at) {
        whole = whole * decimal_base + (*at - '0');
        if (whole > max_whole_seconds) {
            return false;
        }
    }
    std::int64_t fraction = 0;
    std::int64_t digit_weight = BOARD_NS_PER_SECOND;
    if (*at == '.') {
        ++at;
        if (!is_digit(*at)) {
            return false;
        }
        for (int digits = 0; is_digit(*at); ++at, ++digits) {
            if (digits == fraction_digits) {
                return false;
            }
            digit_weight /= decimal_base;
            fraction += (*at - '0') * digit_weight;
        }
    }
    if (*at != '\0') {
        return false;
    }
    *ns = whole * BOARD_NS_PER_SECOND + fraction;
    return true;
}
