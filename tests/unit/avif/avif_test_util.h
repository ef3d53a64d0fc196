#pragma once
// Helpers of the AVIF tests: fixtures, reference decodes (PAM), checked byte
// patches and a small ISOBMFF writer for hand-made containers.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace iw::avif_test {

inline Bytes fixture(const std::string& name) {
  std::ifstream in(std::string(IW_FIXTURES_DIR) + "/avif/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A PAM image as written by ImageMagick: samples big-endian when MAXVAL > 255.
struct Pam {
  uint32_t width = 0, height = 0, depth = 0, maxval = 0;
  std::vector<uint16_t> samples;
};

inline Pam read_pam(const std::string& name) {
  const Bytes bytes = fixture(name);
  Pam pam;
  const std::string text(bytes.begin(), bytes.end());
  const size_t end = text.find("ENDHDR\n");
  EXPECT_NE(end, std::string::npos);
  std::istringstream header(text.substr(0, end));
  std::string key;
  while (header >> key) {
    if (key == "WIDTH") header >> pam.width;
    else if (key == "HEIGHT") header >> pam.height;
    else if (key == "DEPTH") header >> pam.depth;
    else if (key == "MAXVAL") header >> pam.maxval;
  }
  size_t pos = end + 7;
  const size_t count = size_t{pam.width} * pam.height * pam.depth;
  pam.samples.resize(count);
  for (size_t i = 0; i < count; ++i) {
    if (pam.maxval > 255) {
      pam.samples[i] = static_cast<uint16_t>(bytes.at(pos) << 8 | bytes.at(pos + 1));
      pos += 2;
    } else {
      pam.samples[i] = bytes.at(pos++);
    }
  }
  return pam;
}

// Offset of the first occurrence of `what` at or after `from`.
inline size_t find(const Bytes& bytes, std::string_view what, size_t from = 0) {
  auto it = std::search(bytes.begin() + static_cast<ptrdiff_t>(from), bytes.end(), what.begin(), what.end());
  EXPECT_NE(it, bytes.end()) << "no " << what;
  return static_cast<size_t>(it - bytes.begin());
}

// Replaces `old_bytes` at `at` by `new_bytes` after checking they are there.
inline void patch(Bytes& bytes, size_t at, std::string_view old_bytes, std::string_view new_bytes) {
  ASSERT_EQ(old_bytes.size(), new_bytes.size());
  ASSERT_LE(at + old_bytes.size(), bytes.size());
  ASSERT_EQ(std::string_view(reinterpret_cast<const char*>(bytes.data()) + at, old_bytes.size()), old_bytes)
      << "unexpected bytes at " << at;
  std::memcpy(bytes.data() + at, new_bytes.data(), new_bytes.size());
}

// Big-endian writer for hand-made boxes.
struct BoxWriter {
  Bytes out;
  BoxWriter& u8(uint32_t v) { out.push_back(static_cast<uint8_t>(v)); return *this; }
  BoxWriter& u16(uint32_t v) { return u8(v >> 8).u8(v); }
  BoxWriter& u32(uint32_t v) { return u16(v >> 16).u16(v); }
  BoxWriter& u64(uint64_t v) { return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v)); }
  BoxWriter& uint(unsigned size, uint64_t v) {
    if (size == 4) u32(static_cast<uint32_t>(v));
    if (size == 8) u64(v);
    return *this;
  }
  BoxWriter& str(std::string_view s) { out.insert(out.end(), s.begin(), s.end()); return *this; }
  BoxWriter& bytes(const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); return *this; }
};

// A box of `type` around `content` with a 32-bit size.
inline Bytes box(std::string_view type, const Bytes& content) {
  return BoxWriter().u32(static_cast<uint32_t>(8 + content.size())).str(type).bytes(content).out;
}
// A full box: version, flags, then `content`.
inline Bytes full_box(std::string_view type, uint8_t version, uint32_t flags, const Bytes& content) {
  return box(type, BoxWriter().u8(version).u8(flags >> 16).u16(flags).bytes(content).out);
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace iw::avif_test
