#include "core/decode/svg/svg_sanitizer.h"

#include <cstdio>
#include <vector>

#include "core/decode/svg/embedded_image.h"
#include "core/decode/svg/svg_attributes.h"
#include "core/decode/svg/svg_caps.h"

namespace iw {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Finds `needle` (lower case) in `text` ignoring ASCII case.
size_t ifind(std::string_view text, std::string_view needle, size_t from) {
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && lower(text[i + k]) == needle[k]) ++k;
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

bool is_line_end(char c) { return c == '\n' || c == '\r' || c == '\f'; }

bool starts_with_ci(std::string_view text, size_t at, std::string_view needle) {
  return at + needle.size() <= text.size() && ifind(text.substr(at, needle.size()), needle, 0) == 0;
}

// Where the string opening with the quote at `at` ends: just past its closing
// quote, or at the line end that cuts it short (a bad string: CSS reads on
// after it, the line end included), or at the end of the text.
size_t string_end(std::string_view css, size_t at) {
  const char quote = css[at];
  for (size_t i = at + 1; i < css.size(); ++i) {
    if (css[i] == quote) return i + 1;
    if (is_line_end(css[i])) return i;
  }
  return css.size();
}

bool comment_at(std::string_view css, size_t at) { return css.substr(at, 2) == "/*"; }

size_t comment_end(std::string_view css, size_t at) {
  const size_t end = css.find("*/", at + 2);
  return end == std::string_view::npos ? css.size() : end + 2;
}

// Whether the url( at `at` names a fragment: spaces, an optional quote, then
// '#'. The same test decides what the rewrite keeps and what the check passes.
bool names_fragment(std::string_view text, size_t at) {
  size_t p = at + 4;
  while (p < text.size() && is_space(text[p])) ++p;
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
  size_t p = at + 4;
  while (p < css.size() && is_space(css[p])) ++p;
  if (p < css.size() && (css[p] == '"' || css[p] == '\'')) {
    size_t end = string_end(css, p);
    size_t q = end;
    while (q < css.size() && is_space(css[q])) ++q;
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
    if (css[i] == '"' || css[i] == '\'') i = string_end(css, i);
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

// Every attribute taken from the document is written here, and only when its
// final text passes the checks: fragment references only, and no "data:" in
// any case, wherever it stands (the renderer takes data URLs from places no
// list of ours has to know). The one data URL the renderer is given is the
// image the sanitiser re-embedded itself, written by write_attribute.
void append_attribute(std::string& out, std::string_view name, std::string_view value) {
  if (!references_only_fragments(value) || ifind(value, "data:", 0) != std::string_view::npos) return;
  write_attribute(out, name, value);
}

// librsvg loops over every octave for every pixel, so a huge count never
// finishes. Octaves beyond kMaxTurbulenceOctaves add less than single
// precision can hold to any pixel.
void cap_octaves(std::string& value) {
  const auto octaves = parse_svg_number(trim(value));
  if (octaves && *octaves > kMaxTurbulenceOctaves) value = std::to_string(kMaxTurbulenceOctaves);
}

// The language test of `systemLanguage` against the one language "en": a
// listed "en" or "en-..." passes.
bool language_passes(std::string_view list) {
  size_t from = 0;
  while (from <= list.size()) {
    size_t comma = list.find(',', from);
    if (comma == std::string_view::npos) comma = list.size();
    const std::string_view lang = trim(list.substr(from, comma - from));
    if (lang.size() >= 2 && lower(lang[0]) == 'e' && lower(lang[1]) == 'n' && (lang.size() == 2 || lang[2] == '-')) {
      return true;
    }
    from = comma + 1;
  }
  return false;
}

class Sanitizer {
 public:
  Sanitizer(const XmlDocument& doc, SvgSize size, const ResolvedLimits& limits, SvgBudget& budget, int depth)
      : doc_(doc), size_(size), limits_(limits), budget_(budget), depth_(depth) {}

  Result<std::string> run() {
    out_.reserve(estimated_size());
    struct Frame {
      uint32_t node;
      uint32_t next_child;
      uint32_t chosen;  // the one child a `switch` keeps
      bool style;       // a `style` element: its text is CSS
    };
    std::vector<Frame> stack;
    auto open = [&](uint32_t node) -> Result<void> {
      auto r = start_tag(node);
      if (!r) return r;
      const bool sw = is_svg_element(doc_, node, "switch");
      stack.push_back(Frame{node, doc_.nodes[node].first_child, sw ? switch_choice(node) : kXmlNone,
                            is_svg_element(doc_, node, "style")});
      return {};
    };
    if (auto r = open(0); !r) return std::move(r).error();
    // A root whose own conditions fail draws nothing.
    if (!conditions_pass(0)) stack.back().next_child = kXmlNone;
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.next_child == kXmlNone) {
        if (f.style) {
          // The sheet is written whole or not at all.
          const auto css = sanitize_css(style_text_);
          if (css && references_only_fragments(*css)) append_escaped(out_, *css, false);
          style_text_.clear();
        }
        out_ += "</";
        out_ += element_name(f.node);
        out_ += '>';
        stack.pop_back();
        continue;
      }
      const uint32_t child = f.next_child;
      f.next_child = doc_.nodes[child].next_sibling;
      const XmlNode& n = doc_.nodes[child];
      if (n.kind == XmlNodeKind::Text) {
        if (f.style) style_text_ += n.name;
        continue;
      }
      if (f.style) continue;  // a style sheet holds text only
      const bool in_switch = is_svg_element(doc_, f.node, "switch");
      if (in_switch ? child != f.chosen : !kept(child)) continue;
      if (in_switch && !kept(child)) continue;
      if (auto r = open(child); !r) return std::move(r).error();
    }
    return std::move(out_);
  }

 private:
  size_t estimated_size() const {
    size_t bytes = 256;
    for (const XmlAttribute& a : doc_.attributes) bytes += a.name.size() + a.value.size() + 4;
    return bytes + doc_.nodes.size() * 16;
  }

  std::string_view element_name(uint32_t node) const {
    return is_svg_element(doc_, node, "switch") ? std::string_view("g") : std::string_view(doc_.nodes[node].name);
  }

  bool conditions_pass(uint32_t node) const {
    if (doc_.attribute(node, "", "requiredExtensions")) return false;  // no extension is supported
    const std::string* lang = doc_.attribute(node, "", "systemLanguage");
    return lang == nullptr || language_passes(*lang);
  }

  bool kept(uint32_t node) const {
    const XmlNode& n = doc_.nodes[node];
    if (doc_.namespace_of(n) != kSvgNamespace || !kept_name(n.name)) return false;
    if (n.name == "style") {
      const std::string* type = doc_.attribute(node, "", "type");
      if (type && !trim(*type).empty() && ifind(trim(*type), "text/css", 0) != 0) return false;
    }
    return conditions_pass(node);
  }

  // A `switch` draws its first direct SVG child whose conditions pass, even
  // one that is itself not drawn (text, foreignObject).
  uint32_t switch_choice(uint32_t node) const {
    for (uint32_t c = doc_.nodes[node].first_child; c != kXmlNone; c = doc_.nodes[c].next_sibling) {
      const XmlNode& n = doc_.nodes[c];
      if (n.kind != XmlNodeKind::Element || doc_.namespace_of(n) != kSvgNamespace) continue;
      if (n.name == "title" || n.name == "desc" || n.name == "metadata") continue;
      if (conditions_pass(c)) return c;
    }
    return kXmlNone;
  }

  Result<void> start_tag(uint32_t node) {
    const bool root = node == 0;
    out_ += '<';
    out_ += element_name(node);
    if (root) {
      out_ += " xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
      char number[32];
      std::snprintf(number, sizeof number, "%.9g", static_cast<double>(size_.width));
      append_attribute(out_, "width", number);
      std::snprintf(number, sizeof number, "%.9g", static_cast<double>(size_.height));
      append_attribute(out_, "height", number);
    }
    const XmlNode& n = doc_.nodes[node];
    for (uint32_t i = n.attr_begin; i < n.attr_end; ++i) {
      const XmlAttribute& a = doc_.attributes[i];
      if (a.ns != 0) continue;  // xlink:href is handled below; other namespaces are not the renderer's
      const std::string_view name = a.name;
      if (!svg_attribute_allowed(name)) continue;
      if (root && (name == "width" || name == "height")) continue;
      // Style and presentation attributes are CSS. Every value is cleaned as
      // CSS, whatever its attribute: a value without comments, url() or
      // @import stays as it is, one with a backslash goes.
      auto css = sanitize_css(a.value);
      if (!css) continue;
      // Rewrites work on the cleaned text, the one the renderer reads, so that
      // cleaning what was written changes nothing.
      if (name == "numOctaves" && n.name == "feTurbulence") cap_octaves(*css);
      append_attribute(out_, name, *css);
    }
    if (const std::string* href = svg_href(doc_, node)) {
      if (href_fragment(*href)) {
        append_attribute(out_, "xlink:href", trim(*href));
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
      const size_t end = string_end(css, i);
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

}  // namespace iw
