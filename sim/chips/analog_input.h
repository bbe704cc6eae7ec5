// A physical input of the simulated board: a constant or a periodic waveform of the board clock,
// parsed from a short text such as "1.024" or "sine:1.0,0.5,10". Trivially copyable, so it can live in
// the board's shared state file.
#pragma once

#include <cstddef>
#include <cstdint>

enum class AnalogWaveform : std::uint8_t {
    constant,  // offset
    sine,      // offset + amplitude * sin(2 pi t / period)
    square,    // offset + amplitude for the first half of each period, offset - amplitude for the second
    triangle,  // in phase with the sine: offset, up to offset + amplitude at 1/4, down to offset - amplitude at 3/4
};

struct AnalogInput {
    AnalogWaveform kind;
    double amplitude;
    double offset;       // the value of a constant input
    std::int64_t period_ns;  // > 0 for the waveforms, 0 for a constant
};

// "VALUE" (a constant) or "sine:AMP,OFFSET,PERIOD_S", "square:AMP,OFFSET,PERIOD_S",
// "triangle:AMP,OFFSET,PERIOD_S": plain decimal numbers (optional sign, digits, optional fraction and
// exponent), no white space. False, leaving *out untouched, on anything else: empty text, trailing
// characters, NaN or infinity, a period that is not positive or does not fit the board clock.
bool analog_input_parse(const char *text, AnalogInput *out);
// Length of the plain decimal number at the start of text ([+-] digits [. digits] [e [+-] digits],
// with digits on at least one side of the point), or 0 when there is none: the board's rule for a
// number given as text.
std::size_t analog_input_decimal_length(const char *text);

// The input's value at that moment of the board clock.
double analog_input_at(const AnalogInput *in, std::int64_t now_ns);
