/*
 * Implements the counting allocator's four operations on glibc's own entry points, reached through
 * the replaceable SystemHeap table. Each call first adjusts the shared live-byte counter, which
 * can end the process, then asks the heap and ends the process if it refuses. Blocks aligned above
 * 16 are over-allocated and keep their heap block's start in the 8 bytes below the returned
 * address. Deallocation and reallocation must therefore be passed the alignment the block was
 * allocated with.
 */
#include "worker/counting_allocator.h"

#include <cstring>

#include "core/protocol/stdio.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace iw {

namespace {

void* libc_alloc_zeroed(size_t size) { return __libc_calloc(1, size); }

constinit SystemHeap g_heap{__libc_malloc, libc_alloc_zeroed, __libc_realloc, __libc_free};

void* checked(void* p) {
  if (p == nullptr) exit_now(EXIT_HEAP_REFUSED);
  return p;
}

// Carves a block of `alignment` (> 16) out of a heap block of size + alignment
// bytes: the first multiple of the alignment strictly above the heap block's
// start, with that start stored in the 8 bytes below.
void* carve_aligned(void* base, size_t alignment) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(base);
  // Start 0x1000 with alignment 32 gives 0x1020. Being strictly above start leaves at least 8
  // bytes below for the saved start, and size bytes still fit in the size + alignment block.
  const uintptr_t aligned = (start + alignment) & ~(uintptr_t{alignment} - 1);
  std::memcpy(reinterpret_cast<void*>(aligned - 8), &start, 8);
  return reinterpret_cast<void*>(aligned);
}

void* heap_block_of(void* ptr) {
  uintptr_t start;
  std::memcpy(&start, static_cast<uint8_t*>(ptr) - 8, 8);
  return reinterpret_cast<void*>(start);
}

size_t padded(size_t size, size_t extra) {
  if (size > SIZE_MAX - extra) exit_now(EXIT_HEAP_REFUSED);
  return size + extra;
}

}  // namespace

SystemHeap& system_heap() { return g_heap; }

void count_allocation(uint64_t size) {
  const uint64_t previous = allocated_bytes.fetch_add(size, std::memory_order_relaxed);
  // Saturates so that a sum past 2^64 cannot wrap below the limit.
  const uint64_t sum = previous > UINT64_MAX - size ? UINT64_MAX : previous + size;
  if (sum > allocation_limit.load(std::memory_order_relaxed)) exit_now(EXIT_MEMORY_LIMIT);
}

void count_release(uint64_t size) { allocated_bytes.fetch_sub(size, std::memory_order_relaxed); }

void* counting_alloc(size_t size, size_t alignment) {
  count_allocation(size);
  if (alignment <= 16) return checked(g_heap.alloc(size));
  return carve_aligned(checked(g_heap.alloc(padded(size, alignment))), alignment);
}

void* counting_alloc_zeroed(size_t size) {
  count_allocation(size);
  return checked(g_heap.alloc_zeroed(size));
}

void counting_dealloc(void* ptr, size_t size, size_t alignment) {
  g_heap.free(alignment <= 16 ? ptr : heap_block_of(ptr));
  count_release(size);
}

void* counting_realloc(void* ptr, size_t alignment, size_t old_size, size_t new_size) {
  // Growth is counted before the heap is asked, so the limit is enforced before memory is taken.
  // Shrinkage is released only after the resize has succeeded.
  if (new_size > old_size) count_allocation(new_size - old_size);
  void* result;
  if (alignment <= 16) {
    result = checked(g_heap.realloc(ptr, new_size));
  } else {
    void* fresh = carve_aligned(checked(g_heap.alloc(padded(new_size, alignment))), alignment);
    // Copies the smaller of the two sizes.
    std::memcpy(fresh, ptr, old_size < new_size ? old_size : new_size);
    g_heap.free(heap_block_of(ptr));
    result = fresh;
  }
  if (new_size < old_size) count_release(old_size - new_size);
  return result;
}

}  // namespace iw
