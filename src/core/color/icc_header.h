#pragma once
// Checks on an embedded ICC profile's header and tag table, made before the
// colour engine parses the bytes: a profile that fails any of them is never
// handed to the engine.

#include <cstdint>
#include <span>

namespace iw {

// Profiles this long or longer are not parsed (10 MiB).
inline constexpr uint64_t kMaxIccProfileBytes = 0xA00000;

// The first check a profile fails, in the order they are made.
enum class IccHeaderCheck : uint8_t {
  Ok,
  TooShort,             // shorter than the 128-byte header and the tag count
  NoSignature,          // "acsp" missing at offset 36
  TooLong,              // kMaxIccProfileBytes or longer
  TagTableOutside,      // 132 + 12 x tag count passes the end of the bytes
  BadVersion,           // major version not 2, 3 or 4 (a zero version field passes)
  BadDeviceClass,       // not one of the seven ICC device classes
  BadDataColorSpace,    // offset 16 is not an ICC colour space signature
  BadConnectionSpace,   // offset 20 is not an ICC colour space signature
};

// Reads only the fixed header fields and the tag count; never reads past the span.
IccHeaderCheck check_icc_header(std::span<const uint8_t> profile);

}  // namespace iw
