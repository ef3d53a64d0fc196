/*
 * Checks an ICC profile's fixed header and tag count, returning the first failed check in a fixed
 * order. `sig` packs four characters big-endian, so it compares equal to `u32be` reading the same
 * four bytes from the profile. `one_of` tests such a value against the device class and colour
 * space tables.
 */
#include "core/color/icc_header.h"

#include <algorithm>
#include <array>

namespace iw {

namespace {

constexpr size_t kHeaderBytes = 128;
constexpr size_t kTagEntryBytes = 12;

constexpr uint32_t sig(const char (&s)[5]) {
  return uint32_t{static_cast<uint8_t>(s[0])} << 24 | uint32_t{static_cast<uint8_t>(s[1])} << 16 |
         uint32_t{static_cast<uint8_t>(s[2])} << 8 | uint32_t{static_cast<uint8_t>(s[3])};
}

constexpr std::array kDeviceClasses = {sig("scnr"), sig("mntr"), sig("prtr"), sig("link"),
                                       sig("spac"), sig("abst"), sig("nmcl")};

// The colour space signatures of the ICC header, the 2- to 15-colour spaces included.
constexpr std::array kColorSpaces = {
    sig("XYZ "), sig("Lab "), sig("Luv "), sig("YCbr"), sig("Yxy "), sig("RGB "), sig("GRAY"),
    sig("HSV "), sig("HLS "), sig("CMYK"), sig("CMY "), sig("2CLR"), sig("3CLR"), sig("4CLR"),
    sig("5CLR"), sig("6CLR"), sig("7CLR"), sig("8CLR"), sig("9CLR"), sig("ACLR"), sig("BCLR"),
    sig("CCLR"), sig("DCLR"), sig("ECLR"), sig("FCLR")};

template <size_t N>
bool one_of(const std::array<uint32_t, N>& set, uint32_t v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

// Callers have checked that the header is present.
uint32_t u32be(std::span<const uint8_t> p, size_t at) {
  return uint32_t{p[at]} << 24 | uint32_t{p[at + 1]} << 16 | uint32_t{p[at + 2]} << 8 | p[at + 3];
}

}  // namespace

IccHeaderCheck check_icc_header(std::span<const uint8_t> profile) {
  const uint64_t size = profile.size();
  // Once this passes, every later read (offsets 8, 12, 16, 20, 36 and 128) ends within the first
  // 132 bytes, so `u32be` stays in bounds.
  if (size < kHeaderBytes + 4) return IccHeaderCheck::TooShort;
  if (u32be(profile, 36) != sig("acsp")) return IccHeaderCheck::NoSignature;
  // This runs after the signature check, so long data without "acsp" reports NoSignature rather
  // than TooLong.
  if (size >= kMaxIccProfileBytes) return IccHeaderCheck::TooLong;
  // 64-bit: a count near 2^32 cannot wrap.
  const uint64_t tag_count = u32be(profile, kHeaderBytes);
  // For example, a tag count of 3 needs 132 + 36 = 168 bytes; a 160-byte profile fails here.
  if (kHeaderBytes + 4 + kTagEntryBytes * tag_count > size) return IccHeaderCheck::TagTableOutside;
  const uint32_t version = u32be(profile, 8);
  const uint8_t major = profile[8];
  // The major version is the top byte of the version field, so a zero field has major 0 and is let
  // through only by the first test.
  if (version != 0 && (major < 2 || major > 4)) return IccHeaderCheck::BadVersion;
  if (!one_of(kDeviceClasses, u32be(profile, 12))) return IccHeaderCheck::BadDeviceClass;
  if (!one_of(kColorSpaces, u32be(profile, 16))) return IccHeaderCheck::BadDataColorSpace;
  if (!one_of(kColorSpaces, u32be(profile, 20))) return IccHeaderCheck::BadConnectionSpace;
  return IccHeaderCheck::Ok;
}

}  // namespace iw
