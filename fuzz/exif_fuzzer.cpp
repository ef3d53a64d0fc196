// The EXIF orientation reader, against a plain reference that indexes the
// block directly: the first directory's first entry with tag 274, type SHORT
// and count 1 decides; anything malformed gives 0. The same block behind the
// JPEG APP1 prefix must give the same answer, and a container's chunk may
// carry that prefix or not.

#include <cstdint>
#include <span>
#include <vector>

#include "core/decode/exif.h"
#include "fuzz_support.h"

namespace {

using namespace iw;

constexpr size_t kMaxInput = 64 * 1024;

uint32_t field(std::span<const uint8_t> b, size_t at, int bytes, bool big) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    const uint32_t byte = b[at + (big ? i : bytes - 1 - i)];
    v = v << 8 | byte;
  }
  return v;
}

OrientationOp reference(std::span<const uint8_t> b) {
  static constexpr OrientationOp kOp[9] = {0, 0, 4, 2, 5, 6, 1, 7, 3};
  if (b.size() < 8) return 0;
  const bool big = b[0] == 'M' && b[1] == 'M';
  if (!big && !(b[0] == 'I' && b[1] == 'I')) return 0;
  if (field(b, 2, 2, big) != 42) return 0;
  const uint64_t ifd = field(b, 4, 4, big);
  if (ifd + 2 > b.size()) return 0;
  const uint32_t count = field(b, ifd, 2, big);
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t e = ifd + 2 + 12 * i;
    if (e + 12 > b.size()) break;
    if (field(b, e, 2, big) != 274 || field(b, e + 2, 2, big) != 3 || field(b, e + 4, 4, big) != 1) continue;
    const uint32_t value = field(b, e + 8, 2, big);
    return value >= 1 && value <= 8 ? kOp[value] : 0;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  iwfuzz::install_allocation_guard();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  iwfuzz::OutputWatch watch;
  const std::span<const uint8_t> block(data, size);
  const OrientationOp op = orientation_from_exif(block);
  FUZZ_CHECK(op < 8);
  FUZZ_CHECK(op == reference(block));

  std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), block.begin(), block.end());
  FUZZ_CHECK(is_exif_app1(app1));
  FUZZ_CHECK(orientation_from_jpeg_app1(app1) == op);
  FUZZ_CHECK(orientation_from_exif_chunk(block) == op || is_exif_app1(block));
  FUZZ_CHECK(orientation_from_exif_chunk(app1) == op);
  // Any other APP1 payload (XMP, say) carries no orientation.
  FUZZ_CHECK(is_exif_app1(block) || orientation_from_jpeg_app1(block) == 0);
  return 0;
}
