// Reading a register chip's contents from a binary image or from i2cdump's text.
#include "chips/register_image.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t registers_per_row = 16;
constexpr std::size_t row_count = REGISTER_CHIP_SIZE / registers_per_row;
// "RR:" then, for each register, a blank and two characters.
constexpr std::size_t row_label_length = 3;
constexpr std::size_t entry_length = 3;
// This comes to 3 + 16 * 3 = 51 characters. In row "10:", the entry of register 0x1a starts at 3 +
// 10 * 3 = 33: a blank there, its two digits at 34 and 35.
constexpr std::size_t row_data_length = row_label_length + registers_per_row * entry_length;
// The header as i2cdump prints it in byte mode, up to its ascii column's title.
constexpr const char header_start[] = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f";
constexpr const char unreadable_entry[] = "XX";
constexpr int decimal_digits = 10;
constexpr std::size_t label_colon = 2;  // "RR:"
constexpr unsigned nibble_bits = 4;

// One line of the text: [start, start + length), without its line feed.
struct Line {
    const char *start;
    std::size_t length;
};

// The reading position in the text: at is the offset of the first byte not yet taken. number also
// counts the lines passed over before the header, so a reported line is the line of the whole
// file.
struct Cursor {
    const char *bytes;
    std::size_t size;
    std::size_t at;
    std::size_t number;  // of the last line taken, from 1
};

// Takes the next line without copying it, so the line is good only as long as the bytes are. A
// last line without a line feed still counts, while a line feed at the very end adds no empty
// line: "ab\n" gives "ab", then false.
bool next_line(Cursor *cursor, Line *line)
{
    if (cursor->at >= cursor->size) {
        return false;
    }
    const char *start = cursor->bytes + cursor->at;
    // The search is bounded by the bytes left, as the text needs no terminating null.
    const auto *end = static_cast<const char *>(std::memchr(start, '\n', cursor->size - cursor->at));
    const std::size_t length = end != nullptr ? static_cast<std::size_t>(end - start) : cursor->size - cursor->at;
    cursor->at += length + (end != nullptr ? 1 : 0);
    ++cursor->number;
    *line = Line{start, length};
    return true;
}

// The digit's value from 0 to 15 in either letter case, or -1, which hex_byte tests for.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + decimal_digits;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + decimal_digits;
    }
    return -1;
}

// Two hex digits into value; false for anything else.
bool hex_byte(const char *text, std::uint8_t *value)
{
    // Both characters are read at once, so the caller must have checked that two are there. "f0"
    // gives 15 << 4 | 0 = 240.
    const int high = hex_digit(text[0]);
    const int low = hex_digit(text[1]);
    if (high < 0 || low < 0) {
        return false;
    }
    *value = static_cast<std::uint8_t>((static_cast<unsigned>(high) << nibble_bits) | static_cast<unsigned>(low));
    return true;
}

bool is_header(const Line &line)
{
    // Without the array's terminating null. The length is tested before the comparison, which
    // would otherwise run past the end of a short line.
    const std::size_t length = sizeof header_start - 1;
    return line.length >= length && std::memcmp(line.start, header_start, length) == 0;
}

// An empty line is blank too, and so is the lone carriage return left over from a CR LF line end.
bool is_blank(const Line &line)
{
    for (std::size_t i = 0; i < line.length; ++i) {
        if (line.start[i] != ' ' && line.start[i] != '\t' && line.start[i] != '\r') {
            return false;
        }
    }
    return true;
}

// Row number row ("00:" for the first, "f0:" for the last) into the chip; false when it is not one.
bool parse_row(const Line &line, std::size_t row, RegisterChip *chip)
{
    std::uint8_t label = 0;
    // The length test must come first: it covers the fixed offsets read here and in the loop
    // below. The label has to match the row's place, so skipped, repeated or reordered rows fail;
    // row 15 needs 15 * 16 = 240, "f0".
    if (line.length < row_data_length || !hex_byte(line.start, &label) || label != row * registers_per_row ||
        line.start[label_colon] != ':') {
        return false;
    }
    for (std::size_t i = 0; i < registers_per_row; ++i) {
        const char *entry = line.start + row_label_length + i * entry_length;
        const auto reg = static_cast<std::uint8_t>(row * registers_per_row + i);
        if (entry[0] != ' ') {
            return false;
        }
        // Tested before the hex digits, because X is not one and the entry would be refused. Only
        // capital XX matches.
        if (std::memcmp(entry + 1, unreadable_entry, sizeof unreadable_entry - 1) == 0) {
            chip->regs[reg] = REGISTER_CHIP_IDLE_BUS;
            register_chip_set_readable(chip, reg, false);
        } else if (!hex_byte(entry + 1, &chip->regs[reg])) {
            // Registers parsed before this entry stay changed, which is why register_image_parse
            // hands in a copy.
            return false;
        }
    }
    // The ascii column follows after blanks; a row without it is i2cdump's too (it is only a view).
    return line.length == row_data_length || line.start[row_data_length] == ' ';
}

RegisterImageResult parse_text(const char *bytes, std::size_t size, RegisterChip *chip)
{
    Cursor cursor = {bytes, size, 0, 0};
    Line line = {};
    bool header = false;
    // The header flag is tested before a line is taken; the other way round, the loop would
    // swallow the first row.
    while (!header && next_line(&cursor, &line)) {
        header = is_header(line);
    }
    if (!header) {
        return RegisterImageResult{RegisterImageStatus::no_header, 0};
    }
    // The rows must follow the header directly and in order; a blank line among them is a bad row.
    for (std::size_t row = 0; row < row_count; ++row) {
        if (!next_line(&cursor, &line)) {
            return RegisterImageResult{RegisterImageStatus::missing_rows, 0};
        }
        if (!parse_row(line, row, chip)) {
            return RegisterImageResult{RegisterImageStatus::bad_row, cursor.number};
        }
    }
    while (next_line(&cursor, &line)) {
        if (!is_blank(line)) {
            return RegisterImageResult{RegisterImageStatus::extra_text, cursor.number};
        }
    }
    return RegisterImageResult{RegisterImageStatus::ok, 0};
}

}  // namespace

// The size alone chooses the form: 256 bytes are always taken as binary, even if they look like
// text. No complete dump can be that short, since a header and 16 rows take at least 883 bytes.
RegisterImageResult register_image_parse(const char *bytes, std::size_t size, RegisterChip *chip)
{
    RegisterChip parsed = {};
    // Starts with every register readable and pointer 0, so the binary form has only the register
    // bytes to fill in.
    register_chip_power_on(&parsed);
    if (size == REGISTER_CHIP_SIZE) {
        std::memcpy(parsed.regs, bytes, REGISTER_CHIP_SIZE);
        *chip = parsed;
        return RegisterImageResult{RegisterImageStatus::ok, 0};
    }
    const RegisterImageResult result = parse_text(bytes, size, &parsed);
    if (result.status == RegisterImageStatus::ok) {
        *chip = parsed;
    }
    return result;
}

// The line number is used only for the two results that carry one. A text longer than text_size is
// cut off, as snprintf does.
void register_image_describe(const RegisterImageResult &result, char *text, std::size_t text_size)
{
    switch (result.status) {
    case RegisterImageStatus::ok:
        std::snprintf(text, text_size, "a register image");
        break;
    case RegisterImageStatus::no_header:
        std::snprintf(text, text_size, "neither a binary image of %zu bytes nor the text of i2cdump (no header line)",
                      REGISTER_CHIP_SIZE);
        break;
    case RegisterImageStatus::bad_row:
        std::snprintf(text, text_size, "line %zu is not the i2cdump row expected there", result.line);
        break;
    case RegisterImageStatus::missing_rows:
        std::snprintf(text, text_size, "the i2cdump text ends before its %zu rows", row_count);
        break;
    case RegisterImageStatus::extra_text:
        std::snprintf(text, text_size, "line %zu: text after the i2cdump rows", result.line);
        break;
    }
}
