#include "avif/avif_decoder.h"

namespace iw {

Result<std::unique_ptr<RasterDecoder>> open_avif_decoder(std::span<const uint8_t>, uint64_t,
                                                         AnimatedPolicy) {
  return make_error(ErrorKind::Internal, "AVIF decoding is not available yet");
}

}  // namespace iw
