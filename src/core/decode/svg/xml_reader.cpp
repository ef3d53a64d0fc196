#include "core/decode/svg/xml_reader.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "core/decode/svg/svg_caps.h"
#include "core/protocol/utf8.h"

namespace iw {

const std::string* XmlDocument::attribute(uint32_t element, std::string_view ns,
                                          std::string_view name) const {
  const XmlNode& n = nodes[element];
  for (uint32_t i = n.attr_begin; i < n.attr_end; ++i) {
    const XmlAttribute& a = attributes[i];
    if (a.name == name && namespaces[a.ns] == ns) return &a.value;
  }
  return nullptr;
}

namespace {

struct Utf8Char {
  uint32_t cp;
  uint32_t len;
};

// Decodes the character at `i` of text that is known to be valid UTF-8.
Utf8Char decode_utf8(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  auto cont = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b0 < 0xE0) return {((b0 & 0x1Fu) << 6) | cont(1), 2};
  if (b0 < 0xF0) return {((b0 & 0x0Fu) << 12) | (cont(1) << 6) | cont(2), 3};
  return {((b0 & 0x07u) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3), 4};
}

bool is_xml_char(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool is_name_start(uint32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
  }
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool is_name_char(uint32_t c) {
  if (c < 0x80) {
    return is_name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9');
  }
  return is_name_start(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A character as the fault texts show it when it cannot be printed as itself.
std::string debug_char(uint32_t cp) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "'\\u{%x}'", static_cast<unsigned>(cp));
  return buf;
}

// The predefined entities of XML; no declaration can change them.
int predefined_entity(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "apos") return '\'';
  if (name == "quot") return '"';
  return -1;
}

struct Entity {
  enum Kind : uint8_t { Internal, External, Unparsed } kind;
  std::string text;    // replacement text of an internal entity
  bool plain = false;  // no markup and no reference: copied, not parsed
};

constexpr size_t kMainStream = SIZE_MAX;
constexpr uint16_t kXmlIndex = 1;  // the xml prefix's namespace, always interned

// A run of text being parsed: the document itself or an entity's replacement
// text. Faults inside replacement text are reported at the document position
// of the outermost reference (`anchor`).
struct Stream {
  std::string_view text;
  size_t pos = 0;
  size_t anchor = kMainStream;

  bool at_end() const { return pos >= text.size(); }
  char peek() const { return text[pos]; }
  bool starts_with(std::string_view lit) const { return text.substr(pos).starts_with(lit); }
  size_t skip_spaces() {
    const size_t start = pos;
    while (pos < text.size() && is_space(text[pos])) ++pos;
    return pos - start;
  }
};

struct RawAttribute {
  std::string_view qname;
  size_t offset;  // of the name, in its stream
  uint32_t value;  // index into Reader::values_
  uint32_t hash = 0;  // local_hash of the name, set on wide elements
};

// A namespace declaration in scope. Bindings of one prefix form a chain from
// the innermost one (PrefixTable::innermost) outwards, so that lookups and the
// end of a scope cost the same however many bindings are open.
struct Binding {
  uint16_t ns;
  uint32_t prefix;    // id in the PrefixTable
  uint32_t shadowed;  // the binding of the same prefix this one hides, or kXmlNone
};

// Every prefix bound so far in the document, by a small id, with its
// innermost binding in scope (kXmlNone when none is). A prefix keeps its id
// for the whole parse (its text outlives the reader), so nothing is ever
// removed: finding a prefix is one short probe sequence in a flat table at
// most half full, and a binding that ends goes back to the one it hid through
// its id, without a lookup.
class PrefixTable {
 public:
  // The id of `prefix`, or kXmlNone when it was never bound.
  uint32_t find(std::string_view prefix) const {
    if (slots_.empty()) return kXmlNone;
    return slots_[probe(prefix, hash_of(prefix))].id;
  }

  // The id of `prefix`, a new one when it was never bound.
  uint32_t add(std::string_view prefix) {
    if (2 * (prefixes_.size() + 1) > slots_.size()) grow(prefixes_.size() + 1);
    const uint32_t hash = hash_of(prefix);
    Slot& slot = slots_[probe(prefix, hash)];
    if (slot.id == kXmlNone) {
      slot = Slot{hash, static_cast<uint32_t>(prefixes_.size())};
      prefixes_.push_back(prefix);
      innermost_.push_back(kXmlNone);
    }
    return slot.id;
  }

  uint32_t& innermost(uint32_t id) { return innermost_[id]; }

  // Makes room for `more` prefixes at once, so that the table grows (and its
  // prefixes move) once.
  void reserve(size_t more) {
    if (2 * (prefixes_.size() + more) > slots_.size()) grow(prefixes_.size() + more);
  }

  // Starts loading the slot where a prefix of hash_of() `hash` is looked up first.
  void prefetch(uint32_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }

 private:
  struct Slot {
    uint32_t hash;
    uint32_t id;  // kXmlNone: free
  };

  static uint32_t hash_of(std::string_view prefix) {
    return static_cast<uint32_t>(std::hash<std::string_view>{}(prefix));
  }

  // The slot of `prefix`, or the free slot where it would go.
  size_t probe(std::string_view prefix, uint32_t hash) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.id == kXmlNone || (s.hash == hash && prefixes_[s.id] == prefix)) return i;
    }
  }

  // At least twice the slots of `prefixes`, and of the table so far.
  void grow(size_t prefixes) {
    slots_.assign(std::max({size_t{16}, slots_.size() * 2, std::bit_ceil(2 * prefixes)}), Slot{0, kXmlNone});
    for (uint32_t id = 0; id < prefixes_.size(); ++id) {
      const uint32_t hash = hash_of(prefixes_[id]);
      slots_[probe(prefixes_[id], hash)] = Slot{hash, id};
    }
  }

  std::vector<Slot> slots_;  // a power of two in size
  std::vector<std::string_view> prefixes_;  // by id
  std::vector<uint32_t> innermost_;         // by id
};

struct OpenElement {
  uint32_t node;
  uint32_t last_child;
  std::string_view qname;
  size_t bindings_before;
};

class Reader {
 public:
  Reader(std::string_view text, XmlBudget& budget) : doc_(text), budget_(budget) {
    result_.namespaces.emplace_back();
    ns_index_.emplace("", 0);
    result_.namespaces.emplace_back(kXmlNamespace);
    ns_index_.emplace(std::string(kXmlNamespace), kXmlIndex);
  }

  Result<XmlDocument> run() {
    const bool ok = document();
    // What was used is spent, whether the document was good or not.
    budget_.entity_bytes -= std::min(expanded_bytes_, budget_.entity_bytes);
    budget_.nodes -= std::min<uint64_t>(result_.nodes.size(), budget_.nodes);
    if (!ok) return make_error(ErrorKind::DecodeFailed, std::move(error_));
    return std::move(result_);
  }

 private:
  // --- faults --------------------------------------------------------------

  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  std::string position(const Stream& s, size_t offset) const {
    const size_t at = s.anchor == kMainStream ? offset : s.anchor;
    size_t line = 1, column = 1;
    for (size_t i = 0; i < at && i < doc_.size(); ++i) {
      const auto b = static_cast<unsigned char>(doc_[i]);
      if (b == '\n') {
        ++line;
        column = 1;
      } else if ((b & 0xC0) != 0x80) {
        ++column;
      }
    }
    return std::to_string(line) + ":" + std::to_string(column);
  }
  std::string here(const Stream& s) const { return position(s, s.pos); }

  bool end_of_stream() { return fail("unexpected end of stream"); }

  bool non_xml_char(const Stream& s, size_t offset, uint32_t cp) {
    return fail("a non-XML character " + debug_char(cp) + " found at " + position(s, offset));
  }

  // The character at the current position was not what the grammar wants.
  // `what` is shown in quotes when `quoted` (a literal character) and bare
  // otherwise (a description such as "a whitespace").
  bool unexpected(const Stream& s, std::string_view what, bool quoted) {
    if (s.at_end()) return end_of_stream();
    const Utf8Char c = decode_utf8(s.text, s.pos);
    if (!is_xml_char(c.cp)) return non_xml_char(s, s.pos, c.cp);
    const std::string found(s.text.substr(s.pos, c.len));
    if (quoted) return fail("expected '" + std::string(what) + "' not '" + found + "' at " + here(s));
    return fail("expected " + std::string(what) + " not '" + found + "' at " + here(s));
  }

  bool bad_name(const Stream& s) {
    if (s.at_end()) return end_of_stream();
    const Utf8Char c = decode_utf8(s.text, s.pos);
    if (!is_xml_char(c.cp)) return non_xml_char(s, s.pos, c.cp);
    return fail("invalid name token at " + here(s));
  }

  bool unknown_token(const Stream& s, size_t offset) {
    if (offset < s.text.size()) {
      const Utf8Char c = decode_utf8(s.text, offset);
      if (!is_xml_char(c.cp)) return non_xml_char(s, offset, c.cp);
    }
    return fail("unknown token at " + position(s, offset));
  }

  // --- small grammar pieces ------------------------------------------------

  bool expect_char(Stream& s, char c) {
    if (s.at_end() || s.peek() != c) return unexpected(s, std::string_view(&c, 1), true);
    ++s.pos;
    return true;
  }

  bool expect_literal(Stream& s, std::string_view lit) {
    if (!s.starts_with(lit)) {
      if (s.text.size() - s.pos < lit.size() && lit.starts_with(s.text.substr(s.pos))) return end_of_stream();
      return fail("expected '" + std::string(lit) + "' at " + here(s));
    }
    s.pos += lit.size();
    return true;
  }

  bool expect_space(Stream& s) {
    if (s.skip_spaces() == 0) return unexpected(s, "a whitespace", false);
    return true;
  }

  // Reads a Name; false (no fault set) when none starts here.
  static bool read_name(Stream& s, std::string_view& out) {
    const size_t start = s.pos;
    if (s.at_end()) return false;
    Utf8Char c = decode_utf8(s.text, s.pos);
    if (!is_name_start(c.cp)) return false;
    s.pos += c.len;
    while (!s.at_end()) {
      c = decode_utf8(s.text, s.pos);
      if (!is_name_char(c.cp)) break;
      s.pos += c.len;
    }
    out = s.text.substr(start, s.pos - start);
    return true;
  }

  // Splits a qualified name; false when it has more than one colon or an empty part.
  static bool split_qname(std::string_view qname, std::string_view& prefix, std::string_view& local) {
    const size_t colon = qname.find(':');
    if (colon == std::string_view::npos) {
      prefix = {};
      local = qname;
      return true;
    }
    prefix = qname.substr(0, colon);
    local = qname.substr(colon + 1);
    // The local part is a name of its own: "x:1a" and "x:-a" are not names
    // another reader (or a writer dropping the prefix) would accept.
    return !prefix.empty() && !local.empty() && local.find(':') == std::string_view::npos &&
           is_name_start(decode_utf8(local, 0).cp);
  }

  // Checks the characters of [from, to) and appends them to `out` with line
  // ends normalised ("\r\n" and "\r" become "\n"). With `attribute`, white
  // space characters become spaces, as attribute values are normalised.
  bool append_chars(const Stream& s, size_t from, size_t to, std::string& out, bool attribute) {
    const std::string_view t = s.text;
    size_t run = from;
    size_t i = from;
    while (i < to) {
      const auto b = static_cast<unsigned char>(t[i]);
      if (b >= 0x20 && b < 0x80) {
        ++i;
        continue;
      }
      if (b >= 0x80) {
        const Utf8Char c = decode_utf8(t, i);
        if (!is_xml_char(c.cp)) return non_xml_char(s, i, c.cp);
        i += c.len;
        continue;
      }
      if (b != '\t' && b != '\n' && b != '\r') return non_xml_char(s, i, b);
      if (b == '\r' || attribute) {
        out.append(t.substr(run, i - run));
        out += attribute ? ' ' : '\n';
        if (b == '\r' && i + 1 < to && t[i + 1] == '\n') ++i;
        run = i + 1;
      }
      ++i;
    }
    out.append(t.substr(run, to - run));
    return true;
  }

  // Reads a reference at '&'. A character reference gives its code point in
  // `cp` and an empty `name`; an entity reference gives its name.
  bool read_reference(Stream& s, uint32_t& cp, std::string_view& name) {
    const size_t amp = s.pos;
    ++s.pos;
    name = {};
    auto malformed = [&] { return fail("malformed entity reference at " + position(s, amp)); };
    if (!s.at_end() && s.peek() == '#') {
      ++s.pos;
      const bool hex = !s.at_end() && s.peek() == 'x';
      if (hex) ++s.pos;
      uint64_t value = 0;
      size_t digits = 0;
      while (!s.at_end()) {
        const char c = s.peek();
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else break;
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        if (value > 0x10FFFF) value = 0x110000;  // stays out of range, cannot overflow
        ++digits;
        ++s.pos;
      }
      if (digits == 0 || s.at_end() || s.peek() != ';') return malformed();
      ++s.pos;
      if (!is_xml_char(static_cast<uint32_t>(value))) {
        return non_xml_char(s, amp, static_cast<uint32_t>(value));
      }
      cp = static_cast<uint32_t>(value);
      return true;
    }
    if (!read_name(s, name) || s.at_end() || s.peek() != ';') return malformed();
    ++s.pos;
    return true;
  }

  // --- entities ------------------------------------------------------------

  // Looks up a declared entity, failing for unknown and external ones.
  const Entity* find_entity(const Stream& s, size_t amp, std::string_view name) {
    auto it = entities_.find(name);
    if (it == entities_.end()) {
      fail("unknown entity reference '" + std::string(name) + "' at " + position(s, amp));
      return nullptr;
    }
    if (it->second.kind != Entity::Internal) {
      fail("entity resolver failed at " + position(s, amp) + ": external entities are not loaded");
      return nullptr;
    }
    return &it->second;
  }

  // Starts expanding `e`, referenced at `amp` of `s`: refuses a reference to an
  // entity already being expanded, chains deeper than the cap, and expansion
  // beyond the bytes the budget has left (the shape of an expansion bomb).
  // The active chain is at most kMaxEntityDepth long.
  bool enter_entity(const Entity* e, const Stream& s, size_t amp) {
    bool looping = active_.size() >= kMaxEntityDepth;
    for (const Entity* a : active_) looping |= a == e;
    expanded_bytes_ += e->text.size();
    if (looping || expanded_bytes_ > budget_.entity_bytes) {
      budget_.ran_out |= !looping;
      return fail("a possible entity reference loop is detected at " + position(s, amp));
    }
    active_.push_back(e);
    return true;
  }

  static size_t anchor_of(const Stream& s, size_t amp) {
    return s.anchor == kMainStream ? amp : s.anchor;
  }

  // --- attribute values ----------------------------------------------------

  // Reads an attribute value: from after the opening quote `quote` to the
  // closing one, or (quote 0) the whole replacement text of an entity.
  bool attribute_text(Stream& s, char quote, std::string& out) {
    for (;;) {
      const size_t start = s.pos;
      while (!s.at_end()) {
        const char c = s.peek();
        if (c == quote || c == '<' || c == '&') break;
        ++s.pos;
      }
      if (!append_chars(s, start, s.pos, out, true)) return false;
      if (s.at_end()) return quote == 0 ? true : end_of_stream();
      const char c = s.peek();
      if (c == quote) {
        ++s.pos;
        return true;
      }
      if (c == '<') return fail("unescaped '<' found at " + here(s));
      const size_t amp = s.pos;
      uint32_t cp = 0;
      std::string_view name;
      if (!read_reference(s, cp, name)) return false;
      if (name.empty()) {
        append_utf8(out, cp);
        continue;
      }
      if (const int pre = predefined_entity(name); pre >= 0) {
        out += static_cast<char>(pre);
        continue;
      }
      const Entity* e = find_entity(s, amp, name);
      if (e == nullptr || !enter_entity(e, s, amp)) return false;
      if (e->plain) {
        for (char ch : e->text) out += ch == '\t' || ch == '\n' ? ' ' : ch;
      } else {
        Stream inner{e->text, 0, anchor_of(s, amp)};
        if (!attribute_text(inner, 0, out)) return false;
      }
      active_.pop_back();
    }
  }

  // --- tree building -------------------------------------------------------

  bool add_node(XmlNode node, uint32_t& index) {
    if (result_.nodes.size() >= budget_.nodes) {
      budget_.ran_out = true;
      return fail("nodes limit reached");
    }
    index = static_cast<uint32_t>(result_.nodes.size());
    if (!stack_.empty()) {
      OpenElement& parent = stack_.back();
      node.parent = parent.node;
      if (parent.last_child == kXmlNone) result_.nodes[parent.node].first_child = index;
      else result_.nodes[parent.last_child].next_sibling = index;
      parent.last_child = index;
    }
    result_.nodes.push_back(std::move(node));
    return true;
  }

  bool flush_text() {
    if (text_.empty()) return true;
    XmlNode n;
    n.kind = XmlNodeKind::Text;
    n.name = std::move(text_);
    text_.clear();
    uint32_t index;
    return add_node(std::move(n), index);
  }

  bool intern_namespace(std::string_view uri, uint16_t& index) {
    auto it = ns_index_.find(uri);
    if (it != ns_index_.end()) {
      index = it->second;
      return true;
    }
    if (result_.namespaces.size() >= 65536) return fail("more than 2^16 unique namespaces were parsed");
    index = static_cast<uint16_t>(result_.namespaces.size());
    result_.namespaces.emplace_back(uri);
    ns_index_.emplace(std::string(uri), index);
    return true;
  }

  // The innermost binding of `prefix`, or kXmlNone.
  uint32_t binding_of(std::string_view prefix) {
    const uint32_t id = scope_.find(prefix);
    return id == kXmlNone ? kXmlNone : scope_.innermost(id);
  }

  // Binds the prefix of id `prefix` to `ns`, hiding its binding so far.
  void bind(uint32_t prefix, uint16_t ns) {
    bindings_.push_back(Binding{ns, prefix, scope_.innermost(prefix)});
    scope_.innermost(prefix) = static_cast<uint32_t>(bindings_.size() - 1);
  }

  // Ends the scope of every binding made after the first `count`.
  void unbind_to(size_t count) {
    while (bindings_.size() > count) {
      scope_.innermost(bindings_.back().prefix) = bindings_.back().shadowed;
      bindings_.pop_back();
    }
  }

  // The hash of a qualified name's local part (the namespace is left out, so
  // that it is known before the prefix is resolved).
  static uint32_t local_hash(std::string_view qname) {
    const size_t colon = qname.find(':');
    const std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    return static_cast<uint32_t>(std::hash<std::string_view>{}(local));
  }

  // Whether an attribute named `local` (of local_hash `hash`) in namespace
  // `ns` is among the element's attributes from `begin` on; if not, it is
  // noted as the one at `index` (the next to be added). Open addressing over
  // names_, which element_names() sized for the element.
  bool repeated_name(uint32_t begin, uint16_t ns, std::string_view local, uint32_t hash, uint32_t index) {
    const size_t mask = names_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      NameSlot& slot = names_[i];
      if (slot.index == kXmlNone) {
        slot = NameSlot{hash, index};
        return false;
      }
      const XmlAttribute& a = result_.attributes[begin + slot.index];
      if (slot.hash == hash && a.ns == ns && a.name == local) return true;
    }
  }

  // An empty names_ table for `count` attributes: at most half full.
  void element_names(size_t count) { names_.assign(std::bit_ceil(2 * count), NameSlot{0, kXmlNone}); }

  // The namespace of `prefix` in the current scope; false when unbound.
  bool resolve_prefix(std::string_view prefix, uint16_t& ns) {
    if (prefix == "xml") {
      ns = kXmlIndex;
      return true;
    }
    if (const uint32_t b = binding_of(prefix); b != kXmlNone) {
      ns = bindings_[b].ns;
      return true;
    }
    if (prefix.empty()) {
      ns = 0;
      return true;
    }
    return false;
  }

  // A start tag at '<'. Sets `empty` for an empty-element tag.
  bool start_tag(Stream& s, bool& empty) {
    ++s.pos;
    const size_t name_offset = s.pos;
    std::string_view qname;
    if (!read_name(s, qname)) return bad_name(s);
    raw_.clear();
    size_t values_used = 0;
    for (;;) {
      const size_t spaces = s.skip_spaces();
      if (s.at_end()) return end_of_stream();
      const char c = s.peek();
      if (c == '>') {
        ++s.pos;
        empty = false;
        break;
      }
      if (c == '/') {
        ++s.pos;
        if (!expect_char(s, '>')) return false;
        empty = true;
        break;
      }
      if (spaces == 0) return unexpected(s, "a whitespace", false);
      RawAttribute a;
      a.offset = s.pos;
      if (!read_name(s, a.qname)) return bad_name(s);
      s.skip_spaces();
      if (!expect_char(s, '=')) return false;
      s.skip_spaces();
      if (s.at_end()) return end_of_stream();
      const char quote = s.peek();
      if (quote != '"' && quote != '\'') return unexpected(s, "a quote", false);
      ++s.pos;
      if (values_used == values_.size()) values_.emplace_back();
      std::string& value = values_[values_used];
      value.clear();
      if (!attribute_text(s, quote, value)) return false;
      a.value = static_cast<uint32_t>(values_used++);
      raw_.push_back(a);
    }
    return open_element(s, qname, name_offset, empty);
  }

  bool open_element(const Stream& s, std::string_view qname, size_t name_offset, bool empty) {
    const size_t bindings_before = bindings_.size();
    bool default_declared = false;
    size_t plain = 0;  // attributes that are not namespace declarations
    // On a wide element the tables of prefixes and of attribute names outgrow
    // the processor's caches: the slot for an attribute a little further on
    // is fetched while this one is done. A declared prefix is the local part
    // of its attribute's name, so one hash serves both tables.
    const bool wide = raw_.size() > 8;
    if (wide) {
      size_t declarations = 0;
      for (RawAttribute& a : raw_) {
        a.hash = local_hash(a.qname);
        declarations += a.qname.starts_with("xmlns");
      }
      scope_.reserve(declarations);
    }
    for (size_t k = 0; k < raw_.size(); ++k) {
      const RawAttribute& a = raw_[k];
      if (wide && k + kAhead < raw_.size()) scope_.prefetch(raw_[k + kAhead].hash);
      std::string_view prefix, local;
      if (!split_qname(a.qname, prefix, local)) return fail("invalid name token at " + position(s, a.offset));
      const bool is_default = prefix.empty() && local == "xmlns";
      if (!is_default && prefix != "xmlns") {
        ++plain;
        continue;
      }
      const std::string& uri = values_[a.value];
      // The position is a walk from the start of the document: made for a fault only.
      auto at = [&] { return position(s, a.offset); };
      if (!is_default && local == "xmlns") {
        return fail("the 'xmlns' prefix is used at " + at() + ", but it must not be");
      }
      if (!is_default && local == "xml") {
        if (uri != kXmlNamespace) return fail("'xml' namespace prefix mapped to wrong URI at " + at());
        continue;
      }
      if (uri == kXmlNamespace) return fail("the 'xml' namespace URI is used for not 'xml' prefix at " + at());
      if (uri == kXmlnsNamespace) return fail("the 'xmlns' URI is used at " + at() + ", but it must not be declared");
      const std::string_view bound = is_default ? std::string_view() : local;
      const uint32_t prefix_id = scope_.add(bound);
      if (is_default) {
        if (default_declared) return fail("attribute 'xmlns' at " + at() + " is already defined");
        default_declared = true;
      } else if (const uint32_t b = scope_.innermost(prefix_id); b != kXmlNone && b >= bindings_before) {
        return fail("namespace '" + std::string(bound) + "' at " + at() + " is already defined");
      }
      uint16_t ns;
      if (!intern_namespace(uri, ns)) return false;
      bind(prefix_id, ns);
    }

    std::string_view prefix, local;
    if (!split_qname(qname, prefix, local)) return fail("invalid name token at " + position(s, name_offset));
    if (prefix == "xmlns") {
      return fail("the 'xmlns' prefix is used at " + position(s, name_offset) + ", but it must not be");
    }
    XmlNode node;
    if (!resolve_prefix(prefix, node.ns)) {
      return fail("an unknown namespace prefix '" + std::string(prefix) + "' at " + position(s, name_offset));
    }
    if (uint64_t{result_.attributes.size()} + plain > UINT32_MAX) {
      return fail("more than 2^32 attributes were parsed");
    }
    node.name = local;
    node.attr_begin = static_cast<uint32_t>(result_.attributes.size());
    // Sized for this element alone: a table kept from a wide element would
    // cost its size on every element after it.
    if (plain > 8) element_names(plain);
    for (size_t k = 0; k < raw_.size(); ++k) {
      const RawAttribute& a = raw_[k];
      if (plain > 8 && k + kAhead < raw_.size()) {
        __builtin_prefetch(&names_[raw_[k + kAhead].hash & (names_.size() - 1)]);
      }
      std::string_view aprefix, alocal;
      split_qname(a.qname, aprefix, alocal);
      if ((aprefix.empty() && alocal == "xmlns") || aprefix == "xmlns") continue;
      uint16_t ns = 0;
      if (!aprefix.empty() && !resolve_prefix(aprefix, ns)) {
        return fail("an unknown namespace prefix '" + std::string(aprefix) + "' at " + position(s, a.offset));
      }
      // Two attributes may not share a name, even through two prefixes of one
      // namespace. Few attributes are compared directly, many through a set.
      bool duplicate = false;
      if (plain <= 8) {
        for (size_t i = node.attr_begin; i < result_.attributes.size(); ++i) {
          duplicate |= result_.attributes[i].ns == ns && result_.attributes[i].name == alocal;
        }
      } else {
        duplicate = repeated_name(node.attr_begin, ns, alocal, a.hash,
                                  static_cast<uint32_t>(result_.attributes.size() - node.attr_begin));
      }
      if (duplicate) {
        return fail("attribute '" + std::string(a.qname) + "' at " + position(s, a.offset) + " is already defined");
      }
      result_.attributes.push_back(XmlAttribute{ns, std::string(alocal), std::move(values_[a.value])});
    }
    node.attr_end = static_cast<uint32_t>(result_.attributes.size());

    uint32_t index;
    if (!add_node(std::move(node), index)) return false;
    if (empty) {
      unbind_to(bindings_before);
    } else {
      stack_.push_back(OpenElement{index, kXmlNone, qname, bindings_before});
    }
    return true;
  }

  // A close tag at "</"; `base` is the depth below which the current stream
  // may not close elements (those were opened outside an entity).
  bool close_tag(Stream& s, size_t base) {
    const size_t lt = s.pos;
    s.pos += 2;
    std::string_view qname;
    if (!read_name(s, qname)) return bad_name(s);
    s.skip_spaces();
    if (!expect_char(s, '>')) return false;
    if (stack_.size() <= base) return fail("unexpected close tag at " + position(s, lt));
    const OpenElement& open = stack_.back();
    if (qname != open.qname) {
      return fail("expected '" + std::string(open.qname) + "' tag, not '" + std::string(qname) + "' at " +
                  position(s, lt));
    }
    if (!flush_text()) return false;
    unbind_to(open.bindings_before);
    stack_.pop_back();
    return true;
  }

  // --- comments, processing instructions, character data --------------------

  bool comment(Stream& s) {
    const size_t lt = s.pos;
    s.pos += 4;
    const size_t dashes = s.text.find("--", s.pos);
    if (dashes == std::string_view::npos) return end_of_stream();
    if (!check_chars(s, s.pos, dashes)) return false;
    if (s.text.substr(dashes, 3) != "-->") {
      if (dashes + 2 >= s.text.size()) return end_of_stream();
      return fail("comment at " + position(s, lt) + " contains '--'");
    }
    s.pos = dashes + 3;
    return true;
  }

  bool check_chars(const Stream& s, size_t from, size_t to) {
    for (size_t i = from; i < to;) {
      const auto b = static_cast<unsigned char>(s.text[i]);
      if (b >= 0x20 && b < 0x80) {
        ++i;
        continue;
      }
      const Utf8Char c = decode_utf8(s.text, i);
      if (!is_xml_char(c.cp)) return non_xml_char(s, i, c.cp);
      i += c.len;
    }
    return true;
  }

  bool processing_instruction(Stream& s) {
    const size_t lt = s.pos;
    s.pos += 2;
    std::string_view target;
    if (!read_name(s, target)) return bad_name(s);
    if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l') {
      return fail("unexpected XML declaration at " + position(s, lt));
    }
    if (s.starts_with("?>")) {
      s.pos += 2;
      return true;
    }
    if (!expect_space(s)) return false;
    const size_t end = s.text.find("?>", s.pos);
    if (end == std::string_view::npos) return end_of_stream();
    if (!check_chars(s, s.pos, end)) return false;
    s.pos = end + 2;
    return true;
  }

  bool cdata(Stream& s) {
    s.pos += 9;
    const size_t end = s.text.find("]]>", s.pos);
    if (end == std::string_view::npos) return end_of_stream();
    if (!append_chars(s, s.pos, end, text_, false)) return false;
    s.pos = end + 3;
    return true;
  }

  // --- content ---------------------------------------------------------------

  bool text_run(Stream& s) {
    const size_t start = s.pos;
    while (!s.at_end()) {
      const char c = s.peek();
      if (c == '<' || c == '&') break;
      if (c == ']' && s.starts_with("]]>")) {
        if (!append_chars(s, start, s.pos, text_, false)) return false;
        return fail("']]>' at " + here(s) + " is not allowed inside a character data");
      }
      ++s.pos;
    }
    return append_chars(s, start, s.pos, text_, false);
  }

  bool content_reference(Stream& s) {
    const size_t amp = s.pos;
    uint32_t cp = 0;
    std::string_view name;
    if (!read_reference(s, cp, name)) return false;
    if (name.empty()) {
      append_utf8(text_, cp);
      return true;
    }
    if (const int pre = predefined_entity(name); pre >= 0) {
      text_ += static_cast<char>(pre);
      return true;
    }
    const Entity* e = find_entity(s, amp, name);
    if (e == nullptr || !enter_entity(e, s, amp)) return false;
    if (e->plain) {
      if (e->text.find("]]>") != std::string::npos) {
        return fail("']]>' at " + position(s, amp) + " is not allowed inside a character data");
      }
      text_ += e->text;
    } else {
      Stream inner{e->text, 0, anchor_of(s, amp)};
      if (!content(inner, stack_.size(), true)) return false;
    }
    active_.pop_back();
    return true;
  }

  // Parses content until the stream ends (an entity's replacement text, which
  // must close every element it opens) or, in the document, until the root
  // element closes.
  bool content(Stream& s, size_t base, bool in_entity) {
    for (;;) {
      if (s.at_end()) {
        if (!in_entity) return fail("the root node was opened but never closed");
        if (stack_.size() > base) return end_of_stream();
        return true;
      }
      const char c = s.peek();
      if (c == '&') {
        if (!content_reference(s)) return false;
      } else if (c != '<') {
        if (!text_run(s)) return false;
      } else if (s.starts_with("</")) {
        if (!close_tag(s, base)) return false;
        if (!in_entity && stack_.empty()) return true;
      } else if (s.starts_with("<!--")) {
        if (!comment(s)) return false;
      } else if (s.starts_with("<![CDATA[")) {
        if (!cdata(s)) return false;
      } else if (s.starts_with("<?")) {
        if (!processing_instruction(s)) return false;
      } else if (s.starts_with("<!")) {
        return unknown_token(s, s.pos);
      } else {
        if (!flush_text()) return false;
        bool empty = false;
        if (!start_tag(s, empty)) return false;
      }
    }
  }

  // --- prolog --------------------------------------------------------------

  bool quoted(Stream& s, std::string_view& value) {
    if (s.at_end()) return end_of_stream();
    const char quote = s.peek();
    if (quote != '"' && quote != '\'') return unexpected(s, "a quote", false);
    const size_t end = s.text.find(quote, s.pos + 1);
    if (end == std::string_view::npos) return end_of_stream();
    value = s.text.substr(s.pos + 1, end - s.pos - 1);
    s.pos = end + 1;
    return true;
  }

  bool equals_sign(Stream& s) {
    s.skip_spaces();
    if (!expect_char(s, '=')) return false;
    s.skip_spaces();
    return true;
  }

  // <?xml version="1.x" encoding="..." standalone="..."?> at the very start.
  bool xml_declaration(Stream& s) {
    s.pos += 5;
    s.skip_spaces();
    if (!expect_literal(s, "version") || !equals_sign(s)) return false;
    const size_t value_offset = s.pos + 1;
    std::string_view version;
    if (!quoted(s, version)) return false;
    bool valid = version.size() > 2 && version.starts_with("1.");
    for (size_t i = 2; i < version.size(); ++i) valid &= version[i] >= '0' && version[i] <= '9';
    if (!valid) return fail("expected '1.' at " + position(s, value_offset));
    int stage = 0;  // 1 after encoding, 2 after standalone
    for (;;) {
      const size_t spaces = s.skip_spaces();
      if (s.starts_with("?>")) {
        s.pos += 2;
        return true;
      }
      if (s.at_end()) return end_of_stream();
      std::string_view value;
      if (spaces > 0 && stage < 1 && s.starts_with("encoding")) {
        s.pos += 8;
        if (!equals_sign(s) || !quoted(s, value)) return false;
        stage = 1;
      } else if (spaces > 0 && stage < 2 && s.starts_with("standalone")) {
        s.pos += 10;
        if (!equals_sign(s) || !quoted(s, value)) return false;
        stage = 2;
      } else {
        return expect_literal(s, "?>");
      }
    }
  }

  bool external_id(Stream& s) {
    const size_t at = s.pos;
    auto invalid = [&] { return fail("invalid ExternalID at " + position(s, at)); };
    const bool is_public = s.starts_with("PUBLIC");
    if (!is_public && !s.starts_with("SYSTEM")) return invalid();
    s.pos += 6;
    std::string_view literal;
    if (s.skip_spaces() == 0 || s.at_end() || (s.peek() != '"' && s.peek() != '\'')) return invalid();
    if (!quoted(s, literal)) return false;
    if (is_public) {
      if (s.skip_spaces() == 0 || s.at_end() || (s.peek() != '"' && s.peek() != '\'')) return invalid();
      if (!quoted(s, literal)) return false;
    }
    return true;
  }

  // An entity value: character references are replaced now, entity
  // references are kept and expanded where the entity is used.
  bool entity_value(Stream& s, std::string& out) {
    const char quote = s.peek();
    ++s.pos;
    for (;;) {
      const size_t start = s.pos;
      while (!s.at_end() && s.peek() != quote && s.peek() != '&') ++s.pos;
      if (!append_chars(s, start, s.pos, out, false)) return false;
      if (s.at_end()) return end_of_stream();
      if (s.peek() == quote) {
        ++s.pos;
        return true;
      }
      const size_t amp = s.pos;
      uint32_t cp = 0;
      std::string_view name;
      if (!read_reference(s, cp, name)) return false;
      if (name.empty()) append_utf8(out, cp);
      else out.append(s.text.substr(amp, s.pos - amp));
    }
  }

  bool entity_declaration(Stream& s) {
    s.pos += 8;
    if (!expect_space(s)) return false;
    bool parameter = false;
    if (!s.at_end() && s.peek() == '%') {
      parameter = true;
      ++s.pos;
      if (!expect_space(s)) return false;
    }
    std::string_view name;
    if (!read_name(s, name)) return bad_name(s);
    if (!expect_space(s)) return false;
    if (s.at_end()) return end_of_stream();
    Entity entity{Entity::Internal, {}};
    if (s.peek() == '"' || s.peek() == '\'') {
      if (!entity_value(s, entity.text)) return false;
    } else {
      if (!external_id(s)) return false;
      entity.kind = Entity::External;
      const size_t spaces = s.skip_spaces();
      if (!parameter && spaces > 0 && s.starts_with("NDATA")) {
        s.pos += 5;
        if (!expect_space(s)) return false;
        std::string_view notation;
        if (!read_name(s, notation)) return bad_name(s);
        entity.kind = Entity::Unparsed;
      }
    }
    s.skip_spaces();
    if (!expect_char(s, '>')) return false;
    entity.plain = entity.kind == Entity::Internal && entity.text.find_first_of("<&") == std::string::npos;
    // The first declaration of a name binds; the predefined five never change.
    if (!parameter && predefined_entity(name) < 0) entities_.emplace(std::string(name), std::move(entity));
    return true;
  }

  // Element, attribute-list and notation declarations are skipped whole.
  bool skip_declaration(Stream& s) {
    s.pos += 2;
    while (!s.at_end()) {
      const char c = s.peek();
      if (c == '>') {
        ++s.pos;
        return true;
      }
      if (c == '"' || c == '\'') {
        std::string_view ignored;
        if (!quoted(s, ignored)) return false;
        continue;
      }
      ++s.pos;
    }
    return end_of_stream();
  }

  bool internal_subset(Stream& s) {
    for (;;) {
      s.skip_spaces();
      if (s.at_end()) return end_of_stream();
      if (s.peek() == ']') {
        ++s.pos;
        return true;
      }
      bool ok;
      if (s.starts_with("<!ENTITY")) {
        ok = entity_declaration(s);
      } else if (s.starts_with("<!ELEMENT") || s.starts_with("<!ATTLIST") || s.starts_with("<!NOTATION")) {
        ok = skip_declaration(s);
      } else if (s.starts_with("<!--")) {
        ok = comment(s);
      } else if (s.starts_with("<?")) {
        ok = processing_instruction(s);
      } else if (s.peek() == '%') {
        // Parameter-entity references are not expanded: the reader uses the
        // internal subset only for general entities.
        const size_t percent = s.pos++;
        std::string_view name;
        ok = read_name(s, name) && !s.at_end() && s.peek() == ';';
        if (!ok) return fail("malformed entity reference at " + position(s, percent));
        ++s.pos;
      } else {
        return unknown_token(s, s.pos);
      }
      if (!ok) return false;
    }
  }

  bool doctype(Stream& s) {
    s.pos += 9;
    if (!expect_space(s)) return false;
    std::string_view name;
    if (!read_name(s, name)) return bad_name(s);
    size_t spaces = s.skip_spaces();
    if (s.at_end()) return end_of_stream();
    if (s.peek() != '[' && s.peek() != '>') {
      if (spaces == 0) return unexpected(s, "a whitespace", false);
      if (!external_id(s)) return false;
      s.skip_spaces();
    }
    if (!s.at_end() && s.peek() == '[') {
      ++s.pos;
      if (!internal_subset(s)) return false;
      s.skip_spaces();
    }
    return expect_char(s, '>');
  }

  bool document() {
    Stream s{doc_, 0, kMainStream};
    if (s.starts_with("<?xml") && s.text.size() > 5 && is_space(s.text[5]) && !xml_declaration(s)) return false;
    bool seen_doctype = false;
    bool seen_root = false;
    for (;;) {
      s.skip_spaces();
      if (s.at_end()) break;
      if (s.peek() != '<') return unknown_token(s, s.pos);
      if (s.starts_with("<!--")) {
        if (!comment(s)) return false;
      } else if (s.starts_with("<?")) {
        if (!processing_instruction(s)) return false;
      } else if (s.starts_with("<!DOCTYPE")) {
        if (seen_doctype || seen_root) return unknown_token(s, s.pos);
        seen_doctype = true;
        if (!doctype(s)) return false;
      } else if (s.starts_with("</") || s.starts_with("<!") || seen_root) {
        return unknown_token(s, s.pos);
      } else {
        seen_root = true;
        bool empty = false;
        if (!start_tag(s, empty)) return false;
        if (!empty && !content(s, 0, false)) return false;
      }
    }
    if (!seen_root) return fail("the document does not have a root node");
    return true;
  }

  std::string_view doc_;
  XmlBudget& budget_;
  XmlDocument result_;
  std::string error_;
  TextMap<uint16_t> ns_index_;
  TextMap<Entity> entities_;
  std::vector<const Entity*> active_;
  uint64_t expanded_bytes_ = 0;
  std::vector<OpenElement> stack_;
  std::vector<Binding> bindings_;  // every binding in scope, outermost first
  PrefixTable scope_;
  struct NameSlot {
    uint32_t hash;
    uint32_t index;  // from the element's attr_begin; kXmlNone: free
  };
  std::vector<NameSlot> names_;
  static constexpr size_t kAhead = 16;  // attributes between a prefetch and its use
  std::string text_;  // character data not yet made into a node
  std::vector<RawAttribute> raw_;
  std::vector<std::string> values_;
};

}  // namespace

Result<XmlDocument> parse_xml(std::string_view text) {
  XmlBudget budget;
  return parse_xml(text, budget);
}

Result<XmlDocument> parse_xml(std::string_view text, XmlBudget& budget) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return Reader(text, budget).run();
}

}  // namespace iw
