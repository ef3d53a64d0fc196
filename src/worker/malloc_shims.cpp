// The worker's malloc family. Defining these in the executable routes every
// allocation of the process (operator new and every C library included) through
// the counting allocator. Each block carries a 16-byte header below the address
// handed out: the requested size, the distance back to the heap block's start
// and whether the block was counted, so that release subtracts exactly what
// allocation added.

#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/memory/uncounted_scope.h"
#include "core/protocol/stdio.h"
#include "worker/counting_allocator.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
}

namespace {

using iw::count_allocation;
using iw::count_release;

struct alignas(16) BlockHeader {
  uint64_t size;     // requested size
  uint32_t offset;   // address handed out minus the heap block's start
  uint16_t counted;  // 1 when the size was added to the counter
  uint16_t mapped;   // 1 for a large block mapped by us (see below)
};
static_assert(sizeof(BlockHeader) == 16);

BlockHeader* header_of(void* p) { return static_cast<BlockHeader*>(p) - 1; }

// Large blocks are mapped here in whole 2 MiB units, aligned to 2 MiB, and
// marked for transparent huge pages: the kernel then fills them a huge page at
// a time instead of faulting in every 4 KiB page, which is most of the cost of
// a large fresh buffer (measured on our machines: about 12 ms to first touch
// 3 MB on 4 KiB pages, 0.25 ms on huge pages). The data starts kMappedOffset
// bytes into the mapping (the header sits just below it).
//
// A huge page is resident whole once any byte of it is written. Counted blocks
// (pixel buffers, request bodies) are written whole by our own code, so their
// whole mapping is advised. Uncounted blocks belong to the encoder libraries,
// which size them for themselves: libwebp's token pages, for one, grow with the
// picture (2.4 MiB each at 4000 x 4000), about a hundred are live at once, and
// on huge pages each held a mostly empty 2 MiB at its end (a 4000 x 4000 noise
// picture peaked at 505 MiB, cwebp at 267 MiB). So for an uncounted block only
// the units its data covers whole get huge pages; the unit where its data ends
// is marked never to get them (which also holds where the system's mode is
// "always") and keeps only the 4 KiB pages that are touched. Ordinary pages
// throughout would cost the libraries' dense buffers (their copy of the
// picture and other whole-picture tables) a fifth more CPU time or worse on a
// WebP job; this way they pay small-page faults only for their last unit.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kMappedThreshold = kHugePage;
constexpr size_t kMappedOffset = 64;

size_t mapping_length(uint64_t size) {
  return (size + kMappedOffset + kHugePage - 1) & ~(kHugePage - 1);
}

// Bytes from the mapping's start that are advised for huge pages; the rest of
// the mapping, if any, is advised against them. `counted` is the block's kind
// (see above), not the thread's scope: realloc carries the old block's kind
// over whatever scope its caller is in.
size_t huge_page_length(uint64_t size, bool counted) {
  return counted ? mapping_length(size) : (size + kMappedOffset) & ~(kHugePage - 1);
}

uint8_t* map_large(size_t size, bool counted) {
  if (size > SIZE_MAX - 2 * kHugePage - kMappedOffset) return nullptr;
  const size_t length = mapping_length(size);
  // Over-map by one huge page and cut the ends so the mapping starts aligned.
  void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + length + kHugePage;
  if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  // Hints only: a kernel without transparent huge pages refuses both.
  const size_t huge = huge_page_length(size, counted);
  if (huge > 0) (void)madvise(reinterpret_cast<void*>(aligned), huge, MADV_HUGEPAGE);
  if (huge < length) (void)madvise(reinterpret_cast<void*>(aligned + huge), length - huge, MADV_NOHUGEPAGE);
  return reinterpret_cast<uint8_t*>(aligned);
}

// A refusal of the heap ends the process for counted blocks; blocks of the
// uncounted encoder libraries come back null so that the library reports it.
void* refused(bool counted) {
  if (counted) iw::exit_now(iw::EXIT_HEAP_REFUSED);
  errno = ENOMEM;
  return nullptr;
}

// A block recorded as counted or not; the counter is the caller's business.
// `counted` also decides the pages of a mapped block (see huge_page_length).
void* make_block(size_t size, size_t alignment, bool zero, bool counted) {
  if (size >= kMappedThreshold && alignment <= kMappedOffset) {
    uint8_t* base = map_large(size, counted);
    if (base == nullptr) return refused(counted);
    uint8_t* user = base + kMappedOffset;
    BlockHeader* h = header_of(user);
    h->size = size;
    h->offset = kMappedOffset;
    h->counted = counted ? 1 : 0;
    h->mapped = 1;
    return user;  // fresh mappings are zero already
  }
  if (alignment < 16) alignment = 16;
  const size_t extra = alignment == 16 ? 16 : alignment + 16;
  if (size > SIZE_MAX - extra) return refused(counted);
  auto* base = static_cast<uint8_t*>(__libc_malloc(size + extra));
  if (base == nullptr) return refused(counted);
  uint8_t* user = base + 16;
  if (alignment > 16) {
    const uintptr_t a = (reinterpret_cast<uintptr_t>(base) + 16 + alignment - 1) & ~(uintptr_t{alignment} - 1);
    user = reinterpret_cast<uint8_t*>(a);
  }
  BlockHeader* h = header_of(user);
  h->size = size;
  h->offset = static_cast<uint32_t>(user - base);
  h->counted = counted ? 1 : 0;
  h->mapped = 0;
  if (zero) std::memset(user, 0, size);
  return user;
}

// A block of the current thread's kind, counted when it is not in an
// UncountedScope.
void* allocate(size_t size, size_t alignment, bool zero) {
  const bool counted = !iw::allocations_uncounted();
  if (counted) count_allocation(size);
  return make_block(size, alignment, zero, counted);
}

void release(void* p) {
  if (p == nullptr) return;
  BlockHeader* h = header_of(p);
  const uint64_t size = h->size;
  const bool counted = h->counted != 0;
  if (h->mapped) {
    munmap(static_cast<uint8_t*>(p) - h->offset, mapping_length(size));
  } else {
    __libc_free(static_cast<uint8_t*>(p) - h->offset);
  }
  if (counted) count_release(size);
}

bool is_power_of_two(size_t a) { return a != 0 && (a & (a - 1)) == 0; }

}  // namespace

extern "C" {

void* malloc(size_t size) { return allocate(size, 16, false); }

void free(void* p) { release(p); }

void* calloc(size_t n, size_t m) {
  size_t total;
  if (__builtin_mul_overflow(n, m, &total)) return refused(!iw::allocations_uncounted());
  return allocate(total, 16, true);
}

void* realloc(void* p, size_t size) {
  if (p == nullptr) return allocate(size, 16, false);
  if (size == 0) {
    release(p);
    return nullptr;
  }
  BlockHeader* h = header_of(p);
  const uint64_t old_size = h->size;
  const bool counted = h->counted != 0;
  if (h->mapped || (size >= kMappedThreshold && h->offset == 16)) {
    // Into or out of a mapping: a fresh block of the old block's kind
    // (counted or not, and so its pages) whichever scope the caller is in,
    // the contents copied, the old block released. The count moves by the
    // difference only, as for a block resized in place.
    if (counted && size > old_size) count_allocation(size - old_size);
    void* fresh = make_block(size, 16, false, counted);
    if (fresh == nullptr) return refused(counted);
    std::memcpy(fresh, p, old_size < size ? old_size : size);
    h->counted = 0;
    release(p);
    if (counted && size < old_size) count_release(old_size - size);
    return fresh;
  }
  if (counted && size > old_size) count_allocation(size - old_size);
  if (h->offset == 16) {
    if (size > SIZE_MAX - 16) return refused(counted);
    auto* base = static_cast<uint8_t*>(__libc_realloc(static_cast<uint8_t*>(p) - 16, size + 16));
    if (base == nullptr) return refused(counted);
    header_of(base + 16)->size = size;
    if (counted && size < old_size) count_release(old_size - size);
    return base + 16;
  }
  // An over-aligned block moves to a plain block of its own kind of counting.
  if (size > SIZE_MAX - 16) return refused(counted);
  auto* base = static_cast<uint8_t*>(__libc_malloc(size + 16));
  if (base == nullptr) return refused(counted);
  BlockHeader* nh = header_of(base + 16);
  nh->size = size;
  nh->offset = 16;
  nh->counted = counted ? 1 : 0;
  nh->mapped = 0;
  std::memcpy(base + 16, p, old_size < size ? old_size : size);
  __libc_free(static_cast<uint8_t*>(p) - h->offset);
  if (counted && size < old_size) count_release(old_size - size);
  return base + 16;
}

void* reallocarray(void* p, size_t n, size_t m) {
  size_t total;
  if (__builtin_mul_overflow(n, m, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(p, total);
}

void* memalign(size_t alignment, size_t size) {
  if (!is_power_of_two(alignment)) {
    errno = EINVAL;
    return nullptr;
  }
  return allocate(size, alignment, false);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (!is_power_of_two(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
  void* p = allocate(size, alignment, false);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t size) { return allocate(size, 4096, false); }

void* pvalloc(size_t size) {
  const size_t rounded = (size + 4095) & ~size_t{4095};
  return allocate(rounded < size ? size : rounded, 4096, false);
}

size_t malloc_usable_size(void* p) { return p == nullptr ? 0 : header_of(p)->size; }

}  // extern "C"
