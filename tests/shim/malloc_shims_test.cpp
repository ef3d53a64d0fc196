// The malloc family of the worker, linked into this test executable the same
// way as into the worker: every block's requested size is counted on
// allocation and released exactly on free, whatever path the block took.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <sstream>
#include <string>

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

// The VmFlags line of the mapping that holds `p`, as /proc/self/smaps shows it
// (" hg" for MADV_HUGEPAGE, " nh" for MADV_NOHUGEPAGE), or "" when none holds it.
std::string vm_flags_at(const void* p) {
  const auto address = reinterpret_cast<uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long start = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= address && address < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.substr(8) + " ";
    }
  }
  return "";
}

bool has_flag(const std::string& flags, const char* flag) {
  return flags.find(std::string(" ") + flag + " ") != std::string::npos;
}

// Large counted blocks are our own buffers, written whole: huge pages make
// their first touch cheap. Large uncounted blocks are the encoder libraries':
// huge pages over what their data covers whole, but the huge page where their
// data ends would be resident whole for a few bytes of it, so that part is
// kept on ordinary pages, even where the system's mode is "always". The kind
// follows the block through realloc, whatever scope the caller is in.
TEST(MallocShims, UncountedBlocksEndOnOrdinaryPages) {
  if (access("/sys/kernel/mm/transparent_hugepage/enabled", F_OK) != 0) {
    GTEST_SKIP() << "this kernel has no transparent huge pages";
  }
  constexpr size_t kHugePage = size_t{2} << 20;
  // A block whose data ends on a huge-page boundary: the data starts 64 bytes
  // into a mapping aligned to a huge page (checked below).
  constexpr size_t kWholeUnits = 2 * kHugePage - 64;
  struct Case {
    const char* name;
    bool end_huge;  // the page holding the block's last byte (its first is always on a huge page)
    std::function<void*()> make;
  };
  const auto uncounted = [](auto f) {
    UncountedScope scope;
    return f();
  };
  const Case cases[] = {
      {"counted malloc", true, [] { return std::malloc(kLarge); }},
      {"counted calloc", true, [] { return std::calloc(kLarge, 1); }},
      {"uncounted malloc", false, [&] { return uncounted([] { return std::malloc(kLarge); }); }},
      {"uncounted calloc", false, [&] { return uncounted([] { return std::calloc(1, kLarge); }); }},
      {"uncounted, one huge page of data", false, [&] { return uncounted([=] { return std::malloc(kHugePage); }); }},
      {"uncounted, ending on a huge-page boundary", true,
       [&] { return uncounted([=] { return std::malloc(kWholeUnits); }); }},
      {"counted, grown into a mapping", true, [] { return std::realloc(std::malloc(100), kLarge); }},
      {"counted, grown into a mapping inside an uncounted scope", true,
       [&] {
         void* p = std::malloc(100);
         return uncounted([p] { return std::realloc(p, kLarge); });
       }},
      {"counted large, grown inside an uncounted scope", true,
       [&] {
         void* p = std::malloc(kLarge);
         return uncounted([p] { return std::realloc(p, 2 * kLarge); });
       }},
      {"uncounted, grown into a mapping outside its scope", false,
       [&] { return std::realloc(uncounted([] { return std::malloc(100); }), kLarge); }},
      {"uncounted large, grown inside a counted scope", false,
       [&] {
         void* p = uncounted([] { return std::malloc(kLarge); });
         UncountedScope outer;
         CountedScope inner;
         return std::realloc(p, 2 * kLarge);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t before = live();
    auto* p = static_cast<uint8_t*>(escape(c.make()));
    ASSERT_NE(p, nullptr);
    const size_t size = malloc_usable_size(p);
    if (size == kWholeUnits) {
      ASSERT_EQ((reinterpret_cast<uintptr_t>(p) + size) % kHugePage, 0u) << "the block's layout changed";
    }
    {
      const std::string first = vm_flags_at(p);
      const std::string last = vm_flags_at(p + size - 1);
      ASSERT_FALSE(first.empty() || last.empty()) << "no mapping holds the block";
      EXPECT_TRUE(has_flag(first, "hg") && !has_flag(first, "nh")) << "first byte's VmFlags:" << first;
      EXPECT_EQ(has_flag(last, "hg"), c.end_huge) << "last byte's VmFlags:" << last;
      EXPECT_EQ(has_flag(last, "nh"), !c.end_huge) << "last byte's VmFlags:" << last;
    }
    std::free(p);
    EXPECT_EQ(live(), before);  // the block's kind of counting came through too
  }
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
