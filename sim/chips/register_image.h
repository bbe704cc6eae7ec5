// The contents a register chip starts from, taken from a file's bytes: either a binary image of
// exactly 256 bytes, register 0x00 first, or the text that `i2cdump -y 1 ADDR` prints (its header line
// "     0  1  2 ... f    0123456789abcdef" and the 16 rows "00: xx xx ... xx    ascii"), so that a dump
// taken on a real board becomes a simulated chip. In such a text "XX" marks a register that did not
// answer; it becomes an unreadable register, which i2cdump prints as XX again. Lines before the
// header (such as i2cdump's "No size specified" note, when its standard error went to the same file)
// are passed over; the ascii column is i2cdump's own rendering of the bytes and is not read. Pure
// code: no I/O, no heap.
#pragma once

#include "chips/register_chip.h"

#include <cstddef>

enum class RegisterImageStatus {
    ok,
    no_header,     // not 256 bytes, and no i2cdump header line
    bad_row,       // a row that is not "RR: " and 16 entries of two hex digits or XX (line says which)
    missing_rows,  // fewer than 16 rows after the header
    extra_text,    // something other than blank lines after the 16th row
};

struct RegisterImageResult {
    RegisterImageStatus status;
    std::size_t line;  // 1-based line of a bad row or extra text; 0 otherwise
};

// Fills chip (registers, which ones answer, pointer 0) from the file's bytes; leaves it alone unless ok.
RegisterImageResult register_image_parse(const char *bytes, std::size_t size, RegisterChip *chip);

// A one-line reason for a result that is not ok, without a line feed.
void register_image_describe(const RegisterImageResult &result, char *text, std::size_t text_size);
