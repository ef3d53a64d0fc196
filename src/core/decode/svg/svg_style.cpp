#include "core/decode/svg/svg_style.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <span>

#include "core/decode/svg/css_text.h"

namespace iw {

// How librsvg 2.54 reads the clean document's CSS, found by drawing small
// documents with patterns, markers, masks and filters named in each way:
// - Presentation attributes come first, then the style sheets' declarations
//   ordered by their selector's specificity, then by the document, then the
//   style attribute's. A declaration marked `!important` is overridden only
//   by a later important one of the same name: "marker" and "marker-start"
//   are different names, so a later `marker-start` still overrides an
//   important `marker`.
// - Property names are case-sensitive ("FILL" is nothing); keywords and url(
//   are not. A declaration the renderer cannot read is dropped, and what
//   stands below it stays: `fill:bogus` over `fill="url(#p)"` draws the
//   pattern. `inherit` takes the parent's value, for mask, clip path and
//   filter too; `initial` and `unset` are not read. A paint is none, a colour
//   (currentColor, a colour name, #rgb(a), #rrggbb(aa)), context-fill,
//   context-stroke, or url() with an optional fallback none or colour;
//   "url(#p) !important" reads `!important` as a fallback and is dropped. A
//   marker, mask or clip path is none or url() alone; a filter is none or a
//   list of url()s and filter functions, each url() drawn.
// - A presentation attribute holds the value alone (no `!important`).
// - url() is read by the CSS rules: quoted, it runs to its closing quote
//   ("url("#a)b")" names "a)b"); unquoted, to the first ')' ("url(#a;b)"
//   names "a;b"), refused when it holds a space, quote or parenthesis. The
//   name is the text after '#', without decoding ("%20" stays); "url(#)" is
//   refused.
// - Selectors match the clean document's elements (a `switch` is written as
//   `g`): type selectors, ids, classes and attribute names case-sensitively.
//   A selector list with one selector the renderer does not support (":hover",
//   "::before", ":is()", an undeclared namespace) drops the whole rule. Rules
//   inside @media, @supports and every other at-rule are not applied.
// - Every sheet applies to the whole document, wherever its `style` element
//   stands.
// The sanitiser leaves no comment, backslash or @import in what it writes.
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_name_char(char c) { return is_name_start(c) || is_digit(c) || c == '-'; }

// The end of a run of name characters at `i`.
size_t name_end(std::string_view s, size_t i) {
  while (i < s.size() && is_name_char(s[i])) ++i;
  return i;
}

// The end of a CSS identifier at `i` ("--x", "-x", "x1"), or `i` when none starts there.
size_t ident_end(std::string_view s, size_t i) {
  size_t p = i;
  if (p < s.size() && s[p] == '-') {
    ++p;
    if (p < s.size() && s[p] == '-') return name_end(s, p + 1);
  }
  if (p >= s.size() || !is_name_start(s[p])) return i;
  return name_end(s, p);
}

bool closed_string(std::string_view css, size_t at, size_t end) { return end > at + 1 && css[end - 1] == css[at]; }

bool url_at(std::string_view css, size_t i) {
  return i + 4 <= css.size() && equals_ignoring_case(css.substr(i, 3), "url") && css[i + 3] == '(' &&
         (i == 0 || !is_name_char(css[i - 1]));
}

struct Url {
  size_t end;
  std::optional<std::string_view> target;  // the text it names; nullopt for a bad url
};

// The url( at `at`, read as CSS reads it: a quoted string, spaces and ')';
// or unquoted text up to ')', spaces only at its end.
Url read_url(std::string_view css, size_t at) {
  size_t p = skip_css_spaces(css, at + 4);
  if (p < css.size() && (css[p] == '"' || css[p] == '\'')) {
    const size_t end = css_string_end(css, p);
    const size_t q = skip_css_spaces(css, end);
    if (closed_string(css, p, end) && q < css.size() && css[q] == ')') {
      return {q + 1, css.substr(p + 1, end - p - 2)};
    }
    // Not a url after all: the function runs on to its ')'.
    size_t i = q;
    while (i < css.size() && css[i] != ')') {
      i = (css[i] == '"' || css[i] == '\'') ? css_string_end(css, i) : i + 1;
    }
    return {std::min(i + 1, css.size()), std::nullopt};
  }
  const size_t from = p;
  bool bad = false;
  while (p < css.size() && css[p] != ')') {
    if (is_css_space(css[p])) {
      const size_t q = skip_css_spaces(css, p);
      if (q < css.size() && css[q] != ')') bad = true;
      p = q;
      continue;
    }
    if (css[p] == '"' || css[p] == '\'' || css[p] == '(' || static_cast<unsigned char>(css[p]) < 0x20) bad = true;
    ++p;
  }
  if (p >= css.size()) return {css.size(), bad ? std::nullopt : std::optional(trim_css_spaces(css.substr(from)))};
  if (bad) return {p + 1, std::nullopt};
  return {p + 1, trim_css_spaces(css.substr(from, p - from))};
}

char closer(char open) { return open == '(' ? ')' : open == '[' ? ']' : '}'; }
bool opens_block(char c) { return c == '(' || c == '[' || c == '{'; }

// The end of the block opening at `open`: past its matching closer, or the
// end of the text. Nested blocks, strings and urls are taken whole.
size_t block_end(std::string_view css, size_t open) {
  std::string closers(1, closer(css[open]));
  size_t i = open + 1;
  while (i < css.size()) {
    const char c = css[i];
    if (c == closers.back()) {
      closers.pop_back();
      ++i;
      if (closers.empty()) return i;
    } else if (opens_block(c)) {
      closers += closer(c);
      ++i;
    } else if (c == '"' || c == '\'') {
      i = css_string_end(css, i);
    } else if (url_at(css, i)) {
      i = read_url(css, i).end;
    } else {
      ++i;
    }
  }
  return css.size();
}

// The end of the component value at `i`: a string, a url, a block, or one character.
size_t component_end(std::string_view css, size_t i) {
  const char c = css[i];
  if (c == '"' || c == '\'') return css_string_end(css, i);
  if (url_at(css, i)) return read_url(css, i).end;
  if (opens_block(c)) return block_end(css, i);
  return i + 1;
}

// Skips an at-rule at `i` (its '@'): up to and past its ';' or its block.
size_t at_rule_end(std::string_view css, size_t i) {
  while (i < css.size()) {
    if (css[i] == ';') return i + 1;
    if (css[i] == '{') return block_end(css, i);
    i = component_end(css, i);
  }
  return i;
}

// Calls `f(name, value)` for each declaration of a declaration list (a
// rule's block or a style attribute); a piece that is no declaration is skipped.
template <typename F>
void for_each_declaration(std::string_view css, F&& f) {
  size_t i = 0;
  while (i < css.size()) {
    i = skip_css_spaces(css, i);
    if (i >= css.size()) break;
    if (css[i] == ';') {
      ++i;
      continue;
    }
    if (css[i] == '@') {
      i = at_rule_end(css, i);
      continue;
    }
    const size_t start = i;
    while (i < css.size() && css[i] != ';') i = component_end(css, i);
    const std::string_view piece = css.substr(start, i - start);
    const size_t name = ident_end(piece, 0);
    const size_t colon = skip_css_spaces(piece, name);
    if (name > 0 && colon < piece.size() && piece[colon] == ':') f(piece.substr(0, name), piece.substr(colon + 1));
  }
}

// The properties read here, by their CSS names; `marker` sets all three markers.
enum Property : uint8_t { kFill, kStroke, kMarkerStart, kMarkerMid, kMarkerEnd, kMarker, kMask, kClipPath, kFilter };
constexpr std::string_view kPropertyNames[] = {"fill",       "stroke", "marker-start", "marker-mid", "marker-end",
                                               "marker",     "mask",   "clip-path",    "filter"};
constexpr size_t kProperties = std::size(kPropertyNames);

std::optional<Property> property_named(std::string_view name) {
  // Each name starts with one of these letters: most attributes fail here.
  if (name.empty() || std::string_view("fsmc").find(name[0]) == std::string_view::npos) return std::nullopt;
  for (size_t p = 0; p < kProperties; ++p) {
    if (kPropertyNames[p] == name) return static_cast<Property>(p);
  }
  return std::nullopt;
}

std::span<const DrawnReferenceKind> kinds_of(Property p) {
  using K = DrawnReferenceKind;
  static constexpr K kKinds[] = {K::Fill, K::Stroke, K::MarkerStart, K::MarkerMid, K::MarkerEnd,
                                 K::Mask, K::ClipPath, K::Filter};
  switch (p) {
    case kFill: return {kKinds + 0, 1};
    case kStroke: return {kKinds + 1, 1};
    case kMarkerStart: return {kKinds + 2, 1};
    case kMarkerMid: return {kKinds + 3, 1};
    case kMarkerEnd: return {kKinds + 4, 1};
    case kMarker: return {kKinds + 2, 3};
    case kMask: return {kKinds + 5, 1};
    case kClipPath: return {kKinds + 6, 1};
    case kFilter: return {kKinds + 7, 1};
  }
  return {};
}

// CSS colour keywords every version of the renderer's CSS reader knows.
constexpr std::string_view kColorNames[] = {
    "aliceblue", "antiquewhite", "aqua", "aquamarine", "azure", "beige", "bisque", "black", "blanchedalmond",
    "blue", "blueviolet", "brown", "burlywood", "cadetblue", "chartreuse", "chocolate", "coral", "cornflowerblue",
    "cornsilk", "crimson", "currentcolor", "cyan", "darkblue", "darkcyan", "darkgoldenrod", "darkgray",
    "darkgreen", "darkgrey", "darkkhaki", "darkmagenta", "darkolivegreen", "darkorange", "darkorchid", "darkred",
    "darksalmon", "darkseagreen", "darkslateblue", "darkslategray", "darkslategrey", "darkturquoise",
    "darkviolet", "deeppink", "deepskyblue", "dimgray", "dimgrey", "dodgerblue", "firebrick", "floralwhite",
    "forestgreen", "fuchsia", "gainsboro", "ghostwhite", "gold", "goldenrod", "gray", "green", "greenyellow",
    "grey", "honeydew", "hotpink", "indianred", "indigo", "ivory", "khaki", "lavender", "lavenderblush",
    "lawngreen", "lemonchiffon", "lightblue", "lightcoral", "lightcyan", "lightgoldenrodyellow", "lightgray",
    "lightgreen", "lightgrey", "lightpink", "lightsalmon", "lightseagreen", "lightskyblue", "lightslategray",
    "lightslategrey", "lightsteelblue", "lightyellow", "lime", "limegreen", "linen", "magenta", "maroon",
    "mediumaquamarine", "mediumblue", "mediumorchid", "mediumpurple", "mediumseagreen", "mediumslateblue",
    "mediumspringgreen", "mediumturquoise", "mediumvioletred", "midnightblue", "mintcream", "mistyrose",
    "moccasin", "navajowhite", "navy", "oldlace", "olive", "olivedrab", "orange", "orangered", "orchid",
    "palegoldenrod", "palegreen", "paleturquoise", "palevioletred", "papayawhip", "peachpuff", "peru", "pink",
    "plum", "powderblue", "purple", "red", "rosybrown", "royalblue", "saddlebrown", "salmon", "sandybrown",
    "seagreen", "seashell", "sienna", "silver", "skyblue", "slateblue", "slategray", "slategrey", "snow",
    "springgreen", "steelblue", "tan", "teal", "thistle", "tomato", "transparent", "turquoise", "violet", "wheat",
    "white", "whitesmoke", "yellow", "yellowgreen",
};
static_assert(std::ranges::is_sorted(kColorNames));

// One component of a value: an identifier, a url, a hash, or anything else.
struct Component {
  enum Kind : uint8_t { kIdent, kUrl, kHash, kOther } kind;
  std::string_view text;  // the identifier, the url's target, the hash's name
  bool bad_url = false;
};

// The components of `value` into `out` (which keeps its storage from one
// value to the next).
void components(std::string_view value, std::vector<Component>& out) {
  out.clear();
  size_t i = skip_css_spaces(value, 0);
  while (i < value.size()) {
    if (url_at(value, i)) {
      const Url url = read_url(value, i);
      out.push_back({Component::kUrl, url.target.value_or(""), !url.target});
      i = url.end;
    } else if (const size_t e = ident_end(value, i); e > i && (e >= value.size() || value[e] != '(')) {
      out.push_back({Component::kIdent, value.substr(i, e - i)});
      i = e;
    } else if (value[i] == '#') {
      const size_t n = name_end(value, i + 1);
      out.push_back({Component::kHash, value.substr(i + 1, n - i - 1)});
      i = n;
    } else {
      const size_t end = e > i ? block_end(value, e) : component_end(value, i);
      out.push_back({Component::kOther, value.substr(i, end - i)});
      i = end;
    }
    i = skip_css_spaces(value, i);
  }
}

bool is_color(const Component& c) {
  if (c.kind == Component::kHash) {
    const size_t n = c.text.size();
    return (n == 3 || n == 4 || n == 6 || n == 8) &&
           std::all_of(c.text.begin(), c.text.end(),
                       [](char h) { return is_digit(h) || (ascii_lower(h) >= 'a' && ascii_lower(h) <= 'f'); });
  }
  if (c.kind != Component::kIdent || c.text.size() > 20) return false;
  char lowered[20];
  for (size_t i = 0; i < c.text.size(); ++i) lowered[i] = ascii_lower(c.text[i]);
  return std::binary_search(std::begin(kColorNames), std::end(kColorNames), std::string_view(lowered, c.text.size()));
}

// What one declaration or presentation attribute sets.
struct Reading {
  StyledValue value;
  bool certain = false;  // the renderer takes it so; else it may drop it (no-op, or the names may be drawn)
  bool dropped = false;  // the renderer surely drops it
};

// The fragment a url names, or nullopt for one the renderer refuses.
std::optional<std::string_view> fragment(const Component& c) {
  if (c.kind != Component::kUrl || c.bad_url || c.text.size() < 2 || c.text[0] != '#') return std::nullopt;
  return c.text.substr(1);
}

// Reads `value` for property `p`; `important` tells that a `!important` was
// taken off its end. `c` is room for its components.
Reading read_value(Property p, std::string_view value, bool important, std::vector<Component>& c) {
  Reading r;
  // Most values are a colour, as one word: a name or a hash.
  const std::string_view word = trim_css_spaces(value);
  if (p <= kStroke && !important && !word.empty() && word.size() <= 20 &&
      std::all_of(word.begin(), word.end(), [](char ch) { return is_name_char(ch) || ch == '#'; }) &&
      word.find('#', 1) == std::string_view::npos) {
    const Component only = word[0] == '#' ? Component{Component::kHash, word.substr(1)}
                                          : Component{Component::kIdent, word};
    if (is_color(only)) {
      r.certain = true;
      return r;
    }
  }
  components(value, c);
  auto ident_is = [&](size_t i, std::string_view keyword) {
    return i < c.size() && c[i].kind == Component::kIdent && equals_ignoring_case(c[i].text, keyword);
  };
  // Whatever the renderer makes of it, it names at most the fragments of its urls.
  auto names_of_urls = [&] {
    for (const Component& k : c) {
      if (const auto f = fragment(k)) r.value.names.emplace_back(*f);
    }
  };
  if (c.size() == 1 && ident_is(0, "inherit")) {
    r.value.inherits = true;
    r.certain = true;
    return r;
  }
  if (c.size() == 1 && ident_is(0, "none")) {
    r.certain = true;
    return r;
  }
  names_of_urls();
  const bool url_first = !c.empty() && fragment(c[0]).has_value();
  switch (p) {
    case kFill:
    case kStroke:
      if (c.size() == 1 && ident_is(0, "context-fill")) r.value.context_fill = r.certain = true;
      else if (c.size() == 1 && ident_is(0, "context-stroke")) r.value.context_stroke = r.certain = true;
      else if (c.size() == 1 && is_color(c[0])) r.certain = true;
      else if (url_first && c.size() == 1) r.certain = true;
      else if (url_first && c.size() == 2) r.certain = ident_is(1, "none") || is_color(c[1]);
      // A `!important` after the url is read as a fallback, and refused.
      if (url_first && (c.size() == 1 ? important : c[1].kind == Component::kOther && c[1].text.starts_with('!'))) {
        r.dropped = true;
        r.certain = false;
      }
      break;
    case kFilter:
      r.certain = !c.empty() &&
                  std::all_of(c.begin(), c.end(), [](const Component& k) { return fragment(k).has_value(); });
      break;
    default:
      r.certain = url_first && c.size() == 1;
  }
  return r;
}

// `value` without a final "!important" (any case, spaces allowed after the
// '!'), and whether it had one.
std::pair<std::string_view, bool> without_important(std::string_view value) {
  value = trim_css_spaces(value);
  constexpr std::string_view kImportant = "important";
  if (value.size() < kImportant.size() ||
      !equals_ignoring_case(value.substr(value.size() - kImportant.size()), kImportant)) {
    return {value, false};
  }
  const std::string_view before = trim_css_spaces(value.substr(0, value.size() - kImportant.size()));
  if (before.empty() || before.back() != '!') return {value, false};
  return {before.substr(0, before.size() - 1), true};
}

// One test of an attribute selector.
struct AttributeTest {
  enum Op : uint8_t { kExists, kEquals, kIncludes, kDash, kPrefix, kSuffix, kSubstring } op = kExists;
  std::string name;
  std::string value;
  bool ignore_case = false;
};

// The tests of a compound selector that the count decides.
struct Compound {
  std::string type;  // empty: any
  std::vector<std::string> ids;
  std::vector<std::string> classes;
  std::vector<AttributeTest> attributes;
  // Only type, universal, id, class and attribute selectors written as the
  // renderer surely reads them.
  bool plain = true;
  uint32_t specificity() const {
    auto field = [](size_t n) { return static_cast<uint32_t>(std::min<size_t>(n, 1023)); };
    return field(ids.size()) << 20 | field(classes.size() + attributes.size()) << 10 | field(type.empty() ? 0 : 1);
  }
};

std::optional<AttributeTest> attribute_test(std::string_view inner) {
  AttributeTest t;
  size_t i = skip_css_spaces(inner, 0);
  const size_t name = ident_end(inner, i);
  if (name == i) return std::nullopt;
  t.name = std::string(inner.substr(i, name - i));
  i = skip_css_spaces(inner, name);
  if (i >= inner.size()) return t;
  static constexpr std::string_view kOps = "~|^$*";
  if (inner[i] == '=') {
    t.op = AttributeTest::kEquals;
    ++i;
  } else if (const size_t k = kOps.find(inner[i]); k != std::string_view::npos && i + 1 < inner.size() &&
                                                   inner[i + 1] == '=') {
    t.op = static_cast<AttributeTest::Op>(AttributeTest::kIncludes + k);
    i += 2;
  } else {
    return std::nullopt;
  }
  i = skip_css_spaces(inner, i);
  if (i < inner.size() && (inner[i] == '"' || inner[i] == '\'')) {
    const size_t end = css_string_end(inner, i);
    if (!closed_string(inner, i, end)) return std::nullopt;
    t.value = std::string(inner.substr(i + 1, end - i - 2));
    i = end;
  } else {
    const size_t end = ident_end(inner, i);
    if (end == i) return std::nullopt;
    t.value = std::string(inner.substr(i, end - i));
    i = end;
  }
  i = skip_css_spaces(inner, i);
  if (i < inner.size() && (ascii_lower(inner[i]) == 'i' || ascii_lower(inner[i]) == 's')) {
    t.ignore_case = ascii_lower(inner[i]) == 'i';
    i = skip_css_spaces(inner, i + 1);
  }
  if (i != inner.size()) return std::nullopt;
  return t;
}

// Reads one compound selector. What it cannot decide (pseudo-classes,
// namespaces, anything else) clears `plain` and tests nothing.
Compound read_compound(std::string_view s) {
  Compound c;
  c.plain = !s.empty();
  size_t i = 0;
  auto type_at = [&] {
    if (i < s.size() && s[i] == '*') {
      ++i;
      c.type.clear();
    } else if (const size_t e = ident_end(s, i); e > i) {
      c.type = std::string(s.substr(i, e - i));
      i = e;
    }
  };
  if (i < s.size() && s[i] == '|') {
    c.plain = false;
    ++i;
  }
  type_at();
  if (i < s.size() && s[i] == '|') {  // a namespace prefix: the local name follows
    c.plain = false;
    ++i;
    type_at();
  }
  while (i < s.size()) {
    const char ch = s[i];
    if (ch == '#') {
      const size_t e = name_end(s, i + 1);
      if (ident_end(s, i + 1) != e || e == i + 1) c.plain = false;
      c.ids.emplace_back(s.substr(i + 1, e - i - 1));
      i = e;
    } else if (ch == '.' && ident_end(s, i + 1) > i + 1) {
      const size_t e = ident_end(s, i + 1);
      c.classes.emplace_back(s.substr(i + 1, e - i - 1));
      i = e;
    } else if (ch == '[') {
      const size_t e = block_end(s, i);
      const bool closed = s[e - 1] == ']' && e > i + 1;
      const auto test = closed ? attribute_test(s.substr(i + 1, e - i - 2)) : std::nullopt;
      if (test) c.attributes.push_back(*test);
      else c.plain = false;
      i = e;
    } else if (ch == ':') {
      c.plain = false;
      i = s.substr(i + 1, 1) == ":" ? i + 2 : i + 1;
      i = ident_end(s, i);
      if (i < s.size() && s[i] == '(') i = block_end(s, i);
    } else {
      c.plain = false;
      i = component_end(s, i);
    }
  }
  return c;
}

bool is_combinator(char c) { return c == '>' || c == '+' || c == '~'; }

// One selector of a list: the tests of its last compound (what the element
// itself must pass), and whether the renderer surely reads the whole
// selector as read here.
struct Selector {
  Compound last;
  bool plain = true;
  bool combinator = false;
};

Selector read_selector(std::string_view text) {
  Selector sel;
  text = trim_css_spaces(text);
  sel.plain = !text.empty();
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    while (i < text.size() && !is_css_space(text[i]) && !is_combinator(text[i])) i = component_end(text, i);
    sel.last = read_compound(text.substr(start, i - start));
    sel.plain = sel.plain && sel.last.plain;
    if (i >= text.size()) break;
    sel.combinator = true;
    i = skip_css_spaces(text, i);
    if (i < text.size() && is_combinator(text[i])) i = skip_css_spaces(text, i + 1);
    if (i >= text.size() || is_combinator(text[i])) sel.plain = false;
  }
  return sel;
}

// The written text of an element's class attribute, split at spaces.
std::vector<std::string_view> split_classes(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while ((i = skip_css_spaces(text, i)) < text.size()) {
    size_t e = i;
    while (e < text.size() && !is_css_space(text[e])) ++e;
    out.push_back(text.substr(i, e - i));
    i = e;
  }
  return out;
}

bool attribute_holds(const AttributeTest& t, std::string_view value) {
  auto eq = [&](std::string_view a, std::string_view b) { return t.ignore_case ? equals_ignoring_case(a, b) : a == b; };
  const std::string_view v = t.value;
  switch (t.op) {
    case AttributeTest::kExists: return true;
    case AttributeTest::kEquals: return eq(value, v);
    case AttributeTest::kIncludes: {
      if (v.empty() || std::any_of(v.begin(), v.end(), is_css_space)) return false;
      const auto words = split_classes(value);
      return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return eq(w, v); });
    }
    case AttributeTest::kDash:
      return eq(value, v) || (value.size() > v.size() && value[v.size()] == '-' && eq(value.substr(0, v.size()), v));
    case AttributeTest::kPrefix: return !v.empty() && value.size() >= v.size() && eq(value.substr(0, v.size()), v);
    case AttributeTest::kSuffix:
      return !v.empty() && value.size() >= v.size() && eq(value.substr(value.size() - v.size()), v);
    case AttributeTest::kSubstring:
      if (v.empty()) return false;
      for (size_t k = 0; k + v.size() <= value.size(); ++k) {
        if (eq(value.substr(k, v.size()), v)) return true;
      }
      return false;
  }
  return false;
}

// The facts of one element that selectors test, its attributes' written
// texts read once each.
class ElementFacts {
 public:
  explicit ElementFacts(const StyledElement& element) : element_(element) {}

  const StyledElement& element() const { return element_; }
  // Stays valid while the facts live.
  const std::optional<std::string>& attribute(std::string_view name) {
    if (const auto it = read_.find(name); it != read_.end()) return it->second;
    return read_.emplace(std::string(name), element_.attribute(name)).first->second;
  }
  bool has_class(std::string_view name) {
    const std::vector<std::string_view>& all = classes();
    return std::binary_search(all.begin(), all.end(), name);
  }
  // Sorted, each once.
  const std::vector<std::string_view>& classes() {
    if (!classes_read_) {
      classes_read_ = true;
      if (const auto& text = attribute("class")) classes_ = split_classes(*text);
      std::sort(classes_.begin(), classes_.end());
      classes_.erase(std::unique(classes_.begin(), classes_.end()), classes_.end());
    }
    return classes_;
  }

 private:
  const StyledElement& element_;
  TextMap<std::optional<std::string>> read_;
  bool classes_read_ = false;
  std::vector<std::string_view> classes_;
};

// False when the element surely fails the compound's tests. The attribute
// tests cost looks by the length of what they compare (a substring test the
// product of the two); past `max_looks` the rest is not tried.
bool may_match(const Compound& c, ElementFacts& e, uint64_t& looks, uint64_t max_looks) {
  if (!c.type.empty() && c.type != e.element().name) return false;
  for (const std::string& id : c.ids) {
    const auto& own = e.attribute("id");
    if (!own || *own != id) return false;
  }
  for (const std::string& cls : c.classes) {
    if (!e.has_class(cls)) return false;
  }
  for (const AttributeTest& t : c.attributes) {
    // The clean document's `href` is xlink:href, and the root's size is the
    // sanitiser's own: neither is decided here.
    if (t.name == "href" || (e.element().root() && (t.name == "width" || t.name == "height"))) continue;
    const auto& value = e.attribute(t.name);
    if (!value) return false;
    const uint64_t compared = value->size() + t.value.size();
    looks += t.op == AttributeTest::kSubstring ? compared * std::max<uint64_t>(t.value.size(), 1) : compared;
    if (looks > max_looks) return true;
    if (!attribute_holds(t, *value)) return false;
  }
  return true;
}

struct Declaration {
  Property property;
  bool important;
  Reading reading;
};

struct Rule {
  uint32_t first;  // its declarations in Sheets::declarations
  uint32_t count;
};

struct SheetSelector {
  Compound last;
  uint32_t rule;
  uint32_t specificity;
  bool certain;  // it matches wherever its last compound's tests pass
};

// Whether a property's declarations are `!important` from here on: a later
// one that is not is then dropped (kYes), or may be (kMaybe).
enum class Importance : uint8_t { kNo, kMaybe, kYes };

void add_to(StyledValue& v, const StyledValue& more) {
  v.names.insert(v.names.end(), more.names.begin(), more.names.end());
  v.context_fill |= more.context_fill;
  v.context_stroke |= more.context_stroke;
  v.inherits |= more.inherits;
}

// The cascade of one element, property by property: a certain step replaces
// a value, an uncertain one adds what it names to it. A cascade of style
// sheet rules alone starts from nothing and tells, for each value, whether
// what stood before the sheets stays (`keeps`), so that one run serves every
// element that the same rules match. A value set is held by reference: the
// readings must outlive the cascade.
class Cascade {
 public:
  // `defaults`: the properties' defaults stand first (inherited ones take
  // the parent's value); else nothing does, and all is kept.
  explicit Cascade(bool defaults) {
    static const StyledValue kNone{};
    static const StyledValue kInherit{{}, false, false, true};
    for (size_t k = 0; k < kDrawnReferenceKinds; ++k) {
      value_[k].set = defaults && is_inherited(static_cast<DrawnReferenceKind>(k)) ? &kInherit : &kNone;
    }
  }

  void apply(Property p, const Reading& r, bool certain) {
    for (const DrawnReferenceKind kind : kinds_of(p)) {
      const auto k = static_cast<size_t>(kind);
      if (certain && r.certain) {
        value_[k].set = &r.value;
        value_[k].added = StyledValue{};
        keeps_[k] = false;
      } else {
        add_to(value_[k].added, r.value);
      }
    }
  }

  // A declaration of a rule or of the style attribute, `!important` kept by
  // name: "marker" and "marker-start" are two.
  void declare(const Declaration& d, bool certain) {
    if (d.reading.dropped) return;
    Importance& imp = importance_[d.property];
    if (!d.important) {
      if (imp == Importance::kYes) return;
      apply(d.property, d.reading, certain && imp == Importance::kNo);
      return;
    }
    apply(d.property, d.reading, certain);
    imp = certain && d.reading.certain ? Importance::kYes : std::max(imp, Importance::kMaybe);
  }

  // The rules' cascade `sheets` after this one.
  void follow(const Cascade& sheets) {
    for (size_t k = 0; k < kDrawnReferenceKinds; ++k) {
      if (sheets.keeps_[k]) add_to(value_[k].added, sheets.value_[k].added);
      else value_[k] = sheets.value_[k];
    }
    importance_ = sheets.importance_;
  }

  // What may be added wherever it would stand.
  void add(const Cascade& more) {
    for (size_t k = 0; k < kDrawnReferenceKinds; ++k) {
      add_to(value_[k].added, *more.value_[k].set);
      add_to(value_[k].added, more.value_[k].added);
    }
  }

  void values(StyledValues& out) const {
    auto names_nothing = [](const StyledValue& v) { return v.names.empty() && !v.context_fill && !v.context_stroke; };
    for (size_t k = 0; k < kDrawnReferenceKinds; ++k) {
      const Value& v = value_[k];
      const bool inherited = is_inherited(static_cast<DrawnReferenceKind>(k));
      if (names_nothing(*v.set) && names_nothing(v.added) && (v.set->inherits || v.added.inherits) == inherited) {
        continue;
      }
      out[k] = *v.set;
      add_to(*out[k], v.added);
    }
  }

 private:
  struct Value {
    const StyledValue* set;  // what the last certain step set, or what stood first
    StyledValue added;       // what uncertain steps added since
  };
  std::array<Value, kDrawnReferenceKinds> value_;
  std::array<bool, kDrawnReferenceKinds> keeps_ = {true, true, true, true, true, true, true, true};
  std::array<Importance, kProperties> importance_{};
};

// What the style sheets do to the elements whose selectors' tests give the
// same answers: the rules that surely match, in the cascade's order, and
// what the rules that may match add.
struct SheetEffect {
  Cascade sure{false};
  Cascade maybe{false};
};

}  // namespace

struct SvgStyle::Sheets {
  // What selectors can tell of an element: its name, whether it is the root,
  // its id where a selector names it, its classes, and the attributes that
  // selectors test. Elements alike in these match the same rules.
  std::string key(const StyledElement& element, ElementFacts& facts) const;
  SheetEffect effect(const StyledElement& element, ElementFacts& facts, uint64_t& looks, uint64_t max_looks) const;

  std::vector<Declaration> declarations;
  std::vector<Rule> rules;
  std::vector<SheetSelector> selectors;
  // Selectors by what their last compound requires: an id, else a class,
  // else a type; the rest may match any element.
  TextMap<std::vector<uint32_t>> by_id, by_class, by_type;
  std::vector<uint32_t> any;
  std::vector<std::string> tested_attributes;  // names an attribute selector tests, each once
  TextMap<bool> tested_attribute_set;
  // The effects that took the most work to find, by key; at most
  // kKeptEffects (a few megabytes), the rest found again for each element.
  TextMap<SheetEffect> effects;
  // Room reused from one value and one element to the next: the components
  // of a value; an element's presentation attributes (at most one per
  // property, so the cascade's references into it hold) and style attribute.
  std::vector<Component> scratch;
  std::vector<Declaration> attribute_readings;
  std::vector<Declaration> style_readings;
  SheetEffect found;  // the effect of the element at hand, when not kept
  // Presentation attributes as read, by property and value as written in the
  // document: large drawings repeat a few (colours). At most
  // kKeptReadings, of short values; the rest are read each time.
  TextMap<std::optional<Reading>> readings;
  std::optional<Reading> reading;  // the one at hand, when not kept
  static constexpr size_t kKeptReadings = 4096;
  static constexpr size_t kKeptReadingBytes = 64;

  // The reading of presentation attribute `a` of `element`, property `p`;
  // nullopt when it is not written.
  const std::optional<Reading>& attribute_reading(const StyledElement& element, Property p, const XmlAttribute& a) {
    const bool keep = a.value.size() <= kKeptReadingBytes;
    std::string key;
    if (keep) {
      key = std::string(1, static_cast<char>(p)) + a.value;
      if (const auto it = readings.find(key); it != readings.end()) return it->second;
    }
    const auto text = element.written(element.doc.nodes[element.node].name, a.name, a.value);
    reading = text ? std::optional(read_value(p, *text, false, scratch)) : std::nullopt;
    if (!keep || readings.size() >= kKeptReadings) return reading;
    return readings.emplace(std::move(key), std::move(reading)).first->second;
  }

  Sheets() { attribute_readings.reserve(kProperties); }
  static constexpr size_t kKeptEffects = 4096;
  static constexpr uint64_t kKeptEffectLooks = 32;

  void add_rule(std::string_view prelude, std::string_view block) {
    // A list is read only when every selector in it is: one the renderer
    // refuses drops the rule.
    std::vector<Selector> list;
    bool plain = true;
    size_t i = 0;
    while (i <= prelude.size()) {
      const size_t start = i;
      while (i < prelude.size() && prelude[i] != ',') i = component_end(prelude, i);
      const std::string_view text = trim_css_spaces(prelude.substr(start, i - start));
      if (text.empty()) return;  // an empty selector: the rule is nothing
      list.push_back(read_selector(text));
      plain = plain && list.back().plain;
      ++i;
    }
    Rule rule{static_cast<uint32_t>(declarations.size()), 0};
    for_each_declaration(block, [&](std::string_view name, std::string_view value) {
      const auto p = property_named(name);
      if (!p) return;
      const auto [text, important] = without_important(value);
      declarations.push_back(Declaration{*p, important, read_value(*p, text, important, scratch)});
      ++rule.count;
    });
    if (rule.count == 0) return;
    const auto rule_index = static_cast<uint32_t>(rules.size());
    rules.push_back(rule);
    for (Selector& s : list) {
      const auto index = static_cast<uint32_t>(selectors.size());
      const uint32_t specificity = s.last.specificity();
      const bool certain = plain && !s.combinator;
      if (!s.last.ids.empty()) by_id[s.last.ids[0]].push_back(index);
      else if (!s.last.classes.empty()) by_class[s.last.classes[0]].push_back(index);
      else if (!s.last.type.empty()) by_type[s.last.type].push_back(index);
      else any.push_back(index);
      for (const AttributeTest& t : s.last.attributes) {
        if (tested_attribute_set.emplace(t.name, true).second) tested_attributes.push_back(t.name);
      }
      selectors.push_back(SheetSelector{std::move(s.last), rule_index, specificity, certain});
    }
  }
};

SvgStyle::SvgStyle() : sheets_(std::make_unique<Sheets>()) {}
SvgStyle::~SvgStyle() = default;

void SvgStyle::add_sheet(std::string_view css) {
  size_t i = 0;
  while (true) {
    i = skip_css_spaces(css, i);
    if (i >= css.size()) break;
    if (css.substr(i, 4) == "<!--" || css.substr(i, 3) == "-->") {
      i += css[i] == '<' ? 4 : 3;
      continue;
    }
    if (css[i] == '@') {
      i = at_rule_end(css, i);
      continue;
    }
    const size_t start = i;
    while (i < css.size() && css[i] != '{') i = component_end(css, i);
    if (i >= css.size()) break;  // a selector without a block is nothing
    const size_t end = block_end(css, i);
    const size_t inner_end = css[end - 1] == '}' && end > i + 1 ? end - 1 : end;
    sheets_->add_rule(css.substr(start, i - start), css.substr(i + 1, inner_end - i - 1));
    i = end;
  }
}

std::string SvgStyle::Sheets::key(const StyledElement& element, ElementFacts& facts) const {
  std::string key(element.name);
  key += element.root() ? "\1" : "\2";
  auto add = [&](const std::optional<std::string>& text) { key += text ? "\1" + *text : "\2"; };
  const auto& id = facts.attribute("id");
  add(id && by_id.contains(*id) ? id : std::nullopt);
  add(facts.attribute("class"));
  for (const std::string& name : tested_attributes) {
    // The root's size is the sanitiser's own, and no test of it is decided.
    const bool own_size = element.root() && (name == "width" || name == "height");
    add(own_size ? std::nullopt : facts.attribute(name));
  }
  return key;
}

SheetEffect SvgStyle::Sheets::effect(const StyledElement& element, ElementFacts& facts, uint64_t& looks,
                                     uint64_t max_looks) const {
  struct Match {
    uint32_t specificity;
    uint32_t rule;
  };
  std::vector<Match> certain;
  std::vector<uint32_t> uncertain;
  auto try_all = [&](const std::vector<uint32_t>& list) {
    for (const uint32_t index : list) {
      if (++looks > max_looks) return;
      const SheetSelector& sel = selectors[index];
      if (!may_match(sel.last, facts, looks, max_looks)) continue;
      if (sel.certain) certain.push_back(Match{sel.specificity, sel.rule});
      else uncertain.push_back(sel.rule);
    }
  };
  auto bucket = [&](const TextMap<std::vector<uint32_t>>& map, std::string_view key) {
    if (const auto it = map.find(key); it != map.end()) try_all(it->second);
  };
  if (const auto& id = facts.attribute("id")) bucket(by_id, *id);
  for (const std::string_view c : facts.classes()) bucket(by_class, c);
  bucket(by_type, element.name);
  try_all(any);
  if (looks > max_looks) return {};
  // By specificity, then by the document (rules are numbered in its order).
  std::sort(certain.begin(), certain.end(), [](const Match& a, const Match& b) {
    return a.specificity != b.specificity ? a.specificity < b.specificity : a.rule < b.rule;
  });
  SheetEffect effect;
  auto declare_rule = [&](Cascade& cascade, uint32_t rule, bool sure) {
    const Rule& r = rules[rule];
    looks += r.count;
    for (uint32_t d = r.first; d < r.first + r.count; ++d) cascade.declare(declarations[d], sure);
  };
  for (const Match& m : certain) declare_rule(effect.sure, m.rule, true);
  for (const uint32_t rule : uncertain) declare_rule(effect.maybe, rule, false);
  return effect;
}

std::optional<std::string> StyledElement::attribute(std::string_view attribute_name) const {
  const std::string* value = doc.attribute(node, "", attribute_name);
  if (!value) return std::nullopt;
  return written(doc.nodes[node].name, attribute_name, *value);
}

void SvgStyle::values(const StyledElement& element, StyledValues& out, uint64_t& looks, uint64_t max_looks) {
  Sheets& s = *sheets_;
  for (std::optional<StyledValue>& v : out) v.reset();
  // The element's own readings, which the cascade refers to: its
  // presentation attributes, and its style attribute's declarations, all
  // read before any is applied.
  std::vector<Declaration>& attributes = s.attribute_readings;
  std::vector<Declaration>& style = s.style_readings;
  attributes.clear();
  style.clear();
  const XmlNode& n = element.doc.nodes[element.node];
  for (uint32_t i = n.attr_begin; i < n.attr_end; ++i) {
    const XmlAttribute& a = element.doc.attributes[i];
    if (a.ns != 0) continue;
    const bool is_style = a.name == "style";
    const auto p = is_style ? std::nullopt : property_named(a.name);
    if (!is_style && (!p || *p == kMarker)) continue;  // `marker` is a shorthand only, no attribute
    if (p) {
      const std::optional<Reading>& r = s.attribute_reading(element, *p, a);
      if (r && !r->dropped) attributes.push_back(Declaration{*p, false, *r});
      continue;
    }
    const auto text = element.written(n.name, a.name, a.value);
    if (!text) continue;
    for_each_declaration(*text, [&](std::string_view name, std::string_view value) {
      const auto property = property_named(name);
      if (!property) return;
      ++looks;
      const auto [core, important] = without_important(value);
      style.push_back(Declaration{*property, important, read_value(*property, core, important, s.scratch)});
    });
  }
  if (s.selectors.empty() && style.empty()) {
    // Presentation attributes alone: what the cascade would give, without
    // it (most elements of large drawings).
    for (Declaration& d : attributes) {
      const DrawnReferenceKind kind = kinds_of(d.property).front();  // an attribute sets one property
      const bool inherited = is_inherited(kind);
      StyledValue& v = d.reading.value;
      v.inherits = v.inherits || (inherited && !d.reading.certain);
      if (v.names.empty() && !v.context_fill && !v.context_stroke && v.inherits == inherited) continue;
      out[static_cast<size_t>(kind)] = std::move(v);
    }
    return;
  }
  Cascade cascade(true);
  for (const Declaration& d : attributes) cascade.apply(d.property, d.reading, true);
  const SheetEffect* effect = nullptr;
  if (!s.selectors.empty()) {
    ElementFacts facts(element);
    std::string key = s.key(element, facts);
    looks += 1 + s.tested_attributes.size() + key.size() / 64;
    if (const auto it = s.effects.find(key); it != s.effects.end()) {
      effect = &it->second;
    } else {
      const uint64_t before = looks;
      s.found = s.effect(element, facts, looks, max_looks);
      if (looks > max_looks) return;
      effect = &s.found;
      if (looks - before >= Sheets::kKeptEffectLooks && s.effects.size() < Sheets::kKeptEffects) {
        s.effects.emplace(std::move(key), s.found);
      }
    }
    cascade.follow(effect->sure);
  }
  for (const Declaration& d : style) cascade.declare(d, true);
  // A rule that may match adds what it names, wherever it would stand.
  if (effect) cascade.add(effect->maybe);
  cascade.values(out);
}

}  // namespace iw
