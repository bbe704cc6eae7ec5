// How the kernel's sysfs attributes read the text written to them. A write reaches the attribute as a
// C string (the kernel copies the bytes and ends them with a zero byte, so text after a zero byte is
// never seen), and the GPIO attributes take it with these two rules.
#pragma once

#include <cstdint>

// sysfs_streq(): text is word, or word with one line feed after it.
bool sysfs_text_is(const char *text, const char *word);

// kstrtol(text, 0, &value) as a 64-bit kernel parses it: an optional '+' or '-', then digits in base
// 16 after "0x" or "0X", in base 8 after a leading 0, else in base 10, and at most one line feed
// after them. No white space before, nothing else after. 0 and *value, -EINVAL for text that is not
// such a number, -ERANGE for one outside the 64-bit range.
int sysfs_parse_long(const char *text, std::int64_t *value);
