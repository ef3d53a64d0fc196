// SVG facts from the tree: the intrinsic size and the element count, which is
// taken on what the sanitiser gives the renderer.

#include "core/decode/svg/svg_tree.h"

#include <gtest/gtest.h>

#include <string>

#include "core/decode/svg/svg_sanitizer.h"

namespace iw {
namespace {

XmlDocument parse(const std::string& xml) {
  auto r = parse_xml(xml);
  EXPECT_TRUE(r) << r.error().message;
  return r ? std::move(*r) : XmlDocument{};
}

std::string root(std::string_view attributes, std::string_view body = "") {
  return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' " +
         std::string(attributes) + ">" + std::string(body) + "</svg>";
}

struct SizeCase {
  const char* attributes;
  float width;  // 0: the size is invalid
  float height;
};

TEST(SvgTree, IntrinsicSize) {
  const SizeCase cases[] = {
      {"width='10' height='20'", 10, 20},
      {"width=' 10px ' height='+2e1'", 10, 20},
      {"width='1in' height='2pt'", 72, 2},
      {"width='2.54cm' height='25.4mm'", 72, 72},
      {"width='1pc' height='1em'", 12, 12},
      {"width='2ex' height='.5'", 12, 0.5f},
      {"", 100, 100},
      {"width='50%'", 50, 100},
      {"viewBox='0 0 300 150'", 300, 150},
      {"width='50%' viewBox='-5,-5, 300,150'", 150, 150},
      {"width='200' viewBox='0 0 300 150'", 200, 150},
      {"width='abc' height='10 px'", 100, 100},  // not lengths: as if absent
      {"viewBox='0 0 0 10'", 100, 100},          // an empty viewBox counts as absent
      {"viewBox='0 0 10'", 100, 100},
      {"width='0.4' height='1'", 0.4f, 1},
      {"width='0'", 0, 0},
      {"height='-5'", 0, 0},
      {"width='1e39'", 0, 0},  // beyond single precision
      {"width='1e-50'", 0, 0},
      {"width='0%'", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    const auto size = svg_intrinsic_size(parse(root(c.attributes)));
    if (c.width == 0) {
      EXPECT_FALSE(size.has_value());
      continue;
    }
    ASSERT_TRUE(size.has_value());
    EXPECT_FLOAT_EQ(size->width, c.width);
    EXPECT_FLOAT_EQ(size->height, c.height);
  }
}

uint64_t count(const std::string& xml, uint64_t max) {
  const XmlDocument d = parse(xml);
  return svg_element_count(d, svg_drawn_elements(d), max);
}

bool within(const std::string& xml, uint64_t max) { return count(xml, max) <= max; }

// Levels of ten uses each, after `before` in the defs, the top level's group
// named `top` and the use of it naming `use` (when given): ten levels stand for about 3 x 10^9 elements in a file of a few
// hundred bytes; five levels for about 36000.
std::string levels(int count, std::string_view before = "", std::string_view top = "",
                   std::string_view use = "") {
  std::string defs = "<g id='l0'><rect/></g>";
  for (int i = 1; i < count; ++i) {
    const std::string id = i == count - 1 && !top.empty() ? std::string(top) : "l" + std::to_string(i);
    defs += "<g id='" + id + "'>";
    for (int k = 0; k < 10; ++k) defs += "<use href='#l" + std::to_string(i - 1) + "'/>";
    defs += "</g>";
  }
  const std::string href = use.empty() ? "#l" + std::to_string(count - 1) : std::string(use);
  return "<defs>" + std::string(before) + defs + "</defs><use href='" + href + "'/>";
}

TEST(SvgTree, ElementCountExpandsUse) {
  // svg, defs, g, 2 rects, and two uses each standing for g and its rects.
  const std::string shared = root(
      "", "<defs><g id='a'><rect/><rect/></g></defs><use href='#a'/><use xlink:href=' #a'/>"
          "<use href='other.svg#a'/><use href='#missing'/>");
  EXPECT_TRUE(within(shared, 15));
  EXPECT_FALSE(within(shared, 14));

  // A reference cycle adds nothing (the renderer draws nothing for it).
  EXPECT_TRUE(within(root("", "<g id='a'><use href='#a'/></g><use id='b' href='#c'/><use id='c' href='#b'/>"), 6));

  EXPECT_FALSE(within(root("", levels(10)), 500000));
  EXPECT_TRUE(within(root("", levels(5)), 500000));
}

// The renderer resolves an id to the first element that has it in the clean
// document, with the id as written there. An id on an element the sanitiser
// leaves out, met first, must not stand in for the element the renderer
// draws: each of these documents is the ten levels above, which the cap
// refuses.
TEST(SvgTree, ElementCountResolvesIdsAsTheRendererDoes) {
  struct Case {
    const char* what;
    std::string body;
  };
  const Case cases[] = {
      {"ids on elements left out", levels(10, "<title id='l9'/><text id='l9'/><script id='l9'/><g id='l9' "
                                              "systemLanguage='fr'/><g id='l9' requiredExtensions='x'/>")},
      {"an id inside a subtree left out", levels(10, "<foreignObject><g id='l9'/></foreignObject>")},
      {"an id in a branch a switch does not take", levels(10, "<switch><g/><g id='l9'/></switch>")},
      {"an id in a style sheet's element", levels(10, "<style id='x'><g id='l9'/></style>")},
      // Written as "big group", the group comes first with that id; the
      // rect's id is the same text without cleaning.
      {"an id written without its comment", levels(10, "", "big/**/group", "#big group") + "<rect id='big group'/>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(within(root("", c.body), 500000));
  }

  // Elements left out are not counted: the svg and the rect.
  EXPECT_EQ(count(root("", "<title/><desc/><text><tspan/></text><foreignObject><g/></foreignObject><rect/>"), 100),
            2u);
}

TEST(SvgTree, NumbersAndFragments) {
  EXPECT_EQ(parse_svg_number("-1.5e3"), -1500.0);
  EXPECT_EQ(parse_svg_number("1e"), std::nullopt);
  EXPECT_EQ(parse_svg_number("."), std::nullopt);
  EXPECT_EQ(parse_svg_number("0x10"), std::nullopt);
  EXPECT_EQ(parse_svg_number("inf"), std::nullopt);
  EXPECT_EQ(href_fragment(" #a "), "a");
  EXPECT_EQ(href_fragment("#"), std::nullopt);
  EXPECT_EQ(href_fragment("a.svg#a"), std::nullopt);
}

}  // namespace
}  // namespace iw
