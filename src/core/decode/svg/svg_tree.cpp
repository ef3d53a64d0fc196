#include "core/decode/svg/svg_tree.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace iw {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Scans one number at `i`: [+-] digits [. digits] [e [+-] digits], with at
// least one digit in the mantissa. An "e" not followed by an exponent is left
// alone, so "1em" reads as 1 and the unit "em".
bool scan_number(std::string_view s, size_t& i, double& out) {
  const size_t start = i;
  size_t p = i;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) ++p;
  size_t digits = 0;
  while (p < s.size() && is_digit(s[p])) ++p, ++digits;
  if (p < s.size() && s[p] == '.') {
    ++p;
    while (p < s.size() && is_digit(s[p])) ++p, ++digits;
  }
  if (digits == 0) return false;
  if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
    size_t q = p + 1;
    if (q < s.size() && (s[q] == '+' || s[q] == '-')) ++q;
    if (q < s.size() && is_digit(s[q])) {
      while (q < s.size() && is_digit(s[q])) ++q;
      p = q;
    }
  }
  size_t from = start;
  if (s[from] == '+') ++from;  // from_chars takes no plus sign
  double value = 0;
  const auto r = std::from_chars(s.data() + from, s.data() + p, value);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone out of range; strtod gives infinity
    // (refused later as not finite) or zero. The grammar is checked above and
    // the process never changes its locale, so both read the same text.
    value = std::strtod(std::string(s.substr(from, p - from)).c_str(), nullptr);
  } else if (r.ec != std::errc() || r.ptr != s.data() + p) {
    return false;
  }
  out = value;
  i = p;
  return true;
}

struct Length {
  double number;
  bool percent;
};

// A length attribute in pixels at 72 dpi, or a percentage; nullopt when the
// text is not a length (the attribute then counts as absent).
std::optional<Length> parse_length(std::string_view text) {
  text = trim(text);
  size_t i = 0;
  double n;
  if (!scan_number(text, i, n)) return std::nullopt;
  const std::string_view unit = text.substr(i);
  // Physical units at 72 dpi; em and ex against the default font size of 12.
  struct Unit {
    std::string_view name;
    double px;
  };
  static constexpr Unit kUnits[] = {{"", 1},  {"px", 1}, {"pt", 1},         {"pc", 12},         {"in", 72},
                                    {"em", 12}, {"ex", 6}, {"cm", 72 / 2.54}, {"mm", 7.2 / 2.54}};
  if (unit == "%") return Length{n, true};
  for (const Unit& u : kUnits) {
    if (unit == u.name) return Length{n * u.px, false};
  }
  return std::nullopt;
}

struct ViewBox {
  double width;
  double height;
};

// "min-x min-y width height", separated by white space and/or a comma. A box
// without a positive width and height counts as absent.
std::optional<ViewBox> parse_view_box(std::string_view text) {
  double v[4];
  size_t i = 0;
  for (int k = 0; k < 4; ++k) {
    while (i < text.size() && is_space(text[i])) ++i;
    if (k > 0 && i < text.size() && text[i] == ',') {
      ++i;
      while (i < text.size() && is_space(text[i])) ++i;
    }
    if (!scan_number(text, i, v[k])) return std::nullopt;
  }
  if (!trim(text.substr(i)).empty()) return std::nullopt;
  if (!(v[2] > 0) || !(v[3] > 0)) return std::nullopt;
  return ViewBox{v[2], v[3]};
}

}  // namespace

std::optional<double> parse_svg_number(std::string_view text) {
  size_t i = 0;
  double n;
  if (!scan_number(text, i, n) || i != text.size()) return std::nullopt;
  return n;
}

bool is_svg_element(const XmlDocument& doc, uint32_t node, std::string_view local) {
  const XmlNode& n = doc.nodes[node];
  return n.kind == XmlNodeKind::Element && n.name == local && doc.namespace_of(n) == kSvgNamespace;
}

const std::string* svg_href(const XmlDocument& doc, uint32_t element) {
  if (const std::string* h = doc.attribute(element, "", "href")) return h;
  return doc.attribute(element, kXlinkNamespace, "href");
}

std::optional<std::string_view> href_fragment(std::string_view href) {
  href = trim(href);
  if (href.size() < 2 || href[0] != '#') return std::nullopt;
  return href.substr(1);
}

std::optional<SvgSize> svg_intrinsic_size(const XmlDocument& doc) {
  const Length kFull{100, true};
  const std::string* w = doc.attribute(0, "", "width");
  const std::string* h = doc.attribute(0, "", "height");
  const std::string* vb = doc.attribute(0, "", "viewBox");
  const Length width = w ? parse_length(*w).value_or(kFull) : kFull;
  const Length height = h ? parse_length(*h).value_or(kFull) : kFull;
  const std::optional<ViewBox> box = vb ? parse_view_box(*vb) : std::nullopt;
  // Without a viewBox a percentage is a share of the default size 100 x 100.
  const double base_w = box ? box->width : 100.0;
  const double base_h = box ? box->height : 100.0;
  const double fw = width.percent ? base_w * (width.number / 100.0) : width.number;
  const double fh = height.percent ? base_h * (height.number / 100.0) : height.number;
  const SvgSize size{static_cast<float>(fw), static_cast<float>(fh)};
  if (!(size.width > 0) || !(size.height > 0) || !std::isfinite(size.width) || !std::isfinite(size.height)) {
    return std::nullopt;
  }
  return size;
}

uint64_t svg_element_count(const XmlDocument& doc, std::span<const DrawnElement> drawn, uint64_t max) {
  // Post-order over the written tree with each `use` also pointing at its target;
  // counts are memoised, so shared targets are counted once but added per
  // reference. Sums saturate just above `max`. A target still in progress is
  // a cycle, which the renderer refuses, and adds nothing.
  enum : uint8_t { kUnseen, kOpen, kDone };
  const uint64_t cap = max + 1;
  std::vector<uint8_t> state(doc.nodes.size(), kUnseen);
  std::vector<uint64_t> count(doc.nodes.size(), 0);
  struct Frame {
    uint32_t node;
    uint32_t next_child;
    bool target_visited;
    uint64_t sum;
  };
  std::vector<Frame> stack;
  auto visit = [&](Frame& f, uint32_t child) {
    if (!drawn[child].written) return false;
    if (state[child] == kDone) {
      f.sum = std::min(cap, f.sum + count[child]);
      return false;
    }
    if (state[child] == kOpen) return false;
    state[child] = kOpen;
    return true;
  };
  state[0] = kOpen;
  stack.push_back(Frame{0, doc.nodes[0].first_child, false, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    uint32_t next = kXmlNone;
    if (f.next_child != kXmlNone) {
      const uint32_t c = f.next_child;
      f.next_child = doc.nodes[c].next_sibling;
      if (visit(f, c)) next = c;
    } else if (!f.target_visited) {
      f.target_visited = true;
      const uint32_t t = drawn[f.node].use_target;
      if (t != kXmlNone && visit(f, t)) next = t;
    } else {
      const uint32_t node = f.node;
      const uint64_t total = std::min(cap, f.sum + 1);
      count[node] = total;
      state[node] = kDone;
      stack.pop_back();
      if (stack.empty()) return total;
      stack.back().sum = std::min(cap, stack.back().sum + total);
      continue;
    }
    if (next != kXmlNone) stack.push_back(Frame{next, doc.nodes[next].first_child, false, 0});
  }
  return cap;  // not reached: the root's frame ends the walk
}

}  // namespace iw
