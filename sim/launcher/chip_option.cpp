// Reading and placing the --chip register chips.
#include "launcher/chip_option.h"

#include "board/board_chips.h"
#include "chips/register_image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// An i2cdump text is about 1.3 kB; anything far larger is no register image.
constexpr std::size_t largest_image_file = 64 * 1024;
constexpr char file_separator = '=';
constexpr std::size_t reason_size = 160;

// The one extra byte tells a file of exactly 65536 bytes, which is accepted, from a longer one,
// which fills the buffer. The next file read overwrites the contents, so they must be parsed
// before that.
char file_bytes[largest_image_file + 1];

// The whole file into file_bytes; its size, or -errno (-EFBIG when it is larger than an image can be).
long read_image_file(const char *path)
{
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr) {
        return -errno;
    }
    const std::size_t size = std::fread(file_bytes, 1, sizeof file_bytes, file);
    // Taken before fclose, which may change errno. A stream error that left errno at 0 becomes
    // EIO, so a failure is never returned as 0.
    const int error_number = std::ferror(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
    std::fclose(file);
    if (error_number != 0) {
        return -error_number;
    }
    return size > largest_image_file ? -EFBIG : static_cast<long>(size);
}

// Fills chip only when the whole file was read and parsed; otherwise chip stays as it was and why
// holds the reason.
bool load_contents(const char *path, RegisterChip *chip, char *why, std::size_t why_size)
{
    // Clears what an earlier call left, so that read_image_file does not report an old error as
    // the cause of a failed read.
    errno = 0;
    const long size = read_image_file(path);
    if (size < 0) {
        std::snprintf(why, why_size, "cannot read '%s': %s", path,
                      size == -EFBIG ? "too large for a register image" : std::strerror(static_cast<int>(-size)));
        return false;
    }
    const RegisterImageResult result = register_image_parse(file_bytes, static_cast<std::size_t>(size), chip);
    if (result.status != RegisterImageStatus::ok) {
        char reason[reason_size];
        register_image_describe(result, reason, sizeof reason);
        std::snprintf(why, why_size, "'%s' (%ld bytes): %s", path, size, reason);
        return false;
    }
    return true;
}

}  // namespace

// Takes an address, or an address and a file joined by '='. For "50=dump.txt" the address is the
// first 2 characters and the path starts after the separator. The placed list changes only once
// all checks have passed.
bool chip_option_add(ChipOptions *chips, const char *value, char *why, std::size_t why_size)
{
    const char *separator = std::strchr(value, file_separator);
    const std::size_t address_length = separator != nullptr ? static_cast<std::size_t>(separator - value) : std::strlen(value);
    // The count before the addition is the new chip's slot: contents and loaded run in step with
    // placed.addresses, and chip_options_place reads all three by the same index.
    const std::size_t index = chips->placed.count;
    // Worked on as a copy, so that a missing or unusable file does not leave its address placed.
    PlacedChips placed = chips->placed;
    const PlacedChipStatus status = placed_chips_add(&placed, value, address_length);
    if (status != PlacedChipStatus::ok) {
        std::uint16_t address = 0;
        // Only a taken address can have an owner to name; with no name, the message ends after the
        // reason.
        const char *owner = status == PlacedChipStatus::taken && placed_chips_address(value, address_length, &address)
                                ? board_chips_name_at(address)
                                : nullptr;
        std::snprintf(why, why_size, "'%.*s': %s%s%s", static_cast<int>(address_length), value, placed_chips_reason(status),
                      owner != nullptr ? ", the " : "", owner != nullptr ? owner : "");
        return false;
    }
    if (separator != nullptr && separator[1] == '\0') {
        std::snprintf(why, why_size, "'%s': no file given after '='", value);
        return false;
    }
    if (separator != nullptr && !load_contents(separator + 1, &chips->contents[index], why, why_size)) {
        return false;
    }
    // Written for a chip without a file as well, since chip_options_place copies contents only
    // where this is true.
    chips->loaded[index] = separator != nullptr;
    chips->placed = placed;
    return true;
}

// Returns 0 without touching the lock when there are no chips, -EIO when locking fails, and
// otherwise what unlocking returns. The chips are changed only while the lock is held.
int chip_options_place(const ChipOptions *chips, BoardState *state)
{
    if (chips->placed.count == 0) {
        return 0;
    }
    if (board_state_lock(state) != 0) {
        return -EIO;
    }
    for (std::size_t i = 0; i < chips->placed.count; ++i) {
        RegisterChip *chip = register_bank_take(&state->chips.registers, chips->placed.addresses[i],
                                                chips->placed.addresses, chips->placed.count);
        // A chip given without a file keeps the state it has in the bank; an address for which no
        // chip was returned is passed over.
        if (chip != nullptr && chips->loaded[i]) {
            *chip = chips->contents[i];
        }
    }
    return board_state_unlock(state);
}

const char *chip_options_list(const ChipOptions &chips)
{
    // The text is shared by all calls: the next one overwrites it, and the caller must not free
    // it.
    static char list[CHIP_OPTION_LIST_SIZE];
    placed_chips_format(&chips.placed, list, sizeof list);
    return list;
}
