// Physical inputs of the simulated board: parsing of input texts and waveform values.
//
// Numbers are checked against a strict decimal grammar before strtod converts them, so strtod's
// extras (hex floats, "nan", "inf", leading blanks) never get through, and each number is copied into a
// small buffer first: strtod on short text works on the stack and never allocates.
#include "chips/analog_input.h"

#include "chips/time_units.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace {

// Longest number text accepted; far more digits than a double holds.
constexpr std::size_t MAX_NUMBER_LENGTH = 40;
// The longest period the board clock can hold in nanoseconds, with margin for rounding.
constexpr double MAX_PERIOD_NS = 9.0e18;
constexpr char FIELD_SEPARATOR = ',';
constexpr char KIND_SEPARATOR = ':';
constexpr int WAVEFORM_FIELDS = 3;  // amplitude, offset, period

// Waveform shape points as fractions of a period.
constexpr double HALF_PERIOD = 0.5;
constexpr double QUARTER_PERIOD = 0.25;
constexpr double THREE_QUARTER_PERIOD = 0.75;
constexpr double TRIANGLE_SLOPE = 4.0;  // rises by one amplitude per quarter period

struct WaveformName {
    const char *name;
    AnalogWaveform kind;
};

constexpr WaveformName WAVEFORM_NAMES[] = {
    {"sine", AnalogWaveform::sine},
    {"square", AnalogWaveform::square},
    {"triangle", AnalogWaveform::triangle},
};

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

const char *skip_digits(const char *p)
{
    while (is_digit(*p)) {
        ++p;
    }
    return p;
}


// Parses one finite number that must be followed by `terminator`; returns the position after the
// terminator, or nullptr.
const char *parse_number(const char *text, char terminator, double *value)
{
    const std::size_t length = analog_input_decimal_length(text);
    if (length == 0 || length > MAX_NUMBER_LENGTH || text[length] != terminator) {
        return nullptr;
    }
    char buffer[MAX_NUMBER_LENGTH + 1];
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    const double parsed = std::strtod(buffer, nullptr);
    if (!std::isfinite(parsed)) {
        return nullptr;  // out of range, e.g. 1e999
    }
    *value = parsed;
    return text + length + 1;
}

// The waveform named by the text before ':', and the position after the ':'; nullptr when none.
const char *parse_waveform_name(const char *text, AnalogWaveform *kind)
{
    for (const WaveformName &entry : WAVEFORM_NAMES) {
        const std::size_t length = std::strlen(entry.name);
        if (std::strncmp(text, entry.name, length) == 0 && text[length] == KIND_SEPARATOR) {
            *kind = entry.kind;
            return text + length + 1;
        }
    }
    return nullptr;
}

bool parse_waveform(const char *text, AnalogInput *out)
{
    AnalogInput parsed{};
    const char *p = parse_waveform_name(text, &parsed.kind);
    if (p == nullptr) {
        return false;
    }
    double fields[WAVEFORM_FIELDS];
    for (int i = 0; i < WAVEFORM_FIELDS; ++i) {
        const char terminator = i + 1 < WAVEFORM_FIELDS ? FIELD_SEPARATOR : '\0';
        p = parse_number(p, terminator, &fields[i]);
        if (p == nullptr) {
            return false;
        }
    }
    parsed.amplitude = fields[0];
    parsed.offset = fields[1];
    const double period_ns = std::round(fields[2] * static_cast<double>(BOARD_NS_PER_SECOND));
    if (!(period_ns >= 1.0 && period_ns <= MAX_PERIOD_NS)) {
        return false;
    }
    parsed.period_ns = static_cast<std::int64_t>(period_ns);
    *out = parsed;
    return true;
}

// Position within the current period, 0 <= phase < 1, from integer time so that precision does not
// decay as the board clock grows.
double phase_at(std::int64_t now_ns, std::int64_t period_ns)
{
    std::int64_t into_period = now_ns % period_ns;
    if (into_period < 0) {
        into_period += period_ns;
    }
    return static_cast<double>(into_period) / static_cast<double>(period_ns);
}

// Unit triangle in phase with the sine: 0 at 0, 1 at a quarter, -1 at three quarters.
double unit_triangle(double phase)
{
    if (phase < QUARTER_PERIOD) {
        return TRIANGLE_SLOPE * phase;
    }
    if (phase < THREE_QUARTER_PERIOD) {
        return TRIANGLE_SLOPE * (HALF_PERIOD - phase);
    }
    return TRIANGLE_SLOPE * (phase - 1.0);
}

}  // namespace

std::size_t analog_input_decimal_length(const char *text)
{
    const char *p = text;
    if (*p == '+' || *p == '-') {
        ++p;
    }
    const char *integer_end = skip_digits(p);
    bool has_digits = integer_end != p;
    p = integer_end;
    if (*p == '.') {
        const char *fraction_end = skip_digits(p + 1);
        has_digits = has_digits || fraction_end != p + 1;
        p = fraction_end;
    }
    if (!has_digits) {
        return 0;
    }
    if (*p == 'e' || *p == 'E') {
        const char *exponent = p + 1;
        if (*exponent == '+' || *exponent == '-') {
            ++exponent;
        }
        const char *exponent_end = skip_digits(exponent);
        if (exponent_end == exponent) {
            return 0;
        }
        p = exponent_end;
    }
    return static_cast<std::size_t>(p - text);
}

bool analog_input_parse(const char *text, AnalogInput *out)
{
    if (text == nullptr) {
        return false;
    }
    double value = 0.0;
    if (parse_number(text, '\0', &value) != nullptr) {
        *out = AnalogInput{AnalogWaveform::constant, 0.0, value, 0};
        return true;
    }
    return parse_waveform(text, out);
}

double analog_input_at(const AnalogInput *in, std::int64_t now_ns)
{
    if (in->kind == AnalogWaveform::constant || in->period_ns <= 0) {
        return in->offset;
    }
    const double phase = phase_at(now_ns, in->period_ns);
    switch (in->kind) {
    case AnalogWaveform::sine:
        return in->offset + in->amplitude * std::sin(2.0 * std::numbers::pi * phase);
    case AnalogWaveform::square:
        return phase < HALF_PERIOD ? in->offset + in->amplitude : in->offset - in->amplitude;
    case AnalogWaveform::triangle:
        return in->offset + in->amplitude * unit_triangle(phase);
    case AnalogWaveform::constant:
        break;
    }
    return in->offset;
}
