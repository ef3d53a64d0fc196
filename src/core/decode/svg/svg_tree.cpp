#include "core/decode/svg/svg_tree.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/decode/svg/css_text.h"

namespace iw {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads one number at `i` (skip_svg_number's grammar) into `out`.
bool scan_number(std::string_view s, size_t& i, double& out) {
  const size_t start = i;
  size_t p = i;
  if (!skip_svg_number(s, p)) return false;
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
  text = trim_css_spaces(text);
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
    i = skip_css_spaces(text, i);
    if (k > 0 && i < text.size() && text[i] == ',') i = skip_css_spaces(text, i + 1);
    if (!scan_number(text, i, v[k])) return std::nullopt;
  }
  if (!trim_css_spaces(text.substr(i)).empty()) return std::nullopt;
  if (!(v[2] > 0) || !(v[3] > 0)) return std::nullopt;
  return ViewBox{v[2], v[3]};
}

}  // namespace

bool skip_svg_number(std::string_view s, size_t& i) {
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
  i = p;
  return true;
}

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
  href = trim_css_spaces(href);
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

TargetSets::TargetSets() : begin_{0, 0} { numbers_.emplace(std::string(), 0); }

uint32_t TargetSets::add(std::vector<uint32_t> targets) {
  std::sort(targets.begin(), targets.end());
  std::string key(reinterpret_cast<const char*>(targets.data()), targets.size() * sizeof(uint32_t));
  const auto [it, added] = numbers_.try_emplace(std::move(key), static_cast<uint32_t>(size()));
  if (added) {
    items_.insert(items_.end(), targets.begin(), targets.end());
    begin_.push_back(static_cast<uint32_t>(items_.size()));
  }
  return it->second;
}

uint32_t TargetSets::unite(uint32_t a, uint32_t b) {
  if (a == b || b == 0) return a;
  if (a == 0) return b;
  if (a > b) std::swap(a, b);
  const uint64_t key = uint64_t{a} << 32 | b;
  if (const auto it = unions_.find(key); it != unions_.end()) return it->second;
  std::vector<uint32_t> either;
  std::ranges::set_union((*this)[a], (*this)[b], std::back_inserter(either));
  const uint32_t set = add(std::move(either));
  unions_.emplace(key, set);
  return set;
}

uint32_t TargetSets::resolve(uint32_t set, uint32_t fill, uint32_t stroke) {
  const std::span<const uint32_t> items = (*this)[set];
  // Context entries sort last.
  if (items.empty() || items.back() < kContextFill) return set;
  const std::array<uint32_t, 3> key{set, fill, stroke};
  if (const auto it = resolved_.find(key); it != resolved_.end()) return it->second;
  std::vector<uint32_t> out;
  for (const uint32_t t : items) {
    if (t < kContextFill) out.push_back(t);
  }
  auto append = [&](uint32_t from) { out.insert(out.end(), (*this)[from].begin(), (*this)[from].end()); };
  if (std::find(items.begin(), items.end(), kContextFill) != items.end()) append(fill);
  if (items.back() == kContextStroke) append(stroke);
  const uint32_t resolved = add(std::move(out));
  resolved_.emplace(key, resolved);
  return resolved;
}

// Markers along a shape follow librsvg 2.54's rules, found by drawing paths
// with three markers of 1, 10 and 100 shapes and counting the shapes drawn.
// The path is read up to its first fault (a number where a command belongs, a
// comma before a command or the end, a command without all its numbers, an
// "e" without an exponent, a flag other than 0 or 1; flags may be written
// without separators, "a5 5 0 1110 10"); what was read before it is drawn.
// Its commands give segments and lone points:
// - a lineto, curve, closepath, or an arc whose end differs from its start
//   (exactly, in double precision; an arc that ends where it starts is no
//   segment and changes nothing) is a segment;
// - a moveto right after a moveto leaves a lone point at the first, and so
//   does a moveto that ends the data, but a moveto right after a closepath
//   starts afresh (the next moveto then is an ordinary one).
// In order, a segment that starts a subpath (the first one, or one after a
// lone point) draws marker-start and any other segment marker-mid; a lone
// point draws marker-end for the segment before it, if that was a segment,
// then marker-mid; the last segment of the data, if it is last, draws
// marker-end. So "M1 1" draws one marker-mid; "M0 0 M1 1 M2 2" three;
// "M0 0 L1 1 M2 2 M3 3 L4 4" draws 2 start, 1 mid and 2 end markers; and
// "M0 0 L1 1 M2 2 L3 3" 1, 1 and 1 (a new subpath after a segment goes on
// with marker-mid). A polyline is a moveto and a lineto per further point
// ("M" alone for one point: one marker-mid), a polygon the same with a
// closepath (one point: one start and one end), a line a moveto and a lineto.
namespace {

// The walk of librsvg's marker rules over a path's commands. Where the
// renderer's reading of a command is not known for certain (an arc it may
// draw or leave out), both are followed: for each state of the walk it keeps
// the most of each kind of marker that any reading reaching that state gives.
class MarkerWalk {
 public:
  MarkerWalk() : ways_{Way{}} {}
  void moveto() { each([](Way& w) { w.moveto(); }); }
  void segment() { each([](Way& w) { w.segment(); }); }
  void closepath() { each([](Way& w) { w.closepath(); }); }
  // An arc the renderer may take as a segment or as nothing.
  void maybe_segment() {
    const size_t n = ways_.size();
    for (size_t k = 0; k < n; ++k) {
      ways_.push_back(ways_[k]);
      ways_.back().segment();
    }
    merge();
  }
  MarkerCounts finish() {
    MarkerCounts most;
    auto clamp = [](uint64_t n) { return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX)); };
    for (Way w : ways_) {
      w.finish();
      most.start = std::max(most.start, clamp(w.start));
      most.mid = std::max(most.mid, clamp(w.mid));
      most.end = std::max(most.end, clamp(w.end));
    }
    return most;
  }

 private:
  struct Way {
    enum : uint8_t { kInitial, kNewSubpath, kInSubpath, kClosed } builder = kInitial;
    enum : uint8_t { kNothing, kSegment, kPoint } last = kNothing;
    uint64_t start = 0, mid = 0, end = 0;

    void moveto() {
      switch (builder) {
        case kNewSubpath: lone_point(); break;
        case kClosed: builder = kInitial; break;
        default: builder = kNewSubpath;
      }
    }
    void segment() {
      ++(last == kSegment ? mid : start);
      last = kSegment;
      builder = kInSubpath;
    }
    void closepath() {
      segment();
      builder = kClosed;
    }
    void lone_point() {
      if (last == kSegment) ++end;
      ++mid;
      last = kPoint;
    }
    void finish() {
      if (builder == kNewSubpath) lone_point();
      if (last == kSegment) ++end;
    }
  };

  template <typename F>
  void each(F f) {
    for (Way& w : ways_) f(w);
    merge();
  }
  // Ways in the same state go on alike: one stands for them, with the most of each kind.
  void merge() {
    for (size_t i = 0; i < ways_.size(); ++i) {
      for (size_t k = ways_.size(); k-- > i + 1;) {
        if (ways_[k].builder != ways_[i].builder || ways_[k].last != ways_[i].last) continue;
        ways_[i].start = std::max(ways_[i].start, ways_[k].start);
        ways_[i].mid = std::max(ways_[i].mid, ways_[k].mid);
        ways_[i].end = std::max(ways_[i].end, ways_[k].end);
        ways_.erase(ways_.begin() + static_cast<ptrdiff_t>(k));
      }
    }
  }

  std::vector<Way> ways_;  // at most one per state: 12
};

// Path data read as librsvg reads it, up to its first fault.
class PathReader {
 public:
  explicit PathReader(std::string_view d) : d_(d) {}

  MarkerCounts read() {
    skip_spaces();
    while (!at_end() && command()) {
      skip_spaces();
      // A letter that is no command is passed over when a moveto follows it.
      if (!at_end() && is_letter(d_[i_]) && kCommands.find(d_[i_] | 0x20) == std::string_view::npos) {
        const size_t letter = i_++;
        skip_spaces();
        if (at_end() || (d_[i_] | 0x20) != 'm') i_ = letter;
      }
    }
    return walk_.finish();
  }

 private:
  bool at_end() const { return i_ >= d_.size(); }
  void skip_spaces() { i_ = skip_css_spaces(d_, i_); }
  // A number at the next token; false at a fault: an "e" after the digits
  // that starts no exponent ("1e", "1em") is one.
  bool number(double& out) {
    skip_spaces();
    size_t p = i_;
    if (!scan_number(d_, p, out)) return false;
    const std::string_view read = d_.substr(i_, p - i_);
    const bool exponent = read.find_first_of("eE") != std::string_view::npos;
    if (!exponent && p < d_.size() && (d_[p] == 'e' || d_[p] == 'E')) return false;
    i_ = p;
    return true;
  }
  bool flag() {
    skip_spaces();
    if (at_end() || (d_[i_] != '0' && d_[i_] != '1')) return false;
    ++i_;
    return true;
  }
  // A comma between numbers; false when one is met that no number follows.
  bool separator() {
    skip_spaces();
    if (at_end() || d_[i_] != ',') return true;
    ++i_;
    skip_spaces();
    return !at_end() && (is_digit(d_[i_]) || d_[i_] == '.' || d_[i_] == '+' || d_[i_] == '-');
  }
  bool number_follows() {
    skip_spaces();
    return !at_end() && (is_digit(d_[i_]) || d_[i_] == '.' || d_[i_] == '+' || d_[i_] == '-' || d_[i_] == ',');
  }
  bool numbers(double* out, int n) {
    for (int k = 0; k < n; ++k) {
      if (k > 0 && !separator()) return false;
      if (!number(out[k])) return false;
    }
    return true;
  }

  static constexpr std::string_view kCommands = "mlhvcsqtaz";
  static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

  // One command with all its argument sets; false at a fault or at a
  // character that is no command (the first must be a moveto).
  bool command() {
    const char c = d_[i_];
    if (!is_letter(c) || kCommands.find(static_cast<char>(c | 0x20)) == std::string_view::npos) return false;
    const char lower = static_cast<char>(c | 0x20);
    const bool relative = c == lower;
    if (first_ && lower != 'm') return false;
    first_ = false;
    ++i_;
    if (lower == 'z') {
      walk_.closepath();
      x_ = start_x_;
      y_ = start_y_;
      return true;
    }
    bool first_set = true;
    do {
      if (!first_set && !separator()) return false;
      if (!argument_set(lower, relative, first_set)) return false;
      first_set = false;
    } while (number_follows());
    return true;
  }

  bool argument_set(char command, bool relative, bool first) {
    double v[7];
    auto point = [&](double px, double py) {
      x_ = relative ? x_ + px : px;
      y_ = relative ? y_ + py : py;
    };
    switch (command) {
      case 'm':
        if (!numbers(v, 2)) return false;
        point(v[0], v[1]);
        if (first) {
          walk_.moveto();
          start_x_ = x_;
          start_y_ = y_;
        } else {
          walk_.segment();  // further pairs are linetos
        }
        return true;
      case 'h':
      case 'v': {
        if (!numbers(v, 1)) return false;
        double& axis = command == 'h' ? x_ : y_;
        axis = relative ? axis + v[0] : v[0];
        walk_.segment();
        return true;
      }
      case 'a': {
        if (!numbers(v, 3) || !separator() || !flag() || !separator() || !flag() || !separator() ||
            !numbers(v + 5, 2)) {
          return false;
        }
        const double from_x = x_, from_y = y_;
        point(v[5], v[6]);
        arc(v, from_x, from_y);
        return true;
      }
      default: {
        const int n = command == 'c' ? 6 : command == 's' || command == 'q' ? 4 : 2;
        if (!numbers(v, n)) return false;
        point(v[n - 2], v[n - 1]);
        walk_.segment();
        return true;
      }
    }
  }

  // An arc with a radius under 2^-26 is a line, and one that ends exactly
  // where it starts (with a larger radius) is nothing. Where the renderer's
  // arithmetic meets numbers near the ends of double precision (a radius or
  // a coordinate of 10^150, ends 10^-140 of a radius apart) it is either.
  void arc(const double* v, double from_x, double from_y) {
    constexpr double kZeroRadius = 1.0 / (1 << 26);
    constexpr double kHuge = 1e150;
    const double rx = std::fabs(v[0]), ry = std::fabs(v[1]);
    const double dx = std::fabs(x_ - from_x), dy = std::fabs(y_ - from_y);
    if (rx < kZeroRadius || ry < kZeroRadius) return walk_.segment();
    if (dx == 0 && dy == 0) return;
    const bool extreme = !(rx < kHuge && ry < kHuge && std::fabs(x_) < kHuge && std::fabs(y_) < kHuge &&
                           std::fabs(from_x) < kHuge && std::fabs(from_y) < kHuge) ||
                         std::max(dx, dy) < 1e-140 * std::max(rx, ry);
    if (extreme) return walk_.maybe_segment();
    walk_.segment();
  }

  std::string_view d_;
  size_t i_ = 0;
  bool first_ = true;
  double x_ = 0, y_ = 0, start_x_ = 0, start_y_ = 0;
  MarkerWalk walk_;
};

}  // namespace

MarkerCounts path_marker_counts(std::string_view d) { return PathReader(d).read(); }

MarkerCounts point_marker_counts(uint64_t points, bool closed) {
  if (points == 0) return {};
  // One lineto stands for them all: each further one is one more marker-mid.
  MarkerWalk walk;
  walk.moveto();
  if (points > 1) walk.segment();
  if (closed) walk.closepath();
  MarkerCounts counts = walk.finish();
  const uint64_t more = points > 2 ? points - 2 : 0;
  counts.mid = static_cast<uint32_t>(std::min<uint64_t>(counts.mid + more, UINT32_MAX));
  return counts;
}

// The count is of the element instances the renderer draws. librsvg 2.54's
// rules, found by drawing small documents and counting the shapes it drew:
// - A `use` draws a copy of its target, which inherits fill, stroke and
//   markers from the `use`. A reference is refused only while the same `use`
//   element is being drawn, not while its target is: a `use` of its own
//   ancestor draws one copy more of that ancestor (where it is refused), so
//   k of them in one group draw 1 + k f(k - 1) copies of it (1, 2, 5, 16, 65,
//   326, ... about e k!), and two groups that use each other draw 3 copies
//   (each drawn once more inside the other).
// - A pattern's children are drawn again for every fill and every stroke that
//   names it, whether the property is the shape's own, inherited, or set by a
//   style sheet; a group with that fill draws nothing itself. A pattern
//   without element children draws those of the pattern its href names, along
//   the chain. While a pattern is being drawn, a fill that names it, or the
//   pattern its children come from, draws nothing more.
// - A mask or a clip path is drawn again for every element that names it (a
//   group's once: neither is inherited, but `inherit` names the parent's); a
//   filter likewise, each of a list of them ("url(#a) url(#b)"), with each
//   feImage in it drawing the element it names. None is drawn again while it
//   is being drawn.
// - A marker is drawn along paths, lines, polylines and polygons only, by the
//   rules for their vertices above. Markers are inherited, and a marker is
//   not drawn again while it is being drawn.
// - What a pattern, mask, clip path, marker or feImage draws inherits from
//   where that element stands in the document, not from what names it.
// - The paint `context-fill` (`context-stroke`) is the fill (stroke) of the
//   shape a marker is drawn for, in what the marker draws, and of the `use`
//   nearest above, in what the `use` draws; a pattern named that way is drawn
//   again for each shape painted with it. In the content of a pattern, mask,
//   clip path or filter, and outside any marker or `use`, it draws nothing.
// - References nest: a pattern drawn in a mask drawn at each vertex of a path
//   used ten times is drawn that many times over.
// - Which value a property has is read as the renderer reads the clean
//   document's attributes, style attributes and style sheets (svg_style.h).
// - The renderer draws less in two cases that the count leaves out, since
//   neither keeps a short document's drawing short: a pattern whose tile is
//   under one pixel is not drawn (nested patterns that shrink stop at a depth
//   that grows with the size drawn), and a drawing stops after 500,000
//   references (nested patterns of 10 rects, each tile half the one before,
//   drawn at 1134 x 567 pixels: 500,032 rects in 1 s; at 4000 pixels wide,
//   5 million in 8.4 s).
// Each written element also counts once where it stands, drawn or not (in
// `defs`, in a pattern, ...), and each drawing of a pattern, mask, clip path,
// marker or filter counts that element too. That is more than the renderer
// draws, never less; the rest follows its rules, with differences that can
// only count more: a `use` of an element the renderer does not draw through
// `use` (a pattern, say) and an feImage of a `use` count the copy, and where
// the value of a property is not certain (a selector with a combinator or a
// pseudo-class, a value the renderer may refuse) the count takes every
// element it may name.
//
// The count walks the instances depth first and stops once it passes `max`,
// so it takes at most max + 1 steps of drawing, each of which steps through
// the instance's properties. A reference refused because it is being drawn
// costs a look but adds nothing; the renderer looks at each of them too, so
// the walk refuses a document once its looks (with those of reading its
// style) pass svg_count_looks(max) as well.
namespace {

inline constexpr uint64_t kLooksPerInstance = 16;

// The values of an element's properties: for each kind the set of elements
// it names (a TargetSets number). Its children inherit the inherited ones and
// take the others for `inherit`.
using Values = std::array<uint32_t, kDrawnReferenceKinds>;

// What context-fill and context-stroke name (sets without context entries).
struct ContextPaint {
  uint32_t fill = 0;
  uint32_t stroke = 0;
};

// The element that names a target for `kind` draws it this many times.
uint64_t times_drawn(const DrawnDocument& drawn, const DrawnElement& e, DrawnReferenceKind kind) {
  const MarkerCounts none;
  const MarkerCounts& markers = e.markers == kXmlNone ? none : drawn.markers[e.markers];
  switch (kind) {
    case DrawnReferenceKind::Fill:
    case DrawnReferenceKind::Stroke: return (e.role & DrawnElement::kPainted) ? 1 : 0;
    case DrawnReferenceKind::MarkerStart: return markers.start;
    case DrawnReferenceKind::MarkerMid: return markers.mid;
    case DrawnReferenceKind::MarkerEnd: return markers.end;
    default: return (e.role & DrawnElement::kRendered) ? 1 : 0;
  }
}

class InstanceWalk {
 public:
  InstanceWalk(const XmlDocument& doc, DrawnDocument drawn, uint64_t max)
      : doc_(doc),
        drawn_(std::move(drawn)),
        el_(drawn_.elements),
        max_(max),
        look_budget_(svg_count_looks(max)),
        looks_(drawn_.looks),
        busy_(el_.size(), 0) {}

  uint64_t count() {
    const uint64_t cap = max_ + 1;
    if (drawn_.unfinished || !standing_contexts()) return cap;
    if (!start(0, 0, Values{}, ContextPaint{}, kXmlNone, kXmlNone)) return cap;
    while (!stack_.empty()) {
      if (looks_ > look_budget_) return cap;
      if (!step()) return cap;
    }
    return total_;
  }

 private:
  enum Phase : uint8_t { kChildren, kHref, kReferences, kDone };
  struct Frame {
    uint32_t node;         // the element counted
    uint32_t content;      // whose children are drawn (a pattern's may be another's)
    uint32_t next_child;
    uint32_t released[2];  // made busy for this instance, freed when it ends
    Phase phase;
    uint8_t kind;          // the property being followed, in kReferences
    uint32_t index;        // the target being followed within its set
    uint32_t set;          // that property's set, context entries resolved
    uint64_t repeats;      // drawings of that target still to start (kUncounted: not yet looked at)
    Values values;         // the content's values, which its children inherit
    ContextPaint context;
  };
  static constexpr uint64_t kUncounted = UINT64_MAX;

  // The values of `node` given its parent's.
  Values values_of(uint32_t node, const Values& parent) {
    Values v{};
    for (size_t k = 0; k < kDrawnReferenceKinds; ++k) {
      if (is_inherited(static_cast<DrawnReferenceKind>(k))) v[k] = parent[k];
    }
    const DrawnElement& e = el_[node];
    for (uint32_t i = e.first_reference; i < e.first_reference + e.reference_count; ++i) {
      const DrawnReference& r = drawn_.references[i];
      const auto k = static_cast<size_t>(r.kind);
      v[k] = r.inherits ? unite(r.targets, parent[k]) : r.targets;
    }
    return v;
  }

  uint32_t unite(uint32_t a, uint32_t b) {
    looks_ += drawn_.sets[a].size() + drawn_.sets[b].size();
    return drawn_.sets.unite(a, b);
  }
  uint32_t resolve(uint32_t set, const ContextPaint& context) {
    looks_ += drawn_.sets[set].size();
    return drawn_.sets.resolve(set, context.fill, context.stroke);
  }
  // The paint a marker or a use copy gives what it draws.
  ContextPaint context_of(const Values& v, const ContextPaint& outer) {
    return {resolve(v[static_cast<size_t>(DrawnReferenceKind::Fill)], outer),
            resolve(v[static_cast<size_t>(DrawnReferenceKind::Stroke)], outer)};
  }

  // What each element that the content of a pattern, mask, clip path,
  // marker or filter, or an feImage, draws inherits from where it stands:
  // the values its document parent has. One walk of the written tree; false
  // once its looks pass the budget.
  bool standing_contexts() {
    std::vector<uint8_t> wanted(el_.size(), 0);
    auto want = [&](uint32_t n) {
      if (n < el_.size()) wanted[n] = 1;
    };
    for (const DrawnReference& r : drawn_.references) {
      for (const uint32_t t : drawn_.sets[r.targets]) want(t);
    }
    for (uint32_t n = 0; n < el_.size(); ++n) {
      if (el_[n].written && el_[n].href_target != kXmlNone) want(el_[n].href_target);
    }
    struct Walk {
      uint32_t next;
      Values children;  // what the element gives its children
    };
    std::vector<Walk> stack;
    if (wanted[0]) standing_.emplace(0, Values{});
    stack.push_back(Walk{el_[0].first_child, values_of(0, Values{})});
    while (!stack.empty()) {
      if (looks_ > look_budget_) return false;
      Walk& w = stack.back();
      if (w.next == kXmlNone) {
        stack.pop_back();
        continue;
      }
      const uint32_t n = w.next;
      w.next = el_[n].next_sibling;
      const Values given = w.children;
      if (wanted[n]) standing_.emplace(n, given);
      stack.push_back(Walk{el_[n].first_child, values_of(n, given)});
    }
    return true;
  }
  Values standing_of(uint32_t n) const {
    const auto it = standing_.find(n);
    return it == standing_.end() ? Values{} : it->second;
  }

  // Starts drawing `node` (its children those of `content`), with `given`
  // the values it inherits; false once the count has passed `max`.
  bool start(uint32_t node, uint32_t content, const Values& given, const ContextPaint& context, uint32_t busy_a,
             uint32_t busy_b) {
    if (++total_ > max_) return false;
    // Only what this instance makes busy is freed when it ends: a pattern's
    // children may come from a pattern already being drawn further out.
    if (busy_a != kXmlNone && !busy_[busy_a]) busy_[busy_a] = 1;
    else busy_a = kXmlNone;
    if (busy_b != kXmlNone && !busy_[busy_b]) busy_[busy_b] = 1;
    else busy_b = kXmlNone;
    const uint32_t first = content == kXmlNone ? kXmlNone : el_[content].first_child;
    const Values values = content == kXmlNone ? given : values_of(content, given);
    stack_.push_back(Frame{node, content, first, {busy_a, busy_b}, kChildren, 0, 0, 0, kUncounted, values, context});
    return true;
  }

  // Draws the element a property names: its own content, or for a pattern
  // the content its href chain gives; busy while drawn. A marker's content
  // is painted with the shape's fill and stroke.
  bool start_target(const Frame& f, uint32_t target) {
    uint32_t content = target;
    if (is_svg_element(doc_, target, "pattern")) content = el_[target].href_target;
    const Values given = content == kXmlNone ? Values{} : standing_of(content);
    const bool marker = f.kind >= static_cast<uint8_t>(DrawnReferenceKind::MarkerStart) &&
                        f.kind <= static_cast<uint8_t>(DrawnReferenceKind::MarkerEnd);
    const ContextPaint context = marker ? context_of(f.values, f.context) : ContextPaint{};
    return start(target, content, given, context, target, content == target ? kXmlNone : content);
  }

  // Steps through the properties of the frame's instance from where it
  // stands, each target drawn as often as the instance draws its kind: the
  // target of the next drawing to start (the frame then stands at it), or
  // kXmlNone once they are done.
  uint32_t next_drawing(Frame& f) {
    const DrawnElement& e = el_[f.node];
    for (; f.kind < kDrawnReferenceKinds; ++f.kind, f.index = 0) {
      const auto kind = static_cast<DrawnReferenceKind>(f.kind);
      const uint64_t times = times_drawn(drawn_, e, kind);
      if (times == 0 || f.values[f.kind] == 0) continue;
      if (f.index == 0 && f.repeats == kUncounted) f.set = resolve(f.values[f.kind], f.context);
      const std::span<const uint32_t> targets = drawn_.sets[f.set];
      while (f.index < targets.size()) {
        const uint32_t t = targets[f.index];
        if (f.repeats == kUncounted) f.repeats = times;
        ++looks_;
        if (f.repeats > 0 && !busy_[t]) {
          --f.repeats;
          return t;
        }
        f.repeats = kUncounted;
        ++f.index;
      }
      f.repeats = kUncounted;
    }
    return kXmlNone;
  }

  // One step of the walk; false once the count has passed `max`.
  bool step() {
    Frame& f = stack_.back();
    const DrawnElement& e = el_[f.node];
    if (f.phase == kChildren) {
      if (f.next_child != kXmlNone) {
        const uint32_t c = f.next_child;
        f.next_child = el_[c].next_sibling;
        const Values given = f.values;
        const ContextPaint context = f.context;
        return start(c, c, given, context, kXmlNone, kXmlNone);
      }
      f.phase = kHref;
    }
    if (f.phase == kHref) {
      f.phase = kReferences;
      const uint32_t t = e.href_target;
      if ((e.role & (DrawnElement::kUse | DrawnElement::kFeImage)) && t != kXmlNone) {
        ++looks_;
        if (!busy_[f.node]) {
          // A copy inherits from its `use` and is painted with its fill and
          // stroke; an feImage's element inherits from where it stands.
          if (e.role & DrawnElement::kUse) {
            const Values given = f.values;
            const ContextPaint context = context_of(f.values, f.context);
            return start(t, t, given, context, f.node, kXmlNone);
          }
          return start(t, t, standing_of(t), ContextPaint{}, f.node, kXmlNone);
        }
      }
    }
    if (f.phase == kReferences) {
      const uint32_t target = next_drawing(f);
      if (target != kXmlNone) return start_target(f, target);
      f.phase = kDone;
    }
    for (const uint32_t b : f.released) {
      if (b != kXmlNone) busy_[b] = 0;
    }
    stack_.pop_back();
    return true;
  }

  const XmlDocument& doc_;
  DrawnDocument drawn_;
  const std::vector<DrawnElement>& el_;
  const uint64_t max_;
  const uint64_t look_budget_;
  uint64_t looks_;
  uint64_t total_ = 0;
  // Elements whose drawing is in progress along the current path: the `use`
  // or feImage whose copy is being drawn, and the pattern, mask, clip path,
  // marker or filter being drawn (with the pattern its children come from).
  std::vector<uint8_t> busy_;
  std::unordered_map<uint32_t, Values> standing_;
  std::vector<Frame> stack_;
};

}  // namespace

uint64_t svg_count_looks(uint64_t max) { return kLooksPerInstance * (max + 1); }

uint64_t svg_element_count(const XmlDocument& doc, DrawnDocument drawn, uint64_t max) {
  return InstanceWalk(doc, std::move(drawn), max).count();
}

}  // namespace iw
