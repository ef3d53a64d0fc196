#include "core/decode/svg/svg_tree.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>
#include <unordered_map>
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
//   group's once: neither is inherited); a filter likewise, with each feImage
//   in it drawing the element it names. None is drawn again while it is being
//   drawn.
// - A marker is drawn at vertices of paths, lines, polylines and polygons
//   only: marker-start at the first, marker-end at the last, marker-mid at
//   each other one. A line has 2 vertices, a polyline one per point, a polygon
//   one more (it closes), a path one per segment. Markers are inherited, and
//   a marker is not drawn again while it is being drawn.
// - What a pattern, mask, clip path, marker or feImage draws inherits from
//   where that element stands in the document, not from what names it.
// - References nest: a pattern drawn in a mask drawn at each vertex of a path
//   used ten times is drawn that many times over.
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
// draws, never less; the rest follows its rules, with two differences that
// can only count more: a `use` of an element the renderer does not draw
// through `use` (a pattern, say) and an feImage of a `use` count the copy,
// and a style sheet's property counts for every element, whatever its
// selector.
//
// The count walks the instances depth first and stops once it passes `max`,
// so it takes at most max + 1 steps of drawing. A reference refused because
// it is being drawn costs a look but adds nothing; the renderer looks at each
// of them too, so the walk refuses a document once these looks alone pass
// kLooksPerInstance times `max` as well.
namespace {

inline constexpr uint64_t kLooksPerInstance = 16;

// The inherited properties that name an element to draw (kXmlNone: none).
struct Inherited {
  uint32_t fill = kXmlNone;
  uint32_t stroke = kXmlNone;
  uint32_t marker_start = kXmlNone;
  uint32_t marker_mid = kXmlNone;
  uint32_t marker_end = kXmlNone;

  uint32_t* slot(DrawnReferenceKind kind) {
    switch (kind) {
      case DrawnReferenceKind::Fill: return &fill;
      case DrawnReferenceKind::Stroke: return &stroke;
      case DrawnReferenceKind::MarkerStart: return &marker_start;
      case DrawnReferenceKind::MarkerMid: return &marker_mid;
      case DrawnReferenceKind::MarkerEnd: return &marker_end;
      default: return nullptr;
    }
  }
};

// `parent` with the element's own inherited properties applied.
Inherited inherit(const DrawnDocument& drawn, uint32_t node, Inherited parent) {
  const DrawnElement& e = drawn.elements[node];
  for (uint32_t i = e.first_reference; i < e.first_reference + e.reference_count; ++i) {
    const DrawnReference& r = drawn.references[i];
    if (uint32_t* s = parent.slot(r.kind)) *s = r.target;
  }
  return parent;
}

// The element that names `target` for `kind` draws it this many times.
uint64_t times_drawn(const DrawnElement& e, DrawnReferenceKind kind) {
  switch (kind) {
    case DrawnReferenceKind::Fill:
    case DrawnReferenceKind::Stroke: return (e.role & DrawnElement::kPainted) ? 1 : 0;
    case DrawnReferenceKind::MarkerStart:
    case DrawnReferenceKind::MarkerEnd: return (e.role & DrawnElement::kMarkable) && e.vertices > 0 ? 1 : 0;
    case DrawnReferenceKind::MarkerMid:
      return (e.role & DrawnElement::kMarkable) && e.vertices > 2 ? e.vertices - 2 : 0;
    default: return (e.role & DrawnElement::kRendered) ? 1 : 0;
  }
}

// What each element that the content of a pattern, mask, clip path, marker
// or filter, or an feImage, draws inherits from where it stands: the
// properties its document ancestors give it. One walk of the written tree.
std::unordered_map<uint32_t, Inherited> standing_contexts(const DrawnDocument& drawn) {
  const std::vector<DrawnElement>& el = drawn.elements;
  std::vector<uint8_t> wanted(el.size(), 0);
  auto want = [&](uint32_t n) {
    if (n != kXmlNone) wanted[n] = 1;
  };
  for (const DrawnReference& r : drawn.references) want(r.target);
  for (const DrawnReference& r : drawn.sheet_references) want(r.target);
  for (uint32_t n = 0; n < el.size(); ++n) {
    if (el[n].written && el[n].href_target != kXmlNone) want(el[n].href_target);
  }
  std::unordered_map<uint32_t, Inherited> contexts;
  struct Frame {
    uint32_t next;
    Inherited children;  // what the element gives its children
  };
  std::vector<Frame> stack;
  if (wanted[0]) contexts.emplace(0, Inherited{});
  stack.push_back(Frame{el[0].first_child, inherit(drawn, 0, Inherited{})});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == kXmlNone) {
      stack.pop_back();
      continue;
    }
    const uint32_t n = f.next;
    f.next = el[n].next_sibling;
    const Inherited given = f.children;
    if (wanted[n]) contexts.emplace(n, given);
    stack.push_back(Frame{el[n].first_child, inherit(drawn, n, given)});
  }
  return contexts;
}

}  // namespace

uint64_t svg_element_count(const XmlDocument& doc, const DrawnDocument& drawn, uint64_t max) {
  const std::vector<DrawnElement>& el = drawn.elements;
  const uint64_t cap = max + 1;
  const uint64_t look_budget = kLooksPerInstance * cap;
  const std::unordered_map<uint32_t, Inherited> standing = standing_contexts(drawn);
  auto standing_of = [&](uint32_t n) {
    const auto it = standing.find(n);
    return it == standing.end() ? Inherited{} : it->second;
  };
  // Elements whose drawing is in progress along the current path: the `use`
  // or feImage whose copy is being drawn, and the pattern, mask, clip path,
  // marker or filter being drawn (with the pattern its children come from).
  std::vector<uint8_t> busy(el.size(), 0);

  // The references an instance makes, in order: its href (a `use` or an
  // feImage), the inherited fill, stroke and markers, its own mask, clip path
  // and filter, then the style sheets' properties.
  enum Phase : uint8_t { kChildren, kHref, kInherited, kOwn, kSheet, kDone };
  struct Frame {
    uint32_t node;        // the element counted
    uint32_t content;     // whose children are drawn (a pattern's may be another's)
    uint32_t next_child;
    uint32_t released[2];  // made busy for this instance, freed when it ends
    Phase phase;
    uint32_t index;       // the reference being followed within the phase
    uint64_t repeats;     // drawings of that reference still to start (kUncounted: not yet looked at)
    Inherited context;    // what the content inherits
  };
  constexpr uint64_t kUncounted = UINT64_MAX;
  std::vector<Frame> stack;
  uint64_t total = 0;
  uint64_t looks = 0;

  // Starts drawing `node` (its children those of `content`), with `given` the
  // properties it inherits; false once the count has passed `max`.
  auto start = [&](uint32_t node, uint32_t content, const Inherited& given, uint32_t busy_a, uint32_t busy_b) {
    if (++total > max) return false;
    // Only what this instance makes busy is freed when it ends: a pattern's
    // children may come from a pattern already being drawn further out.
    if (busy_a != kXmlNone && !busy[busy_a]) busy[busy_a] = 1;
    else busy_a = kXmlNone;
    if (busy_b != kXmlNone && !busy[busy_b]) busy[busy_b] = 1;
    else busy_b = kXmlNone;
    const uint32_t first = content == kXmlNone ? kXmlNone : el[content].first_child;
    const Inherited context = content == kXmlNone ? given : inherit(drawn, content, given);
    stack.push_back(Frame{node, content, first, {busy_a, busy_b}, kChildren, 0, kUncounted, context});
    return true;
  };
  // Draws the element a url() property names: its own content, or for a
  // pattern the content its href chain gives; busy while drawn.
  auto start_target = [&](uint32_t target) {
    uint32_t content = target;
    if (is_svg_element(doc, target, "pattern")) content = el[target].href_target;
    const Inherited given = content == kXmlNone ? Inherited{} : standing_of(content);
    return start(target, content, given, target, content == target ? kXmlNone : content);
  };
  // Whether the reference to `target` may be drawn now; counts the look.
  auto may_draw = [&](uint32_t target) {
    ++looks;
    return target != kXmlNone && !busy[target];
  };

  // The references of the frame's phase: the inherited fill, stroke and
  // markers in turn, the instance's own mask, clip path and filter (its own
  // fill, stroke and markers are among the inherited ones), or the style
  // sheets' properties.
  constexpr DrawnReferenceKind kInheritedKinds[] = {DrawnReferenceKind::Fill, DrawnReferenceKind::Stroke,
                                                    DrawnReferenceKind::MarkerStart, DrawnReferenceKind::MarkerMid,
                                                    DrawnReferenceKind::MarkerEnd};
  auto phase_size = [&](const Frame& f, const DrawnElement& e) -> size_t {
    switch (f.phase) {
      case kInherited: return std::size(kInheritedKinds);
      case kOwn: return e.reference_count;
      case kSheet: return drawn.sheet_references.size();
      default: return 0;
    }
  };
  auto phase_reference = [&](const Frame& f, const DrawnElement& e, size_t i) -> DrawnReference {
    switch (f.phase) {
      case kInherited: {
        Inherited context = f.context;
        return {kInheritedKinds[i], *context.slot(kInheritedKinds[i])};
      }
      case kOwn: {
        const DrawnReference& r = drawn.references[e.first_reference + i];
        const bool own = r.kind == DrawnReferenceKind::Mask || r.kind == DrawnReferenceKind::ClipPath ||
                         r.kind == DrawnReferenceKind::Filter;
        return own ? r : DrawnReference{r.kind, kXmlNone};
      }
      default: return drawn.sheet_references[i];
    }
  };

  // Steps through the references of the frame's instance from where it
  // stands, phase after phase, each drawn as often as the instance draws its
  // kind: the target of the next drawing to start (the frame then stands at
  // it), or kXmlNone once they are done (the frame is then at kDone).
  auto next_drawing = [&](Frame& f, const DrawnElement& e) {
    for (; f.phase != kDone; f.phase = static_cast<Phase>(f.phase + 1), f.index = 0) {
      while (f.index < phase_size(f, e)) {
        const DrawnReference r = phase_reference(f, e, f.index);
        if (f.repeats == kUncounted) f.repeats = r.target == kXmlNone ? 0 : times_drawn(e, r.kind);
        if (f.repeats > 0 && may_draw(r.target)) {
          --f.repeats;
          return r.target;
        }
        f.repeats = kUncounted;
        ++f.index;
      }
    }
    return kXmlNone;
  };

  if (!start(0, 0, Inherited{}, kXmlNone, kXmlNone)) return cap;
  while (!stack.empty()) {
    if (looks > look_budget) return cap;
    Frame& f = stack.back();
    const DrawnElement& e = el[f.node];
    if (f.phase == kChildren) {
      if (f.next_child != kXmlNone) {
        const uint32_t c = f.next_child;
        f.next_child = el[c].next_sibling;
        const Inherited given = f.context;
        if (!start(c, c, given, kXmlNone, kXmlNone)) return cap;
        continue;
      }
      f.phase = kHref;
    }
    if (f.phase == kHref) {
      f.phase = kInherited;
      const uint32_t t = e.href_target;
      if ((e.role & (DrawnElement::kUse | DrawnElement::kFeImage)) && t != kXmlNone) {
        ++looks;
        if (!busy[f.node]) {
          // A copy inherits from its `use`; an feImage's element from where it stands.
          const Inherited given = (e.role & DrawnElement::kUse) ? f.context : standing_of(t);
          if (!start(t, t, given, f.node, kXmlNone)) return cap;
          continue;
        }
      }
    }
    const uint32_t target = next_drawing(f, e);
    if (target != kXmlNone) {
      if (!start_target(target)) return cap;
      continue;
    }
    for (const uint32_t b : f.released) {
      if (b != kXmlNone) busy[b] = 0;
    }
    stack.pop_back();
  }
  return total;
}

}  // namespace iw
