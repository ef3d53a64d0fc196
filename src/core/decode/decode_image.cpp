#include "core/decode/decode_image.h"

namespace iw {

Result<DecodedInput> decode_image(std::span<const uint8_t>, InputFormat, const ResolvedLimits&, bool) {
  return make_error(ErrorKind::Internal, "decoding is not available yet");
}

Result<void> check_input_pixels(const ResolvedLimits&, uint32_t, uint32_t) {
  return make_error(ErrorKind::Internal, "decoding is not available yet");
}

}  // namespace iw
