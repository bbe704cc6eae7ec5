// Memory of the program that stays mapped, with the same access, for as long as the process runs or
// the caller's frame lives: the live part of the main thread's stack and the loaded segments of the
// main executable. A buffer wholly inside it can be copied with plain loads and stores, without the
// kernel's check; anything else (heap, mappings, shared libraries, other threads' stacks, bad
// pointers) is left to that check.
#pragma once

#include <cstddef>

// Learns where the main thread's stack and the executable lie; once, on the main thread, before the
// program runs. Until then (or when this fails) nothing counts as stable.
void stable_memory_setup(void);

// Called before the program unmaps, protects or replaces size bytes at address: if they touch stable
// memory, nothing counts as stable from then on.
void stable_memory_changing(const void *address, std::size_t size);

// Whether size bytes at user lie wholly in stable memory that can be read and, when writable is set,
// written. frame is the caller's own frame (__builtin_frame_address(0), never a local's address, which
// AddressSanitizer may move to a stack of its own): only the stack above it is live.
bool stable_memory_holds(const void *user, std::size_t size, bool writable, const void *frame);
