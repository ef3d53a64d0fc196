// The AVIF container parser, the animated-brand scan and the AV1 sequence
// header reader (on the items the container yields, and on the raw input as
// OBUs). Invariants: the premultiplied flag comes only with an alpha item; a
// sequence header's sizes and depth are in range; every error carries a text.

#include <cstdint>
#include <span>

#include "avif/av1_sequence_header.h"
#include "avif/avif_container.h"
#include "fuzz_support.h"

namespace {

using namespace iw;

constexpr size_t kMaxInput = 256 * 1024;
constexpr uint64_t kMemoryLimit = 32u << 20;

void check_sequence_header(std::span<const uint8_t> obus) {
  auto info = read_av1_sequence_header(obus);
  if (!info) {
    FUZZ_CHECK(info.error().text != nullptr && info.error().text[0] != '\0');
    return;
  }
  FUZZ_CHECK(info->max_frame_width >= 1 && info->max_frame_width <= 65536);
  FUZZ_CHECK(info->max_frame_height >= 1 && info->max_frame_height <= 65536);
  FUZZ_CHECK(info->bit_depth == 8 || info->bit_depth == 10 || info->bit_depth == 12);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  iwfuzz::install_allocation_guard();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  iwfuzz::OutputWatch watch;
  const std::span<const uint8_t> input(data, size);
  iwfuzz::ArmedLimit armed(kMemoryLimit);

  (void)avif_is_animated(input);
  check_sequence_header(input);
  auto container = read_avif_container(input);
  if (!container) {
    FUZZ_CHECK(container.error().text != nullptr && container.error().text[0] != '\0');
    return 0;
  }
  FUZZ_CHECK(!container->premultiplied_alpha || container->alpha_item.has_value());
  check_sequence_header(container->primary_item);
  if (container->alpha_item) check_sequence_header(*container->alpha_item);
  return 0;
}
