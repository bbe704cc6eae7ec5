// The 64-bit-offset forms are looked up, so that one definition serves 32-bit and 64-bit C libraries.
#include "preload/real_io.h"

#include "board/real_libc.h"

#include <cerrno>

namespace {

using PreadFunction = ssize_t(int, void *, std::size_t, std::int64_t);
using PwriteFunction = ssize_t(int, const void *, std::size_t, std::int64_t);
using FcntlFunction = int(int, int, ...);
using LseekFunction = std::int64_t(int, std::int64_t, int);

// One slot per looked-up name: each is passed to real_libc_lookup with the same name on every
// call, so a slot must not be shared between two functions.
void *pread_slot;
void *pwrite_slot;
void *fcntl_slot;
void *lseek_slot;

// Function is a plain function type, so the result is a pointer to it. A failed lookup comes back
// as null, which callers test before calling.
template <typename Function>
Function *resolve(void **slot, const char *name)
{
    return reinterpret_cast<Function *>(real_libc_lookup(slot, name));
}

// Fails as the C library's calls do, with -1 and errno; the int -1 stays -1 when widened to
// ssize_t or a 64-bit offset.
int missing_function(void)
{
    errno = ENOSYS;
    return -1;
}

}  // namespace

ssize_t real_pread(int fd, void *buf, std::size_t count, std::int64_t offset)
{
    auto *function = resolve<PreadFunction>(&pread_slot, "pread64");
    return function == nullptr ? missing_function() : function(fd, buf, count, offset);
}

ssize_t real_pwrite(int fd, const void *buf, std::size_t count, std::int64_t offset)
{
    auto *function = resolve<PwriteFunction>(&pwrite_slot, "pwrite64");
    return function == nullptr ? missing_function() : function(fd, buf, count, offset);
}

int real_fcntl(int fd, int command, int argument)
{
    // Called through a variadic type, since fcntl is variadic and some ABIs pass such arguments
    // differently.
    auto *function = resolve<FcntlFunction>(&fcntl_slot, "fcntl64");
    return function == nullptr ? missing_function() : function(fd, command, argument);
}

std::int64_t real_lseek(int fd, std::int64_t offset, int whence)
{
    auto *function = resolve<LseekFunction>(&lseek_slot, "lseek64");
    return function == nullptr ? missing_function() : function(fd, offset, whence);
}
