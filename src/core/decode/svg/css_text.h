#pragma once
// ASCII text helpers shared by the readers of SVG attribute values and CSS
// (the sanitiser, the style reader, data URLs, lengths): CSS and these
// grammars know only ASCII letters and spaces.

#include <cstddef>
#include <string_view>

namespace iw {

// CSS white space: space, tab, line feed, carriage return, form feed.
inline bool is_css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The first position at or after `i` that holds no CSS white space.
inline size_t skip_css_spaces(std::string_view s, size_t i) {
  while (i < s.size() && is_css_space(s[i])) ++i;
  return i;
}

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// `s` without CSS white space at either end.
inline std::string_view trim_css_spaces(std::string_view s) {
  while (!s.empty() && is_css_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_css_space(s.back())) s.remove_suffix(1);
  return s;
}

// Where the CSS string opening with the quote at `at` ends: just past its
// closing quote, or at the line end that cuts it short (a bad string: CSS
// reads on after it, the line end included), or at the end of the text.
inline size_t css_string_end(std::string_view css, size_t at) {
  const char quote = css[at];
  for (size_t i = at + 1; i < css.size(); ++i) {
    if (css[i] == quote) return i + 1;
    if (css[i] == '\n' || css[i] == '\r' || css[i] == '\f') return i;
  }
  return css.size();
}

}  // namespace iw
