#pragma once
// Helpers of the decoding tests: fixture files and byte patches.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/protocol/resolve.h"
#include "core/types.h"

namespace iwtest {

inline std::string decode_fixture_path(const std::string& name) {
  return std::string(IW_FIXTURES_DIR) + "/decode/" + name;
}

inline iw::Bytes read_decode_fixture(const std::string& name) {
  std::ifstream in(decode_fixture_path(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  return iw::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes `value` at `offset` after checking that the byte there is `expected`,
// so a regenerated fixture cannot silently shift a patch.
inline void patch_byte(iw::Bytes& data, size_t offset, uint8_t expected, uint8_t value) {
  ASSERT_LT(offset, data.size());
  ASSERT_EQ(data[offset], expected) << "at offset " << offset;
  data[offset] = value;
}

// The request limits with every input format allowed.
inline iw::ResolvedLimits all_formats_limits() {
  iw::ResolvedLimits limits;
  limits.allowedInputFormats = {iw::InputFormat::Jpeg, iw::InputFormat::Png, iw::InputFormat::Webp,
                                iw::InputFormat::Gif,  iw::InputFormat::Tiff, iw::InputFormat::Avif};
  return limits;
}

}  // namespace iwtest
