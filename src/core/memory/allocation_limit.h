#pragma once
// The state of the process-wide counting allocator that the rest of the
// program reads and sets: the counter of live requested bytes, the current
// request's limit, and the exit statuses that end the process when the limit
// is passed or the system heap refuses. The counting itself lives with the
// allocator (worker/counting_allocator.h).

#include <atomic>
#include <cstdint>

namespace iw {

inline constexpr int EXIT_MEMORY_LIMIT = 90;
inline constexpr int EXIT_HEAP_REFUSED = 86;

// Live requested bytes of all counted blocks (a plain wrapping sum).
extern std::atomic<uint64_t> allocated_bytes;
// The current limit; UINT64_MAX is unlimited. Written by the main thread only.
extern std::atomic<uint64_t> allocation_limit;

inline void set_allocation_limit(uint64_t limit) { allocation_limit.store(limit, std::memory_order_relaxed); }
inline void reset_allocation_limit() { set_allocation_limit(UINT64_MAX); }

// What may still be allocated before the limit is passed: 0 once it is
// reached, UINT64_MAX while there is no limit.
uint64_t allocation_allowance();

// Installs a limit `allowance` bytes above what is live now (UINT64_MAX: no
// limit), for a process that carries a request's allowance on.
void limit_allocations_to(uint64_t allowance);

}  // namespace iw
