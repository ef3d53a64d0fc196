#include "core/decode/svg/svg_sanitizer.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <span>
#include <vector>

#include "core/decode/svg/css_text.h"
#include "core/decode/svg/embedded_image.h"
#include "core/decode/svg/svg_attributes.h"
#include "core/decode/svg/svg_caps.h"
#include "core/decode/svg/svg_style.h"

namespace iw {

namespace {

// Finds `needle` (lower case) in `text` ignoring ASCII case.
size_t ifind(std::string_view text, std::string_view needle, size_t from) {
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && ascii_lower(text[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

// SVG elements the renderer is given; everything else is left out with its
// subtree. No text element is here (the worker carries no fonts), nor
// foreignObject, script, animation, font or metadata elements. `switch` is
// resolved here and written as `g`.
constexpr std::string_view kKeptElements[] = {
    "a", "circle", "clipPath", "defs", "ellipse", "feBlend", "feColorMatrix", "feComponentTransfer",
    "feComposite", "feConvolveMatrix", "feDiffuseLighting", "feDisplacementMap", "feDistantLight",
    "feDropShadow", "feFlood", "feFuncA", "feFuncB", "feFuncG", "feFuncR", "feGaussianBlur", "feImage",
    "feMerge", "feMergeNode", "feMorphology", "feOffset", "fePointLight", "feSpecularLighting", "feSpotLight",
    "feTile", "feTurbulence", "filter", "g", "image", "line", "linearGradient", "marker", "mask", "path",
    "pattern", "polygon", "polyline", "radialGradient", "rect", "stop", "style", "svg", "switch", "symbol",
    "use",
};

bool kept_name(std::string_view name) {
  for (std::string_view k : kKeptElements) {
    if (k == name) return true;
  }
  return false;
}

// The CSS the renderer reads from style sheets, style attributes and
// presentation attributes. With backslashes refused (no escapes), every url
// token and every at-rule CSS can form is spelled out literally, so scans of
// the plain text see them all.

bool starts_with_ci(std::string_view text, size_t at, std::string_view needle) {
  return at + needle.size() <= text.size() && ifind(text.substr(at, needle.size()), needle, 0) == 0;
}

bool comment_at(std::string_view css, size_t at) { return css.substr(at, 2) == "/*"; }

size_t comment_end(std::string_view css, size_t at) {
  const size_t end = css.find("*/", at + 2);
  return end == std::string_view::npos ? css.size() : end + 2;
}

// Whether the url( at `at` names a fragment: spaces, an optional quote, then
// '#'. The same test decides what the rewrite keeps and what the check passes.
bool names_fragment(std::string_view text, size_t at) {
  size_t p = skip_css_spaces(text, at + 4);
  if (p < text.size() && (text[p] == '"' || text[p] == '\'')) ++p;
  return p < text.size() && text[p] == '#';
}

struct UrlToken {
  size_t end;     // where the scan goes on
  bool fragment;  // its target is "#..."
};

// The url( at `at`, read as CSS reads it. A quoted target is a string (up to
// its quote or a line end) that may be followed by spaces and the closing
// parenthesis; an unquoted one runs to the first ')' whatever it holds, or to
// the end of the text.
UrlToken read_url(std::string_view css, size_t at) {
  const bool fragment = names_fragment(css, at);
  size_t p = skip_css_spaces(css, at + 4);
  if (p < css.size() && (css[p] == '"' || css[p] == '\'')) {
    size_t end = css_string_end(css, p);
    const size_t q = skip_css_spaces(css, end);
    if (q < css.size() && css[q] == ')') end = q + 1;
    return {end, fragment};
  }
  const size_t close = css.find(')', p);
  if (close == std::string_view::npos) return {css.size(), false};
  return {close + 1, fragment};
}

// An @import rule at `at` runs to its semicolon (one outside strings, comments
// and url tokens) or to the end of the text.
size_t import_end(std::string_view css, size_t at) {
  size_t i = at + 7;
  while (i < css.size()) {
    if (css[i] == ';') return i + 1;
    if (css[i] == '"' || css[i] == '\'') i = css_string_end(css, i);
    else if (comment_at(css, i)) i = comment_end(css, i);
    else if (starts_with_ci(css, i, "url(")) i = read_url(css, i).end;
    else ++i;
  }
  return css.size();
}

// What the renderer may be given, checked on the text as written, whatever the
// rewrite before it did: every url( (any case) names a fragment (spaces, an
// optional quote, then '#'), and no @import appears anywhere, strings and
// non-CSS attributes included. Text that fails is left out whole, never
// repaired.
bool references_only_fragments(std::string_view text) {
  if (ifind(text, "@import", 0) != std::string_view::npos) return false;
  for (size_t at = ifind(text, "url(", 0); at != std::string_view::npos; at = ifind(text, "url(", at + 4)) {
    if (!names_fragment(text, at)) return false;
  }
  return true;
}

void append_escaped(std::string& out, std::string_view text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': attribute ? out += "&quot;" : out += c; break;
      case '\t': attribute ? out += "&#9;" : out += c; break;
      case '\n': attribute ? out += "&#10;" : out += c; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

void write_attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  append_escaped(out, value, true);
  out += '"';
}

// Every attribute value taken from the document is written only when its
// final text passes the checks: fragment references only, and no "data:" in
// any case, wherever it stands (the renderer takes data URLs from places no
// list of ours has to know). The one data URL the renderer is given is the
// image the sanitiser re-embedded itself, written by write_attribute.
bool writable(std::string_view value) {
  return references_only_fragments(value) && ifind(value, "data:", 0) == std::string_view::npos;
}

// librsvg loops over every octave for every pixel, so a huge count never
// finishes. Octaves beyond kMaxTurbulenceOctaves add less than single
// precision can hold to any pixel.
void cap_octaves(std::string& value) {
  const auto octaves = parse_svg_number(trim_css_spaces(value));
  if (octaves && *octaves > kMaxTurbulenceOctaves) value = std::to_string(kMaxTurbulenceOctaves);
}

// The text the attribute `name` of an `element` is written with, or nullopt
// when it is left out. Style and presentation attributes are CSS; every value
// is cleaned as CSS, whatever its attribute: a value without comments, url()
// or @import stays as it is, one with a backslash goes. Rewrites work on the
// cleaned text, the one the renderer reads, so that cleaning what was written
// changes nothing.
std::optional<std::string> attribute_text(std::string_view element, std::string_view name, std::string_view value) {
  if (!svg_attribute_allowed(name)) return std::nullopt;
  auto css = sanitize_css(value);
  if (!css) return std::nullopt;
  if (name == "numOctaves" && element == "feTurbulence") cap_octaves(*css);
  if (!writable(*css)) return std::nullopt;
  return css;
}

// The href a reference to a fragment is written with, or nullopt when the
// reference names anything else or is left out.
std::optional<std::string_view> fragment_href_text(std::string_view href) {
  if (!href_fragment(href)) return std::nullopt;
  href = trim_css_spaces(href);
  if (!writable(href)) return std::nullopt;
  return href;
}

// The language test of `systemLanguage` against the one language "en": a
// listed "en" or "en-..." passes.
bool language_passes(std::string_view list) {
  size_t from = 0;
  while (from <= list.size()) {
    size_t comma = list.find(',', from);
    if (comma == std::string_view::npos) comma = list.size();
    const std::string_view lang = trim_css_spaces(list.substr(from, comma - from));
    if (lang.size() >= 2 && ascii_lower(lang[0]) == 'e' && ascii_lower(lang[1]) == 'n' &&
        (lang.size() == 2 || lang[2] == '-')) {
      return true;
    }
    from = comma + 1;
  }
  return false;
}

// The conditional attributes of `node` pass: no extension is supported, and
// the language is "en".
bool conditions_pass(const XmlDocument& doc, uint32_t node) {
  if (doc.attribute(node, "", "requiredExtensions")) return false;
  const std::string* lang = doc.attribute(node, "", "systemLanguage");
  return lang == nullptr || language_passes(*lang);
}

// The name an element is written with: a `switch` is resolved here and
// written as `g`.
std::string_view written_name(const XmlDocument& doc, uint32_t node) {
  return is_svg_element(doc, node, "switch") ? std::string_view("g") : std::string_view(doc.nodes[node].name);
}

bool kept(const XmlDocument& doc, uint32_t node) {
  const XmlNode& n = doc.nodes[node];
  if (doc.namespace_of(n) != kSvgNamespace || !kept_name(n.name)) return false;
  if (n.name == "style") {
    const std::string* type = doc.attribute(node, "", "type");
    if (type && !trim_css_spaces(*type).empty() && ifind(trim_css_spaces(*type), "text/css", 0) != 0) return false;
  }
  return conditions_pass(doc, node);
}

// A `switch` draws its first direct SVG child whose conditions pass, even
// one that is itself not drawn (text, foreignObject).
uint32_t switch_choice(const XmlDocument& doc, uint32_t node) {
  for (uint32_t c = doc.nodes[node].first_child; c != kXmlNone; c = doc.nodes[c].next_sibling) {
    const XmlNode& n = doc.nodes[c];
    if (n.kind != XmlNodeKind::Element || doc.namespace_of(n) != kSvgNamespace) continue;
    if (n.name == "title" || n.name == "desc" || n.name == "metadata") continue;
    if (conditions_pass(doc, c)) return c;
  }
  return kXmlNone;
}

// Walks what the clean document holds, in document order: `open(node)` for
// each element written, before its content (an error from it ends the walk
// with that error); `text(node)` for each text node of a style sheet;
// `close(node, style)` after the element's content, `style` telling a style
// sheet. The root is always written; when its own conditions fail, it is
// written empty.
template <typename Open, typename Text, typename Close>
Result<void> walk_written(const XmlDocument& doc, Open&& open, Text&& text, Close&& close) {
  struct Frame {
    uint32_t node;
    uint32_t next_child;
    uint32_t chosen;  // the one child a `switch` keeps
    bool in_switch;
    bool style;  // a `style` element: its text is CSS
  };
  std::vector<Frame> stack;
  auto enter = [&](uint32_t node) -> Result<void> {
    if (auto r = open(node); !r) return r;
    const bool sw = is_svg_element(doc, node, "switch");
    stack.push_back(Frame{node, doc.nodes[node].first_child, sw ? switch_choice(doc, node) : kXmlNone, sw,
                          is_svg_element(doc, node, "style")});
    return {};
  };
  if (auto r = enter(0); !r) return r;
  // A root whose own conditions fail draws nothing.
  if (!conditions_pass(doc, 0)) stack.back().next_child = kXmlNone;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next_child == kXmlNone) {
      close(f.node, f.style);
      stack.pop_back();
      continue;
    }
    const uint32_t child = f.next_child;
    f.next_child = doc.nodes[child].next_sibling;
    const XmlNode& n = doc.nodes[child];
    if (n.kind == XmlNodeKind::Text) {
      if (f.style) text(child);
      continue;
    }
    if (f.style) continue;  // a style sheet holds text only
    if (f.in_switch && child != f.chosen) continue;
    if (!kept(doc, child)) continue;
    if (auto r = enter(child); !r) return r;
  }
  return {};
}

class Sanitizer {
 public:
  Sanitizer(const XmlDocument& doc, SvgSize size, const ResolvedLimits& limits, SvgBudget& budget, int depth)
      : doc_(doc), size_(size), limits_(limits), budget_(budget), depth_(depth) {}

  Result<std::string> run() {
    out_.reserve(estimated_size());
    auto written = walk_written(
        doc_, [&](uint32_t node) { return start_tag(node); },
        [&](uint32_t text) { style_text_ += doc_.nodes[text].name; },
        [&](uint32_t node, bool style) {
          if (style) {
            // The sheet is written whole or not at all.
            const auto css = sanitize_css(style_text_);
            if (css && references_only_fragments(*css)) append_escaped(out_, *css, false);
            style_text_.clear();
          }
          out_ += "</";
          out_ += element_name(node);
          out_ += '>';
        });
    if (!written) return std::move(written).error();
    return std::move(out_);
  }

 private:
  size_t estimated_size() const {
    size_t bytes = 256;
    for (const XmlAttribute& a : doc_.attributes) bytes += a.name.size() + a.value.size() + 4;
    return bytes + doc_.nodes.size() * 16;
  }

  std::string_view element_name(uint32_t node) const { return written_name(doc_, node); }

  Result<void> start_tag(uint32_t node) {
    const bool root = node == 0;
    out_ += '<';
    out_ += element_name(node);
    if (root) {
      out_ += " xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
      char number[32];
      std::snprintf(number, sizeof number, "%.9g", static_cast<double>(size_.width));
      write_attribute(out_, "width", number);
      std::snprintf(number, sizeof number, "%.9g", static_cast<double>(size_.height));
      write_attribute(out_, "height", number);
    }
    const XmlNode& n = doc_.nodes[node];
    for (uint32_t i = n.attr_begin; i < n.attr_end; ++i) {
      const XmlAttribute& a = doc_.attributes[i];
      if (a.ns != 0) continue;  // xlink:href is handled below; other namespaces are not the renderer's
      if (root && (a.name == "width" || a.name == "height")) continue;
      if (auto text = attribute_text(n.name, a.name, a.value)) write_attribute(out_, a.name, *text);
    }
    if (const std::string* href = svg_href(doc_, node)) {
      if (href_fragment(*href)) {
        if (auto text = fragment_href_text(*href)) write_attribute(out_, "xlink:href", *text);
      } else if (n.name == "image" || n.name == "feImage") {
        auto url = reembed_data_url(*href, limits_, budget_, depth_);
        if (!url) return std::move(url).error();
        if (*url) write_attribute(out_, "xlink:href", **url);
      }
    }
    out_ += '>';
    return {};
  }

  const XmlDocument& doc_;
  SvgSize size_;
  const ResolvedLimits& limits_;
  SvgBudget& budget_;
  int depth_;
  std::string out_;
  std::string style_text_;
};

// What the element count needs of the written document (svg_drawn_elements).

uint8_t element_role(std::string_view name) {
  using E = DrawnElement;
  constexpr std::string_view kMarkable[] = {"line", "path", "polygon", "polyline"};
  constexpr std::string_view kPainted[] = {"circle", "ellipse", "rect"};
  constexpr std::string_view kRendered[] = {"a", "g", "image", "svg", "switch", "symbol", "use"};
  for (std::string_view k : kMarkable) {
    if (k == name) return E::kRendered | E::kPainted | E::kMarkable;
  }
  for (std::string_view k : kPainted) {
    if (k == name) return E::kRendered | E::kPainted;
  }
  uint8_t role = 0;
  for (std::string_view k : kRendered) {
    if (k == name) role = E::kRendered;
  }
  if (name == "use") role |= E::kUse;
  if (name == "feImage") role |= E::kFeImage;
  return role;
}

// The element a property of `kind` draws.
std::string_view drawn_kind_element(DrawnReferenceKind kind) {
  switch (kind) {
    case DrawnReferenceKind::Fill:
    case DrawnReferenceKind::Stroke: return "pattern";
    case DrawnReferenceKind::MarkerStart:
    case DrawnReferenceKind::MarkerMid:
    case DrawnReferenceKind::MarkerEnd: return "marker";
    case DrawnReferenceKind::Mask: return "mask";
    case DrawnReferenceKind::ClipPath: return "clipPath";
    case DrawnReferenceKind::Filter: return "filter";
  }
  return {};
}

// Markers along a markable element as written.
MarkerCounts marker_counts(const XmlDocument& doc, uint32_t node, std::string_view element) {
  if (element == "line") return point_marker_counts(2, false);
  const std::string_view attribute = element == "path" ? "d" : "points";
  const std::string* value = doc.attribute(node, "", attribute);
  if (!value) return {};
  const auto text = attribute_text(element, attribute, *value);
  if (!text) return {};
  if (element == "path") return path_marker_counts(*text);
  // The renderer draws nothing for a list it refuses (an odd count, a
  // number it does not read); all the numbers here can only count more.
  uint64_t numbers = 0;
  for (size_t i = 0; i < text->size();) {
    if (skip_svg_number(*text, i)) ++numbers;
    else ++i;
  }
  return point_marker_counts(numbers / 2, element == "polygon");
}

// Gives each written pattern the pattern whose children it draws: itself when
// it has element children, else what the pattern its href names gives, along
// the chain; none for a chain that ends elsewhere or loops. Each pattern is
// visited once.
void resolve_pattern_contents(const XmlDocument& doc, std::vector<DrawnElement>& drawn) {
  enum : uint8_t { kUnresolved, kOnPath, kResolved };
  std::vector<uint8_t> state(drawn.size(), kUnresolved);
  auto is_pattern = [&](uint32_t n) { return n != kXmlNone && drawn[n].written && doc.nodes[n].name == "pattern"; };
  std::vector<uint32_t> path;
  for (uint32_t start = 0; start < drawn.size(); ++start) {
    if (!is_pattern(start) || state[start] == kResolved) continue;
    uint32_t content = kXmlNone;
    uint32_t n = start;
    while (is_pattern(n)) {
      if (state[n] == kResolved) {
        content = drawn[n].href_target;
        break;
      }
      if (state[n] == kOnPath) break;  // a loop: no children anywhere on it
      if (drawn[n].first_child != kXmlNone) {
        content = n;
        break;
      }
      state[n] = kOnPath;
      path.push_back(n);
      n = drawn[n].href_target;
    }
    if (is_pattern(n) && state[n] != kResolved && state[n] != kOnPath) {
      state[n] = kResolved;
      drawn[n].href_target = content;
    }
    for (uint32_t p : path) {
      state[p] = kResolved;
      drawn[p].href_target = content;
    }
    path.clear();
  }
}

}  // namespace

std::optional<std::string> sanitize_css(std::string_view css) {
  if (css.find('\\') != std::string_view::npos) return std::nullopt;
  // One pass in CSS's own reading order: a comment, string or url token is
  // taken whole where it starts, so none can hide another. What is removed
  // leaves a space, so that the text around it cannot join into a new token
  // ("@imp" + "@import;" + "ort").
  std::string out;
  out.reserve(css.size());
  size_t i = 0;
  while (i < css.size()) {
    const char c = css[i];
    if (comment_at(css, i)) {
      out += ' ';
      i = comment_end(css, i);
    } else if (c == '"' || c == '\'') {
      const size_t end = css_string_end(css, i);
      out.append(css.substr(i, end - i));
      i = end;
    } else if (c == '@' && starts_with_ci(css, i, "@import")) {
      out += ' ';
      i = import_end(css, i);
    } else if ((c == 'u' || c == 'U') && starts_with_ci(css, i, "url(")) {
      const UrlToken url = read_url(css, i);
      if (url.fragment) out.append(css.substr(i, url.end - i));
      else out += "none";
      i = url.end;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

Result<std::string> sanitize_svg(const XmlDocument& doc, SvgSize size, const ResolvedLimits& limits,
                                 SvgBudget& budget, int depth) {
  return Sanitizer(doc, size, limits, budget, depth).run();
}

DrawnDocument svg_drawn_elements(const XmlDocument& doc, uint64_t max) {
  DrawnDocument out;
  std::vector<DrawnElement>& drawn = out.elements;
  drawn.resize(doc.nodes.size());
  // Written ids, the first written element with each; the names each written
  // href and url() gives, resolved once every id is known. All are the texts
  // written, so that the renderer resolves them as they are resolved here.
  TextMap<uint32_t> ids;
  std::vector<std::pair<uint32_t, std::string>> hrefs;
  struct Named {
    uint32_t reference;  // in out.references
    StyledValue value;
  };
  std::vector<Named> named;
  struct Open {
    uint32_t node;
    uint32_t last_child;
  };
  std::vector<Open> open;
  std::string sheet;
  SvgStyle style;
  // Each element's values: as it is met when the document has no style
  // sheet, else once every sheet has been read.
  const uint64_t max_looks = svg_count_looks(max);
  StyledValues values;
  bool sheets = false;
  for (uint32_t node = 0; node < doc.nodes.size() && !sheets; ++node) sheets = is_svg_element(doc, node, "style");
  auto take_values = [&](uint32_t node) {
    // Only selectors read the name; without style sheets it need not be worked out.
    const std::string_view name = sheets ? written_name(doc, node) : std::string_view(doc.nodes[node].name);
    style.values(StyledElement{doc, node, name, attribute_text}, values, out.looks, max_looks);
    DrawnElement& e = drawn[node];
    e.first_reference = static_cast<uint32_t>(out.references.size());
    for (size_t k = 0; k < kDrawnReferenceKinds; ++k) {
      if (!values[k]) continue;
      const auto index = static_cast<uint32_t>(out.references.size());
      out.references.push_back(DrawnReference{static_cast<DrawnReferenceKind>(k), values[k]->inherits, 0});
      ++e.reference_count;
      if (!values[k]->names.empty() || values[k]->context_fill || values[k]->context_stroke) {
        named.push_back(Named{index, std::move(*values[k])});
      }
    }
  };
  (void)walk_written(
      doc,
      [&](uint32_t node) -> Result<void> {
        DrawnElement& e = drawn[node];
        e.written = true;
        if (!open.empty()) {
          Open& parent = open.back();
          if (parent.last_child == kXmlNone) drawn[parent.node].first_child = node;
          else drawn[parent.last_child].next_sibling = node;
          parent.last_child = node;
        }
        open.push_back(Open{node, kXmlNone});
        const std::string_view element = doc.nodes[node].name;
        e.role = element_role(element);
        if (const std::string* id = doc.attribute(node, "", "id")) {
          if (auto text = attribute_text(element, "id", *id)) ids.try_emplace(std::move(*text), node);
        }
        if (element == "use" || element == "feImage" || element == "pattern") {
          if (const std::string* href = svg_href(doc, node)) {
            if (auto text = fragment_href_text(*href)) hrefs.emplace_back(node, std::string(text->substr(1)));
          }
        }
        if (!sheets) take_values(node);
        return {};
      },
      [&](uint32_t text) { sheet += doc.nodes[text].name; },
      [&](uint32_t, bool is_sheet) {
        open.pop_back();
        if (!is_sheet) return;
        // The sheet as the sanitiser writes it: whole or not at all.
        const auto css = sanitize_css(sheet);
        sheet.clear();
        if (css && references_only_fragments(*css)) style.add_sheet(*css);
      });
  for (uint32_t node = 0; sheets && node < drawn.size() && out.looks <= max_looks; ++node) {
    if (drawn[node].written) take_values(node);
  }
  if (out.looks > max_looks) {
    out.unfinished = true;
    return out;
  }

  // A url() names an element of the kind its property draws, or nothing.
  std::vector<uint32_t> targets;
  bool markers = false;
  for (const Named& n : named) {
    DrawnReference& r = out.references[n.reference];
    targets.clear();
    for (const std::string& name : n.value.names) {
      const auto it = ids.find(name);
      if (it != ids.end() && doc.nodes[it->second].name == drawn_kind_element(r.kind)) targets.push_back(it->second);
    }
    if (n.value.context_fill) targets.push_back(kContextFill);
    if (n.value.context_stroke) targets.push_back(kContextStroke);
    if (targets.empty()) continue;
    r.targets = out.sets.add(targets);
    markers = markers || r.kind == DrawnReferenceKind::MarkerStart || r.kind == DrawnReferenceKind::MarkerMid ||
              r.kind == DrawnReferenceKind::MarkerEnd;
  }

  for (const auto& [node, name] : hrefs) {
    if (const auto it = ids.find(name); it != ids.end()) drawn[node].href_target = it->second;
  }
  resolve_pattern_contents(doc, drawn);
  // Markers matter only where one can be drawn; path data is most of a
  // large drawing's text, so it is read only then.
  if (markers) {
    for (uint32_t node = 0; node < drawn.size(); ++node) {
      if (drawn[node].written && (drawn[node].role & DrawnElement::kMarkable)) {
        drawn[node].markers = static_cast<uint32_t>(out.markers.size());
        out.markers.push_back(marker_counts(doc, node, doc.nodes[node].name));
      }
    }
  }
  return out;
}

}  // namespace iw
