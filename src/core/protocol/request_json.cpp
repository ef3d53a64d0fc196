#include "core/protocol/request_json.h"

namespace iw {

Result<Request> parse_request(std::span<const uint8_t>) {
  return make_error(ErrorKind::Internal, "request parsing is not available yet");
}

}  // namespace iw
