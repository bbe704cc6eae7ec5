// Platform identification from the first word of the issue text (/etc/issue on Raspbian begins
// "Raspbian GNU/Linux ..."), kept apart from the file itself so it can be checked on any input.
#pragma once

// Platform codes: the character codes of R and J, and -1 for no platform at all.
constexpr int DEV_PLATFORM_RASPBIAN = 'R';
constexpr int DEV_PLATFORM_OTHER = 'J';
constexpr int DEV_PLATFORM_UNKNOWN = -1;

// Reads the first word from the open descriptor one byte at a time, echoing it to standard output and
// ending the line with "\r", and returns its platform code. The word ends at a space, at the end of the
// input, or after 20 bytes, whichever comes first; nothing beyond it is read. A read error gives -1
// right away; a word of four characters or fewer prints "Unrecognizable\r" and gives -1.
int DEV_Platform_From_Issue(int fd);
