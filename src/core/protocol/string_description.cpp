#include "core/protocol/string_description.h"

#include <algorithm>
#include <cstdio>

#include "core/protocol/unicode_escape_table.h"
#include "core/protocol/utf8.h"

namespace iw {

namespace {

bool is_escaped(char32_t cp) {
  // Printable ASCII is by far the common case and needs no table.
  if (cp >= 0x20 && cp < 0x7F) return false;
  const auto* end = std::end(kEscapedCodePoints);
  const auto* it = std::upper_bound(std::begin(kEscapedCodePoints), end, cp,
                                    [](char32_t v, const CodePointRange& r) { return v < r.first; });
  // upper_bound finds the first range that starts above cp, so only the range just before it can
  // contain cp.
  return it != std::begin(kEscapedCodePoints) && cp <= (it - 1)->last;
}

}  // namespace

std::string quote_for_description(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    const char32_t cp = next_code_point(text, i);
    switch (cp) {
      case U'\0': out += "\\0"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\\': out += "\\\\"; continue;
      case U'"': out += "\\\""; continue;
      default: break;
    }
    if (is_escaped(cp)) {
      char buf[16];
      const int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out.append(buf, static_cast<size_t>(n));
    } else {
      // Copies the code point's original bytes, from start up to the advanced i, rather than
      // re-encoding it.
      out.append(text.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

}  // namespace iw
