#pragma once
// UTF-8 helpers shared by the readers whose texts reach replies: validation,
// lossy conversion (each ill-formed sequence becomes one U+FFFD) and encoding.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace iw {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::span<const uint8_t> bytes);

// Appends `bytes` as text: well-formed sequences are copied, every maximal
// ill-formed subpart becomes one U+FFFD (the replacement used by every
// conforming decoder, so the count of replacements is well defined).
void append_utf8_lossy(std::string& out, std::span<const uint8_t> bytes);

// Appends the UTF-8 encoding of `code_point` (at most U+10FFFF, not a surrogate).
void append_utf8(std::string& out, char32_t code_point);

// Decodes the scalar value that starts at `text[i]` (i < text.size()) and
// advances `i` past it; an ill-formed subpart gives U+FFFD.
char32_t next_code_point(std::string_view text, size_t& i);

}  // namespace iw
