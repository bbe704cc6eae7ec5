// Exact parsing of a count of seconds in plain decimal ("11.05", "0", "3600") into nanoseconds.
#pragma once

#include <cstdint>

// Digits, optionally a point and up to nine more digits; no sign, exponent or white space. False on
// anything else or on a value beyond the board clock's range.
bool decimal_seconds_parse(const char *text, std::int64_t *ns);
