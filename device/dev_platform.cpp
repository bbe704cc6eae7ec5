// Classifies the platform by the first word of the issue text: six or more characters starting with
// "Raspbi" are Raspbian, any other word of five or more is another platform, shorter words are none.
#include "dev_platform.h"

#include "dev_output.h"

#include <cerrno>
#include <unistd.h>

namespace {

// The first word, with the space that ends it, goes into a buffer of this size.
constexpr int word_buffer_size = 20;
// Words of this length or less are not a platform name at all.
constexpr int word_too_short = 4;
// Only the first six characters of the platform name are compared.
constexpr const char *raspbian_name = "Raspbian";
constexpr int raspbian_compared = 6;
constexpr char word_end = ' ';

int classify(const char *word, int length)
{
    if (length <= word_too_short) {
        DEV_Print_Line("Unrecognizable\r");
        return DEV_PLATFORM_UNKNOWN;
    }
    // A five-character word compares the zero after it with the sixth letter, so it is never Raspbian.
    for (int i = 0; i < raspbian_compared; i++) {
        if (word[i] != raspbian_name[i]) {
            return DEV_PLATFORM_OTHER;
        }
    }
    return DEV_PLATFORM_RASPBIAN;
}

}  // namespace

int DEV_Platform_From_Issue(int fd)
{
    char word[word_buffer_size] = {};
    int length = 0;
    while (length < word_buffer_size) {
        ssize_t got = -1;
        do {
            // SIGINT is let through here, where a FIFO or a hung file system may block; a signal whose
            // handler returns without SA_RESTART interrupts the read, which is then tried again.
            got = read(fd, &word[length], 1);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            return DEV_PLATFORM_UNKNOWN;
        }
        if (got == 0 || word[length] == word_end) {
            word[length] = '\0';
            break;
        }
        DEV_Print_Char(word[length]);
        length++;
    }
    DEV_Print_Line("\r");
    return classify(word, length);
}
