// The program's memory as the kernel sees it from a system call: copied in and out through the
// kernel itself (process_vm_readv/process_vm_writev on this process), so that a bad address gives
// -EFAULT as copy_from_user and copy_to_user do, never a fault inside the board with its lock held.
// Where those calls are missing (qemu-user, a seccomp filter) a pipe carries the bytes instead, which
// the kernel checks the same way.
#pragma once

#include <cstddef>

// Each returns 0 or -EFAULT (or -errno when no pipe can be made). Zero bytes always succeed, whatever
// the address, as in the kernel.
int user_copy_in(void *board, const void *user, std::size_t size);
int user_copy_out(void *user, const void *board, std::size_t size);
// Whether size bytes at user can be read and, when writable is set, written; 0 or -EFAULT.
int user_check(void *user, std::size_t size, bool writable);
