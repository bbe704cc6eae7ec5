// The program's memory as the kernel sees it from a system call: a bad address gives -EFAULT as
// copy_from_user and copy_to_user do, never a fault inside the board. Every byte is copied by the
// kernel itself (process_vm_readv/process_vm_writev on this process), or where those calls are missing
// (qemu-user, a seccomp filter) through a pipe, which the kernel checks the same way. The board never
// touches the program's memory directly, so memory that another thread unmaps meanwhile gives EFAULT.
#pragma once

#include <cstddef>

// Each returns 0 or -EFAULT (or -errno when no pipe can be made). Zero bytes always succeed, whatever
// the address, as in the kernel.
int user_copy_in(void *board, const void *user, std::size_t size);
int user_copy_out(void *user, const void *board, std::size_t size);
