// The malloc family of the worker, linked into this test executable the same
// way as into the worker: every block's requested size is counted on
// allocation and released exactly on free, whatever path the block took.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>

#include "core/memory/uncounted_scope.h"
#include "worker/counting_allocator.h"

namespace iw {
namespace {

constexpr size_t kLarge = size_t{5} << 20;  // above the mapped-block threshold

uint64_t live() { return allocated_bytes.load(); }

// Keeps the compiler from eliding an allocation whose block is never read.
template <class T>
T* escape(T* p) {
  asm volatile("" : : "r"(p) : "memory");
  return p;
}

TEST(MallocShims, EveryPathCountsRequestedSizes) {
  struct Case {
    const char* name;
    size_t from;
    size_t to;
  };
  const Case cases[] = {
      {"small grows small", 100, 300},   {"small shrinks", 300, 10},
      {"small grows large", 100, kLarge}, {"large grows larger", kLarge, 2 * kLarge + 7},
      {"large shrinks large", 2 * kLarge, kLarge}, {"large shrinks small", kLarge, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t before = live();
    auto* p = static_cast<uint8_t*>(std::malloc(c.from));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(live(), before + c.from);
    EXPECT_EQ(malloc_usable_size(p), c.from);
    for (size_t i = 0; i < c.from; i += 4093) p[i] = static_cast<uint8_t>(i * 7);
    p[c.from - 1] = 0x5A;
    auto* q = static_cast<uint8_t*>(std::realloc(p, c.to));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(live(), before + c.to);
    const size_t kept = std::min(c.from, c.to);
    for (size_t i = 0; i < kept; i += 4093) ASSERT_EQ(q[i], static_cast<uint8_t>(i * 7));
    if (c.to >= c.from) {
      EXPECT_EQ(q[c.from - 1], 0x5A);
    }
    std::free(q);
    EXPECT_EQ(live(), before);
  }
}

TEST(MallocShims, LargeAndAlignedBlocks) {
  const uint64_t before = live();
  auto* z = static_cast<uint8_t*>(std::calloc(kLarge, 1));
  ASSERT_NE(z, nullptr);
  for (size_t i = 0; i < kLarge; i += 4096) ASSERT_EQ(z[i], 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(z) % 64, 0u);
  void* a = nullptr;
  ASSERT_EQ(posix_memalign(&a, 4096, 1000), 0);
  escape(a);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 4096, 0u);
  void* b = escape(std::aligned_alloc(size_t{2} << 20, kLarge));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % (size_t{2} << 20), 0u);
  EXPECT_EQ(live(), before + kLarge + 1000 + kLarge);
  std::free(z);
  std::free(a);
  std::free(b);
  EXPECT_EQ(live(), before);
}

TEST(MallocShims, UncountedBlocksStayUncountedWhereverTheyAreFreed) {
  const uint64_t before = live();
  void* small;
  void* large;
  {
    UncountedScope scope;
    small = escape(std::malloc(100));
    large = escape(std::malloc(kLarge));
  }
  EXPECT_EQ(live(), before);
  large = std::realloc(large, kLarge / 2);
  EXPECT_EQ(live(), before);
  std::free(small);
  std::free(large);
  EXPECT_EQ(live(), before);
}

TEST(MallocShims, LimitEndsTheProcessWith90AndTheHeapRefusalWith86) {
  EXPECT_EXIT(
      {
        set_allocation_limit(live() + kLarge - 1);
        void* volatile p = std::malloc(kLarge);
        (void)p;
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(EXIT_MEMORY_LIMIT), "");
  EXPECT_EXIT(
      {
        void* volatile p = std::malloc(SIZE_MAX / 2);
        (void)p;
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(EXIT_HEAP_REFUSED), "");
}

}  // namespace
}  // namespace iw
