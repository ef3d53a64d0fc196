#pragma once
// Data URLs ("data:[media type][;base64],data") as SVG documents embed images.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace iw {

struct DataUrl {
  std::string media_type;  // lower case, parameters dropped; "text/plain" when none is named
  std::vector<uint8_t> bytes;
};

// Decodes a data URL: base64 (white space ignored, padding optional) or
// percent-encoded data. nullopt when `url` is not a data URL or its data is
// malformed.
std::optional<DataUrl> parse_data_url(std::string_view url);

// Standard base64 of `bytes`, with padding.
std::string base64_encode(const uint8_t* bytes, size_t size);

}  // namespace iw
