#pragma once
// Reads the request JSON of one request into a Request.

#include <span>

#include "core/protocol/core_error.h"
#include "core/protocol/options.h"

namespace iw {

// Parses the JSON text (bytes, not necessarily valid UTF-8). Faults become a
// CoreError of kind InvalidOptions, or Internal when the text ended early.
Result<Request> parse_request(std::span<const uint8_t> json);

}  // namespace iw
