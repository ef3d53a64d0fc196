#pragma once
// The process-wide counting allocator: every block's requested size is added to
// one live-byte counter, which is compared with the current request's limit.
// Passing the limit ends the process with status 90; a refusal of the system
// heap ends it with 86.

#include <cstddef>
#include <cstdint>

#include "core/memory/allocation_limit.h"

namespace iw {

// Adds `size` to the counter; ends the process with status 90 when the
// saturated sum passes the limit (a sum equal to the limit passes).
void count_allocation(uint64_t size);
// Subtracts `size` from the counter.
void count_release(uint64_t size);

// The system heap underneath. The defaults are glibc's own allocator; tests may
// replace them to simulate a refusal.
struct SystemHeap {
  void* (*alloc)(size_t);
  void* (*alloc_zeroed)(size_t);
  void* (*realloc)(void*, size_t);
  void (*free)(void*);
};
SystemHeap& system_heap();

// The four operations of the allocator, for blocks of a known size and alignment
// (a power of two). None returns null: they end the process instead.
void* counting_alloc(size_t size, size_t alignment);
void* counting_alloc_zeroed(size_t size);
void counting_dealloc(void* ptr, size_t size, size_t alignment);
void* counting_realloc(void* ptr, size_t alignment, size_t old_size, size_t new_size);

}  // namespace iw
