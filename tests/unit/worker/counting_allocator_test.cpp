/*
 * Checks the counting allocator, which keeps a process-wide allocated_bytes total, an optional
 * limit and a replaceable system_heap(). Blocks are counted at their requested sizes, realloc
 * moves the total by the difference, and over-aligned blocks keep their start address in the 8
 * bytes before the returned pointer. Passing the limit or a heap refusal ends the process, so
 * those cases run inside EXPECT_EXIT child processes.
 */
#include "worker/counting_allocator.h"

#include <gtest/gtest.h>

#include <cstring>

namespace iw {
namespace {

// Each case runs with a fresh counter and limit; the process-wide values are
// restored afterwards so that other tests see an unlimited allocator.
class CountingAllocatorTest : public ::testing::Test {
 protected:
  // Saves the current total and heap functions so that TearDown can restore them.
  void SetUp() override {
    saved_count_ = allocated_bytes.load();
    saved_heap_ = system_heap();
  }
  // The limit is reset before the total is restored, so the restored total is never compared
  // against a limit left over from a test.
  void TearDown() override {
    reset_allocation_limit();
    allocated_bytes.store(saved_count_);
    system_heap() = saved_heap_;
  }
  uint64_t saved_count_ = 0;
  SystemHeap saved_heap_{};
};

// Freeing 100 bytes and allocating 100 again leaves the total unchanged, which shows the counter
// goes down on release.
TEST_F(CountingAllocatorTest, CountsRequestedSizes) {
  const uint64_t before = allocated_bytes.load();
  void* a = counting_alloc(100, 8);
  EXPECT_EQ(allocated_bytes.load(), before + 100);
  void* b = counting_alloc_zeroed(50);
  EXPECT_EQ(allocated_bytes.load(), before + 150);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(static_cast<uint8_t*>(b)[i], 0);
  counting_dealloc(a, 100, 8);
  a = counting_alloc(100, 8);
  EXPECT_EQ(allocated_bytes.load(), before + 150);
  counting_dealloc(a, 100, 8);
  counting_dealloc(b, 50, 16);
  EXPECT_EQ(allocated_bytes.load(), before);
}

TEST_F(CountingAllocatorTest, OverAlignedBlocks) {
  const uint64_t before = allocated_bytes.load();
  void* p = counting_alloc(10, 64);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
  uintptr_t start;
  // The word just before an over-aligned block holds its start address, which lies below the
  // aligned pointer.
  std::memcpy(&start, static_cast<uint8_t*>(p) - 8, 8);
  EXPECT_LT(start, reinterpret_cast<uintptr_t>(p));
  EXPECT_EQ(allocated_bytes.load(), before + 10);
  std::memset(p, 0xAB, 10);
  // Realloc keeps the alignment and the first 10 bytes and sets the count to the new size, both
  // when growing and when shrinking.
  p = counting_realloc(p, 64, 10, 200);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
  EXPECT_EQ(static_cast<uint8_t*>(p)[9], 0xAB);
  EXPECT_EQ(allocated_bytes.load(), before + 200);
  p = counting_realloc(p, 64, 200, 20);
  EXPECT_EQ(allocated_bytes.load(), before + 20);
  counting_dealloc(p, 20, 64);
  EXPECT_EQ(allocated_bytes.load(), before);
}

// Reaching the limit exactly, growing by zero and shrinking all stay within it and must not end
// the process.
TEST_F(CountingAllocatorTest, LimitIsInclusive) {
  const uint64_t before = allocated_bytes.load();
  set_allocation_limit(before + 64);
  void* p = counting_alloc(64, 8);  // reaches the limit exactly
  void* q = counting_realloc(p, 8, 64, 64);  // growth by 0
  q = counting_realloc(q, 8, 64, 32);        // shrink
  reset_allocation_limit();
  counting_dealloc(q, 32, 8);
}

// Each EXPECT_EXIT runs in a child process, so the limit set there does not reach the other tests;
// the second case passes the limit through realloc growth.
TEST_F(CountingAllocatorTest, PassingTheLimitEndsWith90) {
  EXPECT_EXIT(
      {
        set_allocation_limit(allocated_bytes.load() + 64);
        counting_alloc(65, 8);
      },
      ::testing::ExitedWithCode(EXIT_MEMORY_LIMIT), "");
  EXPECT_EXIT(
      {
        set_allocation_limit(allocated_bytes.load() + 64);
        void* p = counting_alloc(60, 8);
        counting_realloc(p, 8, 60, 70);
      },
      ::testing::ExitedWithCode(EXIT_MEMORY_LIMIT), "");
}

// system_heap().alloc is replaced so that the heap refuses; with no limit set this exit still
// happens.
TEST_F(CountingAllocatorTest, HeapRefusalEndsWith86EvenWhenUnlimited) {
  EXPECT_EXIT(
      {
        system_heap().alloc = [](size_t) -> void* { return nullptr; };
        counting_alloc(1, 8);
      },
      ::testing::ExitedWithCode(EXIT_HEAP_REFUSED), "");
  EXPECT_EXIT(
      {
        // Unlimited: the saturated sum never passes the limit, the heap decides.
        count_allocation(UINT64_MAX);
        count_allocation(UINT64_MAX);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace iw
