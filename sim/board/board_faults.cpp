// Fault texts: a kind, its argument (a 7-bit address in C notation such as 0x68 or 104, or
// whole milliseconds) and an optional window of message numbers or board seconds.
#include "board/board_faults.h"

#include "board/board_config.h"
#include "board/board_env.h"
#include "board/decimal_seconds.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int any_number_base = 0;  // strtol: 0x for hex, leading 0 for octal, else decimal
constexpr int decimal_base = 10;
constexpr std::int64_t ns_per_ms = 1000000;
// A day per message is slow enough for any test; the limit keeps the arithmetic in range.
constexpr long long longest_delay_ms = 86400000;
// Room for any sensible number in a fault text; longer text is no number.
constexpr std::size_t longest_number_text = 24;
constexpr char argument_mark = '=';
constexpr char window_mark = '@';
constexpr char window_separator = '-';
constexpr char seconds_suffix = 's';

enum class Argument : std::uint8_t { none, address, milliseconds };

struct KindName {
    const char *name;
    FaultKind kind;
    Argument argument;
};

constexpr KindName kinds[] = {
    {"no-bus", FaultKind::no_bus, Argument::none},
    {"bind-refused", FaultKind::bind_refused, Argument::none},
    {"close-fails", FaultKind::close_fails, Argument::none},
    {"absent", FaultKind::nack, Argument::address},
    {"nack", FaultKind::nack, Argument::address},
    {"slow", FaultKind::slow, Argument::milliseconds},
    {"timeout", FaultKind::timeout, Argument::milliseconds},
};

struct Text {
    const char *start;
    std::size_t length;
};

// The first c in the length characters at text, or nullptr.
const char *find(const char *text, std::size_t length, char c)
{
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == c) {
            return text + i;
        }
    }
    return nullptr;
}

bool same_text(Text text, const char *known)
{
    return std::strlen(known) == text.length && std::strncmp(text.start, known, text.length) == 0;
}

// A terminated copy of text for the C library's parsers; false when it is empty or too long.
bool copy_number(Text text, char (&copy)[longest_number_text + 1])
{
    if (text.length == 0 || text.length > longest_number_text) {
        return false;
    }
    std::memcpy(copy, text.start, text.length);
    copy[text.length] = '\0';
    return true;
}

// A whole number in base with nothing before or after it, from 0 to highest.
bool parse_number(Text text, int base, long long highest, std::int64_t *value)
{
    char copy[longest_number_text + 1];
    if (!copy_number(text, copy) || copy[0] < '0' || copy[0] > '9') {
        return false;
    }
    char *end = nullptr;
    errno = 0;
    const long long number = std::strtoll(copy, &end, base);
    if (errno != 0 || *end != '\0' || number > highest) {
        return false;
    }
    *value = number;
    return true;
}

bool parse_argument(Argument kind, Text text, std::int64_t *argument)
{
    switch (kind) {
    case Argument::none:
        return text.start == nullptr;
    case Argument::address:
        return text.start != nullptr && parse_number(text, any_number_base, BOARD_ADDRESS_COUNT - 1, argument);
    case Argument::milliseconds:
        if (text.start == nullptr || !parse_number(text, decimal_base, longest_delay_ms, argument)) {
            return false;
        }
        *argument *= ns_per_ms;
        return true;
    }
    return false;
}

// "5" (message 5, counted from 1) or "2.5s" (board seconds).
bool parse_bound(Text text, FaultBound *bound)
{
    if (text.length > 0 && text.start[text.length - 1] == seconds_suffix) {
        char copy[longest_number_text + 1];
        bound->unit = FaultBoundUnit::time;
        return copy_number(Text{text.start, text.length - 1}, copy) && decimal_seconds_parse(copy, &bound->value);
    }
    bound->unit = FaultBoundUnit::message;
    char copy[longest_number_text + 1];
    return copy_number(text, copy) && board_message_number_parse(copy, &bound->value);  // as --sigint-at-message
}

// "FROM" or "FROM-UNTIL", where UNTIL of the same unit must come after FROM.
bool parse_window(Text text, Fault *fault)
{
    const char *separator = find(text.start, text.length, window_separator);
    const std::size_t from_length = separator == nullptr ? text.length : static_cast<std::size_t>(separator - text.start);
    if (!parse_bound(Text{text.start, from_length}, &fault->from)) {
        return false;
    }
    if (separator == nullptr) {
        return true;
    }
    const Text until{separator + 1, text.length - from_length - 1};
    return parse_bound(until, &fault->until) &&
           (fault->until.unit != fault->from.unit || fault->until.value > fault->from.value);
}

}  // namespace

int board_fault_add(BoardFaults *faults, const char *text, const char *end)
{
    const std::size_t length = end == nullptr ? std::strlen(text) : static_cast<std::size_t>(end - text);
    if (faults->count >= BOARD_MAX_FAULTS) {
        return -ENOSPC;
    }
    const char *mark = find(text, length, window_mark);
    const std::size_t spec_length = mark == nullptr ? length : static_cast<std::size_t>(mark - text);
    const char *equals = find(text, spec_length, argument_mark);
    const Text name{text, equals == nullptr ? spec_length : static_cast<std::size_t>(equals - text)};
    const Text argument = equals == nullptr ? Text{nullptr, 0}
                                            : Text{equals + 1, spec_length - name.length - 1};
    Fault fault = {};
    for (const KindName &kind : kinds) {
        if (!same_text(name, kind.name)) {
            continue;
        }
        fault.kind = kind.kind;
        if (!parse_argument(kind.argument, argument, &fault.argument)) {
            return -EINVAL;
        }
        if (mark != nullptr && !parse_window(Text{mark + 1, length - spec_length - 1}, &fault)) {
            return -EINVAL;
        }
        faults->list[faults->count++] = fault;
        return 0;
    }
    return -EINVAL;
}

int board_faults_parse_list(BoardFaults *faults, const char *list)
{
    int status = 0;
    const char *name = list;
    while (*name != '\0') {
        const char *end = std::strchr(name, BOARDSIM_FAULT_SEPARATOR);
        if (end == nullptr) {
            end = name + std::strlen(name);
        }
        const int added = end == name ? 0 : board_fault_add(faults, name, end);
        if (added != 0) {
            status = added;
        }
        name = *end == '\0' ? end : end + 1;
    }
    return status;
}
