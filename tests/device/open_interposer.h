// open() (and open64(), its large-file twin on 32-bit builds without 64-bit offsets) replaced for a
// whole test binary: the device library is linked statically, so its opens bind to these definitions.
// The mode argument is passed only with O_CREAT or O_TMPFILE, as the C library reads it.
#pragma once

#include <cstdarg>
#include <fcntl.h>

inline bool open_takes_mode(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

#define OPEN_INTERPOSER_DEFINE_ONE(symbol, handle)                  \
    extern "C" int symbol(const char *path, int flags, ...)         \
    {                                                               \
        mode_t mode = 0;                                            \
        if (open_takes_mode(flags)) {                               \
            va_list args;                                           \
            va_start(args, flags);                                  \
            mode = va_arg(args, mode_t);                            \
            va_end(args);                                           \
        }                                                           \
        return handle(#symbol, path, flags, mode);                  \
    }

// Defines open and open64 as calls of handle(symbol name, path, flags, mode).
#if !defined(_FILE_OFFSET_BITS) || _FILE_OFFSET_BITS != 64
#define OPEN_INTERPOSERS(handle)                   \
    OPEN_INTERPOSER_DEFINE_ONE(open, handle)       \
    OPEN_INTERPOSER_DEFINE_ONE(open64, handle)
#else
// With 64-bit file offsets the headers already route open() to the symbol open64.
#define OPEN_INTERPOSERS(handle) OPEN_INTERPOSER_DEFINE_ONE(open, handle)
#endif
