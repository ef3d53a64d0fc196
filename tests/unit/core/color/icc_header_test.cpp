/*
 * Checks the verdict of check_icc_header on a 584-byte Display P3 fixture and on copies of it that
 * are truncated, padded, or patched at fixed header offsets. Each case copies the fixture, changes
 * one thing and records the expected IccHeaderCheck. The final loop runs every case. Two combined
 * cases show that when several checks fail, the one earlier in the checking order is reported.
 */
#include "core/color/icc_header.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace iw {
namespace {

// Reads the whole file as bytes. A file that cannot be opened yields an empty vector, which the
// size assertion in the test then catches.
std::vector<uint8_t> read_fixture(const std::string& name) {
  std::ifstream f(std::string(IW_FIXTURES_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// Overwrites bytes at `at` after checking that the old ones are what the
// fixture is known to hold there.
void patch(std::vector<uint8_t>& b, size_t at, std::string_view expected, std::string_view with) {
  // A failed ASSERT here returns only from patch, not from the calling test, so a mismatched case
  // is still added with unpatched bytes.
  ASSERT_LE(at + expected.size(), b.size());
  ASSERT_EQ(std::string(b.begin() + at, b.begin() + at + expected.size()), expected);
  // Only with.size() bytes are overwritten, so with should be as long as expected for a complete
  // replacement.
  std::copy(with.begin(), with.end(), b.begin() + at);
}

TEST(IccHeader, ChecksInOrder) {
  const auto p3 = read_fixture("icc/display_p3.icc");
  // Pinning the size keeps the hard-coded offsets below pointing at the fields they name.
  ASSERT_EQ(p3.size(), 584u);
  using std::string_view_literals::operator""sv;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    IccHeaderCheck want;
  };
  std::vector<Case> cases;
  auto with = [&](const char* name, size_t at, std::string_view old, std::string_view now,
                  IccHeaderCheck want) {
    auto b = p3;
    patch(b, at, old, now);
    cases.push_back({name, std::move(b), want});
  };
  // resize truncates, or pads with zero bytes when the new size is larger.
  auto sized = [&](const char* name, size_t size, IccHeaderCheck want) {
    auto b = p3;
    b.resize(size);
    cases.push_back({name, std::move(b), want});
  };
  cases.push_back({"valid", p3, IccHeaderCheck::Ok});
  cases.push_back({"empty", {}, IccHeaderCheck::TooShort});
  sized("131 bytes", 131, IccHeaderCheck::TooShort);
  // 132 bytes hold the 128-byte header plus the 4-byte tag count. The fixture's 11 tags at 12
  // bytes each need 132 + 132 = 264 bytes.
  sized("header and count only: 11 tags do not fit", 132, IccHeaderCheck::TagTableOutside);
  sized("tag table fits exactly", 132 + 12 * 11, IccHeaderCheck::Ok);
  sized("one byte short of the tag table", 132 + 12 * 11 - 1, IccHeaderCheck::TagTableOutside);
  // 0xA00000 is 10485760 bytes. The limit is exclusive: one byte under passes, and exactly 10 MiB
  // is refused.
  sized("just under 10 MiB", 0xA00000 - 1, IccHeaderCheck::Ok);
  sized("10 MiB", 0xA00000, IccHeaderCheck::TooLong);
  with("no acsp", 36, "acsp", "acsq", IccHeaderCheck::NoSignature);
  // 12 tags need 132 + 144 = 276 bytes, which the 584-byte fixture still holds.
  with("tag count 12", 128, "\0\0\0\x0b"sv, "\0\0\0\x0c"sv, IccHeaderCheck::Ok);
  with("tag count 2^32 - 1", 128, "\0\0\0\x0b"sv, "\xff\xff\xff\xff", IccHeaderCheck::TagTableOutside);
  // 12 × 2^30 = 3 × 2^32, which is 0 in 32-bit arithmetic. A wrapped product would make the table
  // look empty, so the expected verdict is TagTableOutside.
  with("tag count 2^30 (12 x count wraps 32 bits)", 128, "\0\0\0\x0b"sv, "\x40\0\0\0"sv,
       IccHeaderCheck::TagTableOutside);
  with("version 2.1", 8, "\x04\x40"sv, "\x02\x10"sv, IccHeaderCheck::Ok);
  with("version 3", 8, "\x04\x40"sv, "\x03\x00"sv, IccHeaderCheck::Ok);
  with("version 1", 8, "\x04\x40"sv, "\x01\x00"sv, IccHeaderCheck::BadVersion);
  with("version 5", 8, "\x04\x40"sv, "\x05\x00"sv, IccHeaderCheck::BadVersion);
  // An all-zero version field is accepted, while a zero major with a nonzero minor byte (next
  // case) is refused.
  with("version field zero", 8, "\x04\x40"sv, "\0\0"sv, IccHeaderCheck::Ok);
  with("zero major with a minor", 8, "\x04\x40"sv, "\0\x40"sv, IccHeaderCheck::BadVersion);
  for (const char* cls : {"scnr", "prtr", "link", "spac", "abst", "nmcl"}) {
    with(cls, 12, "mntr", cls, IccHeaderCheck::Ok);
  }
  with("device class 'mntR'", 12, "mntr", "mntR", IccHeaderCheck::BadDeviceClass);
  with("data space GRAY", 16, "RGB ", "GRAY", IccHeaderCheck::Ok);
  with("data space 7CLR", 16, "RGB ", "7CLR", IccHeaderCheck::Ok);
  // The data space differs from "RGB " only in its last byte, so the space padding must match
  // exactly.
  with("data space 'RGB\\0'", 16, "RGB ", "RGB\0"sv, IccHeaderCheck::BadDataColorSpace);
  with("data space GCLR", 16, "RGB ", "GCLR", IccHeaderCheck::BadDataColorSpace);
  with("connection space Lab", 20, "XYZ ", "Lab ", IccHeaderCheck::Ok);
  with("connection space 'xyz '", 20, "XYZ ", "xyz ", IccHeaderCheck::BadConnectionSpace);
  // The earlier check wins when several fail.
  {
    auto b = p3;
    patch(b, 36, "acsp", "nope");
    // Patched first because the patch at 36 needs the bytes to still be present; the truncation to
    // 131 then discards it.
    b.resize(131);
    cases.push_back({"short and unsigned", std::move(b), IccHeaderCheck::TooShort});
  }
  {
    auto b = p3;
    patch(b, 12, "mntr", "????");
    // Both the version and the device class are bad, and BadVersion is expected, so the version
    // check runs first.
    patch(b, 8, "\x04\x40"sv, "\x09\x00"sv);
    cases.push_back({"bad version before bad class", std::move(b), IccHeaderCheck::BadVersion});
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_icc_header(c.bytes), c.want);
  }
}

}  // namespace
}  // namespace iw
