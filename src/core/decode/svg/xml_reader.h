#pragma once
// A non-validating XML 1.0 reader with namespaces, for SVG input. It reads the
// internal DTD subset for its general entities (expanded with loop detection
// and a bound on the expanded size) and never loads anything external. Its
// fault texts are part of the reply and carry "line:column" positions.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/decode/svg/svg_caps.h"
#include "core/protocol/core_error.h"

namespace iw {

inline constexpr uint32_t kXmlNone = UINT32_MAX;

// A map keyed by text that is looked up by std::string_view without a copy.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <typename Value>
using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;
inline constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

enum class XmlNodeKind : uint8_t { Element, Text };

struct XmlNode {
  XmlNodeKind kind = XmlNodeKind::Element;
  uint16_t ns = 0;  // element namespace: index into XmlDocument::namespaces
  uint32_t parent = kXmlNone;
  uint32_t first_child = kXmlNone;
  uint32_t next_sibling = kXmlNone;
  uint32_t attr_begin = 0;  // attributes [attr_begin, attr_end) of an element
  uint32_t attr_end = 0;
  std::string name;  // an element's local name; a text node's text
};

struct XmlAttribute {
  uint16_t ns = 0;    // index into XmlDocument::namespaces; 0 is no namespace
  std::string name;   // local name
  std::string value;  // after reference expansion and whitespace normalisation
};

// The parsed tree. nodes[0] is the root element; namespace declarations are
// resolved and not listed as attributes. namespaces[0] is "" (no namespace).
struct XmlDocument {
  std::vector<std::string> namespaces;
  std::vector<XmlNode> nodes;
  std::vector<XmlAttribute> attributes;

  // The value of the element's attribute `name` in namespace `ns`, or null.
  const std::string* attribute(uint32_t element, std::string_view ns, std::string_view name) const;
  std::string_view namespace_of(const XmlNode& n) const { return namespaces[n.ns]; }
};

// What parses may still use of the two bounds on a document's size: the bytes
// that entity references expand to (kMaxEntityExpansionBytes) and the nodes of
// the tree (kMaxXmlNodes). A parse draws what it used, whether it succeeds or
// fails, so that several parses can share the bounds of one.
struct XmlBudget {
  uint64_t entity_bytes = kMaxEntityExpansionBytes;
  uint64_t nodes = kMaxXmlNodes;
  // Set when a parse failed because it needed more than was left; its fault
  // text is the same as for a document over the bound on its own.
  bool ran_out = false;
};

// Parses `text`, which must be valid UTF-8 (a leading byte-order mark is
// skipped), within the bounds of one document. A fault gives a DecodeFailed
// error whose message is the reader's own text, without any prefix.
Result<XmlDocument> parse_xml(std::string_view text);

// The same within what `budget` has left, drawing on it.
Result<XmlDocument> parse_xml(std::string_view text, XmlBudget& budget);

}  // namespace iw
