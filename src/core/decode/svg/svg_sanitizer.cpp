#include "core/decode/svg/svg_sanitizer.h"

#include <cstdio>
#include <vector>

#include "core/decode/svg/embedded_image.h"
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

// Replaces each url(...) whose target is not a fragment ("#id") by `none`.
// Without a closing parenthesis the rest of the text goes.
std::string rewrite_urls(std::string_view text) {
  std::string out;
  size_t from = 0;
  for (;;) {
    const size_t at = ifind(text, "url(", from);
    if (at == std::string_view::npos) break;
    out.append(text.substr(from, at - from));
    size_t p = at + 4;
    while (p < text.size() && is_space(text[p])) ++p;
    size_t target = p;
    size_t end;
    if (p < text.size() && (text[p] == '"' || text[p] == '\'')) {
      const size_t close = text.find(text[p], p + 1);
      target = p + 1;
      end = close == std::string_view::npos ? close : text.find(')', close + 1);
    } else {
      end = text.find(')', p);
    }
    if (end == std::string_view::npos) {
      out += "none";
      return out;
    }
    if (target < text.size() && text[target] == '#') out.append(text.substr(at, end + 1 - at));
    else out += "none";
    from = end + 1;
  }
  out.append(text.substr(from));
  return out;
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

void append_attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  append_escaped(out, value, true);
  out += '"';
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
  Sanitizer(const XmlDocument& doc, SvgSize size, const ResolvedLimits& limits, int depth)
      : doc_(doc), size_(size), limits_(limits), depth_(depth) {}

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
          if (auto css = sanitize_css(style_text_)) append_escaped(out_, *css, false);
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
      if (name.starts_with("on") || name == "href" || name == "systemLanguage" || name == "requiredExtensions" ||
          name == "requiredFeatures") {
        continue;
      }
      if (root && (name == "width" || name == "height")) continue;
      if (name == "style") {
        if (auto css = sanitize_css(a.value)) append_attribute(out_, name, *css);
        continue;
      }
      // Presentation attributes are CSS values; an escape could hide a url().
      if (a.value.find('\\') != std::string::npos) continue;
      if (name == "numOctaves" && n.name == "feTurbulence") {
        // librsvg loops over every octave for every pixel, so a huge count
        // never finishes. Octaves beyond kMaxTurbulenceOctaves add less than
        // single precision can hold to any pixel.
        const auto octaves = parse_svg_number(trim(a.value));
        if (octaves && *octaves > kMaxTurbulenceOctaves) {
          append_attribute(out_, name, std::to_string(kMaxTurbulenceOctaves));
          continue;
        }
      }
      append_attribute(out_, name, rewrite_urls(a.value));
    }
    if (const std::string* href = svg_href(doc_, node)) {
      if (href_fragment(*href)) {
        append_attribute(out_, "xlink:href", trim(*href));
      } else if (n.name == "image" || n.name == "feImage") {
        auto url = reembed_data_url(*href, limits_, depth_);
        if (!url) return std::move(url).error();
        if (*url) append_attribute(out_, "xlink:href", **url);
      }
    }
    out_ += '>';
    return {};
  }

  const XmlDocument& doc_;
  SvgSize size_;
  const ResolvedLimits& limits_;
  int depth_;
  std::string out_;
  std::string style_text_;
};

}  // namespace

std::optional<std::string> sanitize_css(std::string_view css) {
  if (css.find('\\') != std::string_view::npos) return std::nullopt;
  // Comments first, so that they can hide nothing from the scans below.
  std::string plain;
  for (size_t i = 0; i < css.size();) {
    if (css.substr(i, 2) == "/*") {
      const size_t end = css.find("*/", i + 2);
      plain += ' ';
      i = end == std::string_view::npos ? css.size() : end + 2;
    } else {
      plain += css[i++];
    }
  }
  // @import rules go whole, up to their semicolon.
  std::string kept;
  size_t from = 0;
  for (;;) {
    const size_t at = ifind(plain, "@import", from);
    if (at == std::string_view::npos) break;
    kept.append(plain, from, at - from);
    const size_t semi = plain.find(';', at);
    from = semi == std::string::npos ? plain.size() : semi + 1;
  }
  kept.append(plain, from);
  return rewrite_urls(kept);
}

Result<std::string> sanitize_svg(const XmlDocument& doc, SvgSize size, const ResolvedLimits& limits, int depth) {
  return Sanitizer(doc, size, limits, depth).run();
}

}  // namespace iw
