// Every copy goes through the kernel, which checks the program's memory as copy_from_user and
// copy_to_user do. The pipe is made per copy, so the program's descriptors stay its own.
#include "preload/user_memory.h"

#include "board/real_libc.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Set once process_vm_readv/process_vm_writev turned out to be unavailable here.
bool use_pipe;

// This process's id for process_vm_readv/process_vm_writev, looked up once and again in a forked child
// (which must copy within itself, never within its parent): 0 until then.
pid_t own_pid;
bool fork_watched;

void forget_pid(void)
{
    own_pid = 0;
}

pid_t self(void)
{
    if (!__atomic_exchange_n(&fork_watched, true, __ATOMIC_ACQ_REL)) {
        pthread_atfork(nullptr, nullptr, forget_pid);
    }
    pid_t pid = __atomic_load_n(&own_pid, __ATOMIC_ACQUIRE);
    if (pid == 0) {
        pid = getpid();
        __atomic_store_n(&own_pid, pid, __ATOMIC_RELEASE);
    }
    return pid;
}

bool vm_calls_missing(int error_number)
{
    return error_number == ENOSYS || error_number == EPERM;
}

int pipe_copy(void *to, const void *from, std::size_t size)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return -errno;
    }
    int status = 0;
    if (real_write(ends[1], from, size) != static_cast<ssize_t>(size) ||
        real_read(ends[0], to, size) != static_cast<ssize_t>(size)) {
        status = -EFAULT;
    }
    real_close(ends[0]);
    real_close(ends[1]);
    return status;
}

// One copy within this process; to_user says which side the program's address is on.
int copy(void *to, const void *from, std::size_t size, bool to_user)
{
    if (size == 0) {
        return 0;
    }
    if (!__atomic_load_n(&use_pipe, __ATOMIC_ACQUIRE)) {
        struct iovec local = {to_user ? const_cast<void *>(from) : to, size};
        struct iovec remote = {to_user ? to : const_cast<void *>(from), size};
        const ssize_t moved = to_user ? process_vm_writev(self(), &local, 1, &remote, 1, 0)
                                      : process_vm_readv(self(), &local, 1, &remote, 1, 0);
        if (moved == static_cast<ssize_t>(size)) {
            return 0;
        }
        if (moved >= 0 || !vm_calls_missing(errno)) {
            return -EFAULT;
        }
        __atomic_store_n(&use_pipe, true, __ATOMIC_RELEASE);
    }
    return pipe_copy(to, from, size);
}

}  // namespace

int user_copy_in(void *board, const void *user, std::size_t size)
{
    const int saved_errno = errno;
    const int status = copy(board, user, size, false);
    errno = saved_errno;
    return status;
}

int user_copy_out(void *user, const void *board, std::size_t size)
{
    const int saved_errno = errno;
    const int status = copy(user, board, size, true);
    errno = saved_errno;
    return status;
}
