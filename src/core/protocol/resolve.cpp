#include "core/protocol/resolve.h"

namespace iw {

Result<double> validate_integer(std::string_view, double, double, double) {
  return make_error(ErrorKind::Internal, "option validation is not available yet");
}

Result<ResolvedLimits> resolve_limits(std::optional<LimitOptions>) {
  return make_error(ErrorKind::Internal, "option validation is not available yet");
}

Result<ResolvedTransform> resolve_transform(TransformOptions&) {
  return make_error(ErrorKind::Internal, "option validation is not available yet");
}

Result<EncodeSettings> default_encode_settings(InputFormat) {
  return make_error(ErrorKind::Internal, "option validation is not available yet");
}

}  // namespace iw
