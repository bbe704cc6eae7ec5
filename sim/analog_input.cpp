// Physical inputs of the simulated board: parsing of input texts and waveform values.
#include "analog_input.h"

bool analog_input_parse(const char *text, AnalogInput *out)
{
    (void)text;
    (void)out;
    return false;
}

double analog_input_at(const AnalogInput *in, std::int64_t now_ns)
{
    (void)now_ns;
    return in->offset;
}
