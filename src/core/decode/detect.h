#pragma once
// Input format detection by signature and by the SVG search, and the
// allowed-formats check.

#include <span>

#include "core/protocol/core_error.h"
#include "core/protocol/resolve.h"

namespace iw {

// Finds the input format of `data` from its first 16 bytes (and, when no
// signature matches, the SVG search over its first 1000 bytes) and checks it
// against the request's allowed formats. Reads the bytes only; allocates only
// the text of an error.
Result<InputFormat> detect_format(std::span<const uint8_t> data, const ResolvedLimits& limits);

// Whether "<svg" (ASCII capitals folded) starts within the first 1000 bytes,
// with only valid UTF-8 before its first occurrence.
bool sniff_svg(std::span<const uint8_t> data);

}  // namespace iw
