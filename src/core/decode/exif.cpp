#include "core/decode/exif.h"

#include <algorithm>
#include <iterator>

#include "core/decode/byte_reader.h"

namespace iw {

namespace {

constexpr uint16_t kOrientationTag = 274;
constexpr uint16_t kTypeShort = 3;
constexpr size_t kEntryBytes = 12;

// EXIF value 1 to 8 to OrientationOp (the inverse of ORIENTATION_TO_EXIF).
constexpr OrientationOp kExifToOp[9] = {0, 0, 4, 2, 5, 6, 1, 7, 3};

constexpr uint8_t kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};

}  // namespace

OrientationOp orientation_from_exif(std::span<const uint8_t> tiff) {
  ByteReader r(tiff);
  auto order = r.u16be();
  if (!order || (*order != 0x4949 && *order != 0x4D4D)) return 0;
  const bool big = *order == 0x4D4D;
  auto magic = r.u16(big);
  if (!magic || *magic != 42) return 0;
  auto ifd = r.u32(big);
  if (!ifd || !r.seek(*ifd)) return 0;
  auto count = r.u16(big);
  if (!count) return 0;
  // A count larger than the block can hold is cut to the entries present.
  const size_t entries = std::min<size_t>(*count, r.remaining() / kEntryBytes);
  for (size_t i = 0; i < entries; ++i) {
    const uint16_t tag = *r.u16(big);
    const uint16_t type = *r.u16(big);
    const uint32_t n = *r.u32(big);
    // A SHORT of count 1 sits in the first two bytes of the value field.
    const uint16_t value = *r.u16(big);
    r.skip(2);
    if (tag != kOrientationTag || type != kTypeShort || n != 1) continue;
    return orientation_from_exif_value(value);
  }
  return 0;
}

OrientationOp orientation_from_exif_value(uint32_t value) {
  return value >= 1 && value <= 8 ? kExifToOp[value] : 0;
}

bool is_exif_app1(std::span<const uint8_t> payload) {
  return payload.size() >= sizeof kExifPrefix &&
         std::equal(std::begin(kExifPrefix), std::end(kExifPrefix), payload.begin());
}

OrientationOp orientation_from_exif_chunk(std::span<const uint8_t> block) {
  return orientation_from_exif(is_exif_app1(block) ? block.subspan(sizeof kExifPrefix) : block);
}

OrientationOp orientation_from_jpeg_app1(std::span<const uint8_t> payload) {
  if (!is_exif_app1(payload)) return 0;
  return orientation_from_exif(payload.subspan(sizeof kExifPrefix));
}

}  // namespace iw
