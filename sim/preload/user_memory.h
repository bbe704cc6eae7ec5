// The program's memory as the kernel sees it from a system call: a bad address gives -EFAULT as
// copy_from_user and copy_to_user do, never a fault inside the board. Memory that cannot go away while
// in use (the main stack above the caller, the executable's own segments: preload/stable_memory.h) is
// copied directly; everything else through the kernel itself (process_vm_readv/process_vm_writev on
// this process), or where those calls are missing (qemu-user, a seccomp filter) through a pipe, which
// the kernel checks the same way. Long reads are checked first and then written in place by the chips,
// so memory that another thread unmaps meanwhile can still fault there.
#pragma once

#include <cstddef>

// Each returns 0 or -EFAULT (or -errno when no pipe can be made). Zero bytes always succeed, whatever
// the address, as in the kernel.
int user_copy_in(void *board, const void *user, std::size_t size);
int user_copy_out(void *user, const void *board, std::size_t size);
// Whether size bytes at user can be read and, when writable is set, written; 0 or -EFAULT.
int user_check(void *user, std::size_t size, bool writable);
