#include "core/decode/detect.h"

namespace iw {

Result<InputFormat> detect_format(std::span<const uint8_t>, const ResolvedLimits&) {
  return make_error(ErrorKind::Internal, "format detection is not available yet");
}

}  // namespace iw
