// The XML reader and the SVG sanitiser. Invariants: the reader's tree is
// consistent (links, ranges, namespaces) or its error is a well-formed
// DecodeFailed; the sanitised document is well-formed XML that holds nothing
// the renderer must not see (elements outside the SVG namespace, scripts,
// text, attributes off the renderer's list, namespace declarations other than
// the root's own, references other than fragments and re-embedded data URLs,
// "data:" in any other attribute value, url() values other than fragments,
// @import), at every nesting depth, and sanitising it again gives it back
// unchanged, with the same element count (so a second pass never refuses it).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/decode/svg/data_url.h"
#include "core/decode/svg/svg_attributes.h"
#include "core/decode/svg/svg_caps.h"
#include "core/decode/svg/svg_sanitizer.h"
#include "core/decode/svg/svg_tree.h"
#include "core/decode/svg/xml_reader.h"
#include "core/protocol/utf8.h"
#include "fuzz_support.h"

namespace {

using namespace iw;
using iwfuzz::check_input_error;

constexpr size_t kMaxInput = 64 * 1024;
constexpr uint64_t kMemoryLimit = 32u << 20;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool icontains(std::string_view text, std::string_view needle) {
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && lower(text[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

// Every url( (any case) names a fragment: spaces, an optional quote, then '#'.
bool urls_are_fragments(std::string_view text) {
  for (size_t i = 0; i + 4 <= text.size(); ++i) {
    if (!(lower(text[i]) == 'u' && lower(text[i + 1]) == 'r' && lower(text[i + 2]) == 'l' && text[i + 3] == '(')) {
      continue;
    }
    size_t p = i + 4;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t' || text[p] == '\n' || text[p] == '\r' ||
                               text[p] == '\f')) {
      ++p;
    }
    if (p < text.size() && (text[p] == '"' || text[p] == '\'')) ++p;
    if (p >= text.size() || text[p] != '#') return false;
  }
  return true;
}

void check_tree_links(const XmlDocument& doc) {
  FUZZ_CHECK(!doc.nodes.empty() && doc.nodes[0].kind == XmlNodeKind::Element);
  FUZZ_CHECK(!doc.namespaces.empty() && doc.namespaces[0].empty());
  for (uint32_t i = 0; i < doc.nodes.size(); ++i) {
    const XmlNode& n = doc.nodes[i];
    FUZZ_CHECK(n.ns < doc.namespaces.size());
    FUZZ_CHECK(n.attr_begin <= n.attr_end && n.attr_end <= doc.attributes.size());
    FUZZ_CHECK(i == 0 ? n.parent == kXmlNone : n.parent < i);
    for (uint32_t c = n.first_child; c != kXmlNone; c = doc.nodes[c].next_sibling) {
      FUZZ_CHECK(c > i && c < doc.nodes.size() && doc.nodes[c].parent == i);
    }
    if (n.kind == XmlNodeKind::Text) FUZZ_CHECK(n.first_child == kXmlNone && n.attr_begin == n.attr_end);
  }
  for (const XmlAttribute& a : doc.attributes) FUZZ_CHECK(a.ns < doc.namespaces.size());
}

void check_clean(std::string_view text, int depth);

// A reference the renderer may follow: a fragment (that holds no "data:"), or
// on image and feImage a data URL we made: PNG pixels, or an SVG document that
// is clean itself.
void check_href(const XmlNode& element, std::string_view href, int depth) {
  if (href.starts_with("#")) {
    FUZZ_CHECK(!icontains(href, "data:"));
    return;
  }
  FUZZ_CHECK(element.name == "image" || element.name == "feImage");
  if (href.starts_with("data:image/png;base64,")) return;
  FUZZ_CHECK(href.starts_with("data:image/svg+xml;base64,"));
  auto url = parse_data_url(href);
  FUZZ_CHECK(url.has_value());
  check_clean({reinterpret_cast<const char*>(url->bytes.data()), url->bytes.size()}, depth + 1);
}

// The reader resolves namespace declarations and lists none of them, so they
// are read from the text of each start tag: the only ones are the root's two.
// The sanitiser writes tags as `<name a="v" ...>`: no comment, CDATA or
// processing instruction, and every '<' of text and '"' of a value escaped.
void check_declarations(std::string_view text) {
  constexpr auto npos = std::string_view::npos;
  bool root = true;
  for (size_t i = text.find('<'); i != npos; i = text.find('<', i)) {
    ++i;
    if (i < text.size() && text[i] == '/') continue;
    while (i < text.size() && text[i] != ' ' && text[i] != '>' && text[i] != '/') ++i;
    int declarations = 0;
    for (;;) {
      while (i < text.size() && text[i] == ' ') ++i;
      FUZZ_CHECK(i < text.size());
      if (text[i] == '>' || text[i] == '/') break;
      const size_t eq = text.find('=', i);
      FUZZ_CHECK(eq != npos && eq + 1 < text.size() && text[eq + 1] == '"');
      const size_t close = text.find('"', eq + 2);
      FUZZ_CHECK(close != npos);
      const std::string_view name = text.substr(i, eq - i);
      const std::string_view value = text.substr(eq + 2, close - eq - 2);
      if (name == "xmlns" || name.starts_with("xmlns:")) {
        FUZZ_CHECK(root);
        FUZZ_CHECK((name == "xmlns" && value == kSvgNamespace) ||
                   (name == "xmlns:xlink" && value == kXlinkNamespace));
        ++declarations;
      }
      i = close + 1;
    }
    FUZZ_CHECK(declarations == (root ? 2 : 0));
    root = false;
  }
}

void check_clean(std::string_view text, int depth) {
  FUZZ_CHECK(depth <= kMaxNestedSvgDepth);
  FUZZ_CHECK(text.find("<!") == std::string_view::npos && text.find("<?") == std::string_view::npos);
  auto doc = parse_xml(text);
  FUZZ_CHECK(doc.ok());
  check_tree_links(*doc);
  check_declarations(text);
  static constexpr std::string_view kNever[] = {"script", "foreignObject", "text", "tspan", "textPath",
                                                "font",   "font-face",     "set",  "iframe", "handler"};
  for (uint32_t i = 0; i < doc->nodes.size(); ++i) {
    const XmlNode& n = doc->nodes[i];
    if (n.kind == XmlNodeKind::Text) {
      // Only style sheets keep text, and no @import or foreign url() in it.
      FUZZ_CHECK(is_svg_element(*doc, n.parent, "style"));
      FUZZ_CHECK(!icontains(n.name, "@import") && urls_are_fragments(n.name));
      continue;
    }
    FUZZ_CHECK(doc->namespace_of(n) == kSvgNamespace);
    for (std::string_view never : kNever) FUZZ_CHECK(n.name != never);
    FUZZ_CHECK(!n.name.starts_with("animate"));
    for (uint32_t k = n.attr_begin; k < n.attr_end; ++k) {
      const XmlAttribute& a = doc->attributes[k];
      const std::string_view ns = doc->namespaces[a.ns];
      FUZZ_CHECK(ns.empty() || (ns == kXlinkNamespace && a.name == "href"));
      FUZZ_CHECK(a.name != "href" || !ns.empty());
      // Event attributes (XML names are case-sensitive: "oNclick" is none).
      FUZZ_CHECK(!a.name.starts_with("on"));
      if (a.name == "href") {
        check_href(n, a.value, depth);
        continue;
      }
      FUZZ_CHECK(svg_attribute_allowed(a.name));
      FUZZ_CHECK(urls_are_fragments(a.value) && !icontains(a.value, "@import") && !icontains(a.value, "data:"));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  iwfuzz::install_allocation_guard();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  iwfuzz::OutputWatch watch;
  // SVG input reaches the reader only as valid UTF-8.
  if (!is_valid_utf8({data, size})) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const ResolvedLimits limits = [] {
    ResolvedLimits l = iwfuzz::small_limits(kMemoryLimit);
    l.allowedInputFormats.push_back(InputFormat::Svg);
    return l;
  }();
  iwfuzz::ArmedLimit armed(kMemoryLimit);

  auto doc = parse_xml(text);
  if (!doc) {
    check_input_error(doc.error());
    FUZZ_CHECK(doc.error().kind == ErrorKind::DecodeFailed);
    return 0;
  }
  check_tree_links(*doc);
  // What parse_svg refuses never reaches the sanitiser.
  if (!is_svg_element(*doc, 0, "svg")) return 0;
  const uint64_t elements = svg_element_count(*doc, svg_drawn_elements(*doc, kMaxSvgElements), kMaxSvgElements);
  if (elements > kMaxSvgElements) return 0;
  const auto svg_size = svg_intrinsic_size(*doc);
  if (!svg_size) return 0;

  // A fresh budget per input, as each request has.
  SvgBudget budget(limits.limitInputPixels);
  auto clean = sanitize_svg(*doc, *svg_size, limits, budget, 0);
  if (!clean) {
    // An embedded image over a limit of the request, or embedded documents
    // that together need more than one document may use.
    check_input_error(clean.error());
    FUZZ_CHECK(clean.error().kind == ErrorKind::LimitExceeded || clean.error().kind == ErrorKind::DecodeFailed);
    return 0;
  }
  check_clean(*clean, 0);
  // The clean document is what the renderer is given: its element count is
  // the one the original was held to, so that a document cannot pass the cap
  // through ids on elements that are left out.
  auto reread = parse_xml(*clean);
  FUZZ_CHECK(svg_element_count(*reread, svg_drawn_elements(*reread, kMaxSvgElements), kMaxSvgElements) == elements);
  SvgBudget again_budget(limits.limitInputPixels);
  auto again = sanitize_svg(*reread, *svg_size, limits, again_budget, 0);
  FUZZ_CHECK(again.ok() && *again == *clean);
  return 0;
}
