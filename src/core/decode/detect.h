#pragma once
// Input format detection by signature and by the SVG search, and the
// allowed-formats check.

#include <span>

#include "core/protocol/core_error.h"
#include "core/protocol/resolve.h"

namespace iw {

// Finds the input format of `data` and checks it against the request's allowed
// formats. Reads the bytes only and keeps nothing.
Result<InputFormat> detect_format(std::span<const uint8_t> data, const ResolvedLimits& limits);

}  // namespace iw
