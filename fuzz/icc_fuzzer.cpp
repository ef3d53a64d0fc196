// The ICC header checks and the conversion to sRGB with a profile from the
// fuzzer. The first byte picks the layout and size of a small image; the rest
// is the profile. Invariants: a profile that fails the header checks never
// reaches the colour engine (the image comes back untouched, same buffer);
// otherwise the image keeps its size and layout and its alpha samples exactly.

#include <cstdint>
#include <cstring>
#include <span>

#include "core/color/icc.h"
#include "core/color/icc_header.h"
#include "fuzz_support.h"

namespace {

using namespace iw;

constexpr size_t kMaxInput = 64 * 1024;
constexpr uint64_t kMemoryLimit = 32u << 20;
constexpr PixelLayout kLayouts[4] = {PixelLayout::L8, PixelLayout::La8, PixelLayout::Rgb8, PixelLayout::Rgba8};

DecodedImage make_image(uint8_t shape) {
  DecodedImage image;
  image.layout = kLayouts[shape & 3];
  image.width = 1 + (shape >> 2 & 7);
  image.height = 1 + (shape >> 5);
  image.pixels = PixelBuffer::uninitialized(size_t{image.width} * image.height * layout_bytes_per_pixel(image.layout));
  // A spread of values, alpha included, so that every channel shows a change.
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels.data()[i] = static_cast<uint8_t>(i * 37 + 11);
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  iwfuzz::install_allocation_guard();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput || size == 0) return 0;
  iwfuzz::OutputWatch watch;
  const std::span<const uint8_t> profile(data + 1, size - 1);
  iwfuzz::ArmedLimit armed(kMemoryLimit);

  const IccHeaderCheck check = check_icc_header(profile);
  FUZZ_CHECK(check <= IccHeaderCheck::BadConnectionSpace);

  DecodedImage image = make_image(data[0]);
  const DecodedImage before = make_image(data[0]);
  const uint8_t* buffer = image.pixels.data();
  DecodedImage out = convert_to_srgb(std::move(image), profile);
  FUZZ_CHECK(out.layout == before.layout && out.width == before.width && out.height == before.height);
  FUZZ_CHECK(out.pixels.size() == before.pixels.size());
  if (check != IccHeaderCheck::Ok) {
    FUZZ_CHECK(out.pixels.data() == buffer);
    FUZZ_CHECK(std::memcmp(out.pixels.data(), before.pixels.data(), before.pixels.size()) == 0);
  }
  if (layout_has_alpha(out.layout)) {
    const size_t bpp = layout_bytes_per_pixel(out.layout);
    for (size_t i = bpp - 1; i < out.pixels.size(); i += bpp) FUZZ_CHECK(out.pixels.data()[i] == before.pixels.data()[i]);
  }
  return 0;
}
