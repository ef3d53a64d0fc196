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
  return svg_element_count(d, svg_drawn_elements(d, max), max);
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

  // The renderer refuses a `use` only while that same `use` is being drawn.
  // svg, g, use, and the use's copy of g (g and the use again, refused there).
  EXPECT_EQ(count(root("", "<g id='a'><use href='#a'/></g>"), 100), 5u);
  // A `use` of itself draws nothing more: svg, use, and its one refused copy.
  EXPECT_EQ(count(root("", "<use id='u' href='#u'/>"), 100), 3u);
  // Two uses of each other: each draws the other, which draws it again (refused).
  EXPECT_EQ(count(root("", "<use id='b' href='#c'/><use id='c' href='#b'/>"), 100), 7u);

  EXPECT_FALSE(within(root("", levels(10)), 500000));
  EXPECT_TRUE(within(root("", levels(5)), 500000));
}

std::string repeat(std::string_view text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

std::string rects(int n) { return repeat("<rect width='1' height='1'/>", n); }

// A polyline of `n` points, `attributes` on it.
std::string polyline(int n, std::string_view attributes) {
  std::string points;
  for (int i = 0; i < n; ++i) points += std::to_string(i) + "," + std::to_string(i) + " ";
  return "<polyline points='" + points + "' " + std::string(attributes) + "/>";
}

// Patterns p0 ... p<n-1> of `k` rects each, every rect of p<i> filled with
// p<i-1>, and one rect filled with the last.
std::string pattern_chain(int n, int k) {
  std::string defs = "<pattern id='p0' width='10' height='10'>" + rects(k) + "</pattern>";
  for (int i = 1; i < n; ++i) {
    defs += "<pattern id='p" + std::to_string(i) + "' width='10' height='10'>" +
            repeat("<rect width='10' height='10' fill='url(#p" + std::to_string(i - 1) + ")'/>", k) + "</pattern>";
  }
  return "<defs>" + defs + "</defs><rect width='10' height='10' fill='url(#p" + std::to_string(n - 1) + ")'/>";
}

// Shapes whose copies multiply, each as a body of the root for a size `n`.
// The counts are of the small size, worked out by the rules that the count's
// comment gives (checked against the renderer by drawing each shape and
// counting the shapes it drew); every element written counts once where it
// stands, and each drawing of a pattern, mask, clip path, marker or filter
// counts that element too. At the large size each stands for more than the
// cap, and a file of at most a few hundred kilobytes.
struct MultiplyingCase {
  const char* name;
  std::string (*body)(int n);
  int small;
  uint64_t count;
  int large;
};

TEST(SvgTree, ElementCountFollowsEveryReferenceTheRendererDraws) {
  const MultiplyingCase cases[] = {
      // n uses of their own ancestor, beside a rect: g draws 1 + n f(n - 1)
      // copies of itself (1, 2, 5, 16 for n = 0..3), each of 2 + n elements,
      // and the svg: 1 + 16 x 5.
      {"uses of their own ancestor",
       [](int n) { return "<g id='a'>" + rects(1) + repeat("<use href='#a'/>", n) + "</g>"; }, 3, 81, 9},
      // Two groups with n uses of each other and a rect each; a group's copy
      // inside the other draws the other again, whose own uses it has not yet
      // taken. For n = 1: each group draws 3 elements, 2 of the other and 3
      // of itself again (the use back refused): 1 + 2 x (3 + 3 + 3) = 19.
      {"two groups that use each other",
       [](int n) {
         return "<g id='a'>" + rects(1) + repeat("<use href='#b'/>", n) + "</g><g id='b'>" + rects(1) +
                repeat("<use href='#a'/>", n) + "</g>";
       },
       1, 19, 6},
      // n rects filled with a pattern of n rects: svg, defs, pattern, n + n
      // rects, and each fill draws the pattern and its n rects: 3 + 2n + n(n + 1).
      {"a pattern filling many shapes",
       [](int n) {
         return "<defs><pattern id='p' width='10' height='10'>" + rects(n) + "</pattern></defs>" +
                repeat("<rect width='10' height='10' fill='url(#p)'/>", n);
       },
       3, 21, 720},
      // Fill and stroke each draw it: 3 + 2n + 2n(n + 1).
      {"a pattern as fill and stroke",
       [](int n) {
         return "<defs><pattern id='p' width='10' height='10'>" + rects(n) + "</pattern></defs>" +
                repeat("<rect width='10' height='10' fill='url(#p)' stroke='url(#p)'/>", n);
       },
       3, 33, 510},
      // A group's fill is drawn for each shape in it, not for the group: 4 + 2n + n(n + 1).
      {"a pattern inherited from a group",
       [](int n) {
         return "<defs><pattern id='p' width='10' height='10'>" + rects(n) + "</pattern></defs><g fill='url(#p)'>" +
                repeat("<rect width='10' height='10'/>", n) + "</g>";
       },
       3, 22, 720},
      // A style sheet's fill: svg, style, defs, pattern, n + n rects, and every
      // rect, those of the pattern where they stand too, draws it: 4 + 2n + 2n(n + 1).
      {"a pattern set by a style sheet",
       [](int n) {
         return "<style>rect{fill:url(#p)}</style><defs><pattern id='p' width='10' height='10'>" + rects(n) +
                "</pattern></defs>" + repeat("<rect width='10' height='10'/>", n);
       },
       3, 34, 510},
      // A pattern without children draws those of the pattern its href names;
      // the chain is followed: 5 + 2n + n(n + 1).
      {"a pattern's children through its href",
       [](int n) {
         return "<defs><pattern id='p' width='10' height='10'>" + rects(n) +
                "</pattern><pattern id='q' href='#p'/><pattern id='r' href='#q'/></defs>" +
                repeat("<rect width='10' height='10' fill='url(#r)'/>", n);
       },
       3, 23, 720},
      // n patterns of 2 rects, each rect filled with the pattern before:
      // p<i> draws 3 + 2 p<i-1> (p0: 3), so p2 draws 21; the elements where
      // they stand are svg, defs, 3 patterns, 6 rects and the last rect, and
      // each rect of p1 and p2 draws the pattern before where it stands too:
      // 12 + 21 + 2 x 3 + 2 x 9 = 57.
      {"a chain of patterns", [](int n) { return pattern_chain(n, 2); }, 3, 57, 20},
      // n rects masked with a mask of n rects: 3 + 2n + n(n + 1).
      {"a mask on many shapes",
       [](int n) {
         return "<defs><mask id='m'>" + rects(n) + "</mask></defs>" +
                repeat("<rect width='10' height='10' mask='url(#m)'/>", n);
       },
       3, 21, 720},
      // The same with a clip path.
      {"a clip path on many shapes",
       [](int n) {
         return "<defs><clipPath id='c'>" + rects(n) + "</clipPath></defs>" +
                repeat("<rect width='10' height='10' clip-path='url(#c)'/>", n);
       },
       3, 21, 720},
      // A marker of n rects at the n - 2 middle vertices of a polyline of n
      // points: 4 + n + (n - 2)(n + 1).
      {"a marker at every vertex",
       [](int n) { return "<defs><marker id='k'>" + rects(n) + "</marker></defs>" + polyline(n, "marker-mid='url(#k)'"); },
       4, 18, 720},
      // All three markers, inherited from a group, at the n vertices: 5 + n + n(n + 1).
      {"markers inherited from a group",
       [](int n) {
         return "<defs><marker id='k'>" + rects(n) + "</marker></defs><g style='marker:url(#k)'>" + polyline(n, "") +
                "</g>";
       },
       4, 29, 720},
      // A filter whose feImage draws a group of n rects, on n rects: svg,
      // defs, g, filter, feImage, n + n rects, where the feImage stands its
      // group again, and each rect draws the filter, its feImage and the
      // group: 5 + 2n + (n + 1) + n(n + 3).
      {"an feImage of a group in a filter on many shapes",
       [](int n) {
         return "<defs><g id='g'>" + rects(n) + "</g><filter id='f'><feImage href='#g'/></filter></defs>" +
                repeat("<rect width='10' height='10' filter='url(#f)'/>", n);
       },
       3, 33, 720},
      // References nest: a use of a group of n rects filled with a pattern
      // whose one rect is masked with a mask of n rects. The pattern draws
      // itself, its rect and the mask: n + 3; the group 1 + n(n + 4). The
      // elements where they stand, 6 + 3n, with the mask drawn for the
      // pattern's rect and the pattern for each of the group's, and the group
      // again in each use: 6 + 3n + (n + 1) + n(n + 3) + n(1 + n(n + 4)).
      {"a pattern, a mask and uses nested",
       [](int n) {
         return "<defs><mask id='m'>" + rects(n) + "</mask><pattern id='p' width='10' height='10'>"
                "<rect width='1' height='1' mask='url(#m)'/></pattern><g id='g'>" +
                repeat("<rect width='10' height='10' fill='url(#p)'/>", n) + "</g></defs>" +
                repeat("<use href='#g'/>", n);
       },
       2, 51, 110},
  };
  for (const MultiplyingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(count(root("", c.body(c.small)), 1'000'000), c.count);
    EXPECT_FALSE(within(root("", c.body(c.large)), 500000));
  }
}

// A pattern `id` of n rects in defs: defs, pattern and rects where they stand.
std::string pattern(int n, std::string_view id = "p") {
  return "<defs><pattern id='" + std::string(id) + "' width='10' height='10'>" + rects(n) + "</pattern></defs>";
}

// Each spelling of a value that names a pattern, mask, clip path, filter or
// marker the way the renderer reads it: n elements reach what it names, each
// drawing it (and its n children) once. Counts as in the table above.
TEST(SvgTree, ElementCountReadsValuesAsTheRendererDoes) {
  const MultiplyingCase cases[] = {
      // svg, defs, pattern, n rects, g, n rects; each rect draws the pattern: 4 + 2n + n(n + 1).
      {"fill `inherit` as an attribute",
       [](int n) { return pattern(n) + "<g fill='url(#p)'>" + repeat("<rect fill='inherit'/>", n) + "</g>"; }, 3, 22,
       720},
      {"fill `inherit` in a style attribute",
       [](int n) { return pattern(n) + "<g fill='url(#p)'>" + repeat("<rect style='fill:inherit'/>", n) + "</g>"; },
       3, 22, 720},
      // One element more: the style sheet.
      {"fill `inherit` from a style sheet over the attribute",
       [](int n) {
         return "<style>.i{fill:inherit}</style>" + pattern(n) + "<g fill='url(#p)'>" +
                repeat("<rect class='i' fill='red'/>", n) + "</g>";
       },
       3, 23, 720},
      {"stroke `inherit`",
       [](int n) { return pattern(n) + "<g stroke='url(#p)'>" + repeat("<rect stroke='inherit'/>", n) + "</g>"; }, 3,
       22, 720},
      // Not inherited, but `inherit` takes the group's: the group draws the
      // mask too: 4 + 2n + (n + 1)(n + 1).
      {"mask `inherit`",
       [](int n) {
         return "<defs><mask id='m'>" + rects(n) + "</mask></defs><g mask='url(#m)'>" +
                repeat("<rect mask='inherit'/>", n) + "</g>";
       },
       3, 26, 720},
      {"clip path `inherit`",
       [](int n) {
         return "<defs><clipPath id='c'>" + rects(n) + "</clipPath></defs><g clip-path='url(#c)'>" +
                repeat("<rect style='clip-path:inherit'/>", n) + "</g>";
       },
       3, 26, 720},
      {"filter `inherit`",
       [](int n) {
         return "<defs><filter id='f'>" + repeat("<feFlood/>", n) + "</filter></defs><g filter='url(#f)'>" +
                repeat("<rect filter='inherit'/>", n) + "</g>";
       },
       3, 26, 720},
      // svg, defs, marker, n rects, g, n paths; each path draws it at its
      // start: 4 + 2n + n(n + 1).
      {"marker `inherit`",
       [](int n) {
         return "<defs><marker id='k'>" + rects(n) + "</marker></defs><g marker-start='url(#k)'>" +
                repeat("<path d='M0 0L1 1' marker-start='inherit'/>", n) + "</g>";
       },
       3, 22, 720},
      // A declaration the renderer cannot read is dropped: the attribute
      // stands. svg, defs, pattern, n + n rects: 3 + 2n + n(n + 1).
      {"an invalid style value over the attribute",
       [](int n) { return pattern(n) + repeat("<rect fill='url(#p)' style='fill:bogus'/>", n); }, 3, 21, 720},
      {"an invalid value under a group",
       [](int n) { return pattern(n) + "<g fill='url(#p)'>" + repeat("<rect fill='x'/>", n) + "</g>"; }, 3, 22, 720},
      {"`fill: url(#p) !important`, dropped, under a group",
       [](int n) {
         return pattern(n) + "<g fill='url(#p)'>" + repeat("<rect style='fill:url(#missing) !important'/>", n) + "</g>";
       },
       3, 22, 720},
      // url() tokens: a quoted url runs to its quote, an unquoted one to ')'.
      {"a quoted url holding ')'",
       [](int n) { return pattern(n, "a)b") + repeat("<rect fill='url(\"#a)b\")'/>", n); }, 3, 21, 720},
      {"an unquoted url holding ';' in a style attribute",
       [](int n) { return pattern(n, "a;b") + repeat("<rect style='fill:url(#a;b)'/>", n); }, 3, 21, 720},
      {"a quoted url holding ';' in a style sheet",
       [](int n) {
         return "<style>rect.c{fill:url('#a;b')}</style>" + pattern(n, "a;b") + repeat("<rect class='c'/>", n);
       },
       3, 22, 720},
      // Each filter of a list is drawn: 3 + 2n + 2n(n + 1).
      {"a list of filters",
       [](int n) {
         return "<defs><filter id='f'>" + repeat("<feFlood/>", n) + "</filter></defs>" +
                repeat("<rect filter='url(#f) url(#f)'/>", n);
       },
       3, 33, 510},
      // A marker's context-fill is the path's fill: svg, 2 defs, pattern,
      // marker, n + n rects, n paths; each path draws the pattern, the marker
      // and, for each rect in it, the pattern again: 5 + 3n + n(n + 2)(n + 1).
      {"context-fill in a marker",
       [](int n) {
         return pattern(n) + "<defs><marker id='k'>" + repeat("<rect fill='context-fill'/>", n) + "</marker></defs>" +
                repeat("<path d='M0 0L1 1' fill='url(#p)' marker-start='url(#k)'/>", n);
       },
       3, 74, 80},
      // A use's context-stroke is its stroke: svg, 2 defs, pattern, n + 1
      // rects, n uses, each drawing a copy of the rect, whose fill and stroke
      // both draw the pattern: 5 + 2n + n(2n + 3).
      {"context-stroke in a use",
       [](int n) {
         return pattern(n) + "<defs><rect id='r' fill='context-stroke'/></defs>" +
                repeat("<use href='#r' stroke='url(#p)'/>", n);
       },
       3, 38, 510},
  };
  for (const MultiplyingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(count(root("", c.body(c.small)), 1'000'000), c.count);
    EXPECT_FALSE(within(root("", c.body(c.large)), 500000));
  }
}

// Which value wins where several set it: presentation attribute, then the
// style sheets by specificity and order, then the style attribute, with
// `!important`. The pattern is drawn (for a circle of class c) or not:
// svg, style, defs, pattern and its 3 rects, the circle: 8, and 4 more when
// the pattern is drawn.
TEST(SvgTree, ElementCountTakesTheValueTheCascadeGives) {
  struct Case {
    const char* name;
    std::string sheet;
    std::string circle;
    bool drawn;
  };
  const Case cases[] = {
      {"a sheet over the attribute", ".c{fill:url(#p)}", "fill='red'", true},
      {"the style attribute over a sheet", ".c{fill:url(#p)}", "style='fill:red'", false},
      {"an important sheet over the style attribute", ".c{fill:url(#p) none !important}", "style='fill:red'", true},
      {"a class over a type", ".c{fill:red} circle{fill:url(#p)}", "", false},
      {"an id over classes", "#i{fill:url(#p)} .c.c.c{fill:red}", "id='i'", true},
      {"the later of equal selectors", "circle.c{fill:url(#p)} circle.c{fill:red}", "", false},
      {"a property name in capitals is nothing", ".c{FILL:url(#p)}", "", false},
      {"a rule inside @media is not applied", "@media all{.c{fill:url(#p)}}", "", false},
      {"an attribute test", "[r='2']{fill:url(#p)}", "r='2'", true},
      {"an attribute test that fails", "[r='3']{fill:url(#p)}", "r='2'", false},
      {"an attribute the sanitiser drops", "[data-x]{fill:url(#p)}", "data-x='1'", false},
      {"a type written in capitals", "CIRCLE{fill:url(#p)}", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = "<style>" + c.sheet + "</style>" + pattern(3) + "<circle class='c' " + c.circle + "/>";
    EXPECT_EQ(count(root("", body), 100), c.drawn ? 12u : 8u);
  }
}

// A style sheet's property counts only where its selector may match: one
// path of many takes the marker of 10 rects, which every path drawing it at
// both ends would put past the cap. svg, style, defs, marker and its 10
// rects, and the paths: 14 + n, and 22 for the one at both of its ends.
TEST(SvgTree, ElementCountTakesASheetRuleOnlyWhereItsSelectorMatches) {
  struct Case {
    const char* name;
    const char* sheet;
    const char* one;  // the attributes of the path the rule is for
  };
  const Case cases[] = {
      {"a class", ".route{marker:url(#k)}", "class='route'"},
      {"an id", "#route{marker-start:url(#k);marker-end:url(#k)}", "id='route'"},
      {"a type and a class", "path.route{marker:url(#k)}", "class='x route'"},
      {"an attribute value", "[stroke~=blue]{marker:url(#k)}", "stroke='blue'"},
      {"a combinator, taken to match where its last compound does", "g > .route{marker:url(#k)}", "class='route'"},
      {"a list of selectors", ".a, .route, #b{marker:url(#k)}", "class='route'"},
  };
  const int n = 30000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = std::string("<style>") + c.sheet + "</style><defs><marker id='k'>" + rects(10) +
                             "</marker></defs><path d='M0 0L1 1' " + c.one + "/>" +
                             repeat("<path d='M0 0L1 1' class='road' stroke='red'/>", n - 1);
    EXPECT_EQ(count(root("", body), 500000), 14u + n + 22u);
  }
}

// Markers by kind along path data, as librsvg 2.54 draws them.
TEST(SvgTree, MarkersFollowTheRenderersRulesForSubpathsAndLonePoints) {
  struct Case {
    const char* d;
    uint32_t start, mid, end;
  };
  const Case cases[] = {
      {"M1 1", 0, 1, 0},
      {"M0 0 M1 1 M2 2", 0, 3, 0},
      {"M0 0L1 1M2 2M3 3L4 4", 2, 1, 2},
      {"M0 0 L1 1 M2 2 M3 3 L4 4 M5 5 M6 6 L7 7", 3, 2, 3},
      // A new subpath after a segment goes on with marker-mid; after a
      // closepath a moveto starts afresh.
      {"M0 0 L1 1 M2 2 L3 3", 1, 1, 1},
      {"M0 0 Z M1 1 M2 2", 1, 1, 1},
      // Read up to the first fault: a comma before a command, an "e" without
      // exponent; a letter that is no command is passed over before a moveto.
      {"M0 0 L1 1, M2 2", 1, 0, 1},
      {"M0 0 l1e 1", 0, 1, 0},
      {"M0 0 L1 1 x M5 5 L6 6", 1, 1, 1},
      // An arc that ends where it starts is nothing; with a radius near 0 it is a line.
      {"M0 0 a5 5 0 0 0 0 0", 0, 1, 0},
      {"M0 0 a1e-9 5 0 0 0 0 0", 1, 0, 1},
      {"M0 0 a5 5 0 1110 10", 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    const MarkerCounts m = path_marker_counts(c.d);
    EXPECT_EQ(m.start, c.start);
    EXPECT_EQ(m.mid, c.mid);
    EXPECT_EQ(m.end, c.end);
  }
}

// A reference the renderer refuses while its element is being drawn adds
// nothing there; these stay small however the document nests them.
TEST(SvgTree, ElementCountStopsWhereTheRendererRefuses) {
  struct Case {
    const char* name;
    std::string body;
    uint64_t count;
  };
  const Case cases[] = {
      // svg, defs, pattern, 2 rects, the outer rect; each fill of p draws p
      // and its 2 rects, the one inside it refused there: 6 + 3 + 3.
      {"a pattern filling its own child", "<defs><pattern id='p'><rect/><rect fill='url(#p)'/></pattern></defs>"
                                          "<rect fill='url(#p)'/>", 12},
      {"a mask on its own child", "<defs><mask id='m'><rect/><rect mask='url(#m)'/></mask></defs>"
                                  "<rect mask='url(#m)'/>", 12},
      {"a marker in its own marker", "<defs><marker id='k'><rect/><line marker-end='url(#k)'/></marker></defs>"
                                     "<line marker-end='url(#k)'/>", 12},
      // Patterns whose hrefs loop have no children to draw: svg, defs, 2
      // patterns, the rect and the pattern it names.
      {"patterns whose hrefs loop", "<defs><pattern id='p' href='#q'/><pattern id='q' href='#p'/></defs>"
                                    "<rect fill='url(#p)'/>", 6},
      // What a property names must be of its kind: a gradient, a group named
      // as a mask, and a missing element draw nothing.
      {"names of other kinds", "<defs><linearGradient id='l'><stop/></linearGradient><g id='g'><rect/></g></defs>"
                               "<rect fill='url(#l)' mask='url(#g)' stroke='url(#missing)'/>", 7},
      // A shape's own fill hides the group's; a rect has no markers; a group
      // draws no fill itself.
      {"fills hidden, markers not drawn", "<defs><pattern id='p'><rect/></pattern><marker id='k'><rect/></marker>"
                                          "</defs><g fill='url(#p)' marker-start='url(#k)'><rect fill='red'/></g>", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(count(root("", c.body), 100), c.count);
  }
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
