// Fuzz target: the platform check over arbitrary /etc/issue contents.
//
// The input is the whole issue file, served from a memory file. Each run checks the check's contract
// against a reference reading of the same bytes: the first word ends at a space, the end of the file
// or after 20 bytes; no byte past it is read; the word is echoed and ends its line with "\r\n"; a word
// of four characters or fewer adds "Unrecognizable\r\n" and gives -1; a longer one gives 'R' when it
// begins with "Raspbi" and 'J' otherwise. Standard output is caught in a second memory file.
#include "dev_platform.h"
#include "fuzz_target.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::size_t word_limit = 20;
constexpr std::size_t short_word = 4;
const std::string raspbian_prefix = "Raspbi";
const std::string line_end = "\r\n";
const std::string unrecognizable_line = "Unrecognizable\r\n";
constexpr std::size_t read_chunk = 256;

struct Expected {
    int code;
    std::size_t consumed;
    std::string echo;
};

Expected reference_reading(const std::uint8_t *data, std::size_t size)
{
    std::string word;
    std::size_t consumed = 0;
    while (word.size() < word_limit && consumed < size) {
        const char c = static_cast<char>(data[consumed++]);
        if (c == ' ') {
            break;
        }
        word += c;
    }
    if (word.size() <= short_word) {
        return {DEV_PLATFORM_UNKNOWN, consumed, word + line_end + unrecognizable_line};
    }
    const bool raspbian = word.compare(0, raspbian_prefix.size(), raspbian_prefix) == 0;
    return {raspbian ? DEV_PLATFORM_RASPBIAN : DEV_PLATFORM_OTHER, consumed, word + line_end};
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "platform check: %s\n", what);
    std::abort();
}

int memory_file(const char *name)
{
    const int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd < 0) {
        fail("memfd_create failed");
    }
    return fd;
}

void fill(int fd, const void *data, std::size_t size)
{
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size) || lseek(fd, 0, SEEK_SET) != 0) {
        fail("cannot prepare a memory file");
    }
}

std::string contents(int fd)
{
    std::string text;
    char buffer[read_chunk];
    off_t offset = 0;
    for (;;) {
        const ssize_t got = pread(fd, buffer, sizeof buffer, offset);
        if (got <= 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
}

// What the check prints, caught by pointing descriptor 1 at a memory file for the call.
struct Capture {
    int out = memory_file("stdout");
    int saved_stdout = dup(STDOUT_FILENO);
};

Capture &capture()
{
    static Capture c;
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const int issue = memory_file("issue");
    Capture &c = capture();
    fill(issue, data, size);
    fill(c.out, "", 0);

    std::fflush(stdout);
    dup2(c.out, STDOUT_FILENO);
    const int code = DEV_Platform_From_Issue(issue);
    std::fflush(stdout);
    dup2(c.saved_stdout, STDOUT_FILENO);

    const Expected expected = reference_reading(data, size);
    const off_t consumed = lseek(issue, 0, SEEK_CUR);
    const std::string echo = contents(c.out);
    if (code != DEV_PLATFORM_RASPBIAN && code != DEV_PLATFORM_OTHER && code != DEV_PLATFORM_UNKNOWN) {
        fail("result is not R, J or -1");
    }
    if (consumed < 0 || static_cast<std::size_t>(consumed) > word_limit) {
        fail("read more than 20 bytes of the issue file");
    }
    if (echo.size() > word_limit + line_end.size() + unrecognizable_line.size()) {
        fail("echoed more than the word, its line end and the unrecognizable line");
    }
    if (code != expected.code) {
        fail("wrong platform code for this word");
    }
    if (static_cast<std::size_t>(consumed) != expected.consumed) {
        fail("did not stop reading right after the first word");
    }
    if (echo != expected.echo) {
        fail("echo differs from the first word and its line end");
    }
    return 0;
}
