/*
 * Turns the live-byte counter and the limit into a remaining allowance, and turns an allowance
 * back into an absolute limit above the bytes live now.
 */
#include "core/memory/allocation_limit.h"

namespace iw {

constinit std::atomic<uint64_t> allocated_bytes{0};
constinit std::atomic<uint64_t> allocation_limit{UINT64_MAX};

uint64_t allocation_allowance() {
  const uint64_t limit = allocation_limit.load(std::memory_order_relaxed);
  if (limit == UINT64_MAX) return UINT64_MAX;
  const uint64_t live = allocated_bytes.load(std::memory_order_relaxed);
  return live < limit ? limit - live : 0;
}

void limit_allocations_to(uint64_t allowance) {
  if (allowance == UINT64_MAX) return reset_allocation_limit();
  const uint64_t live = allocated_bytes.load(std::memory_order_relaxed);
  // The sum saturates at UINT64_MAX - 1, so even a huge allowance never reads as unlimited.
  set_allocation_limit(live > UINT64_MAX - 1 - allowance ? UINT64_MAX - 1 : live + allowance);
}

}  // namespace iw
