// The SVG stages as the request loop calls them: parse_svg, svg_render_scale
// and render_svg, with their checks, their numbers and the pixels they give.

#include "core/decode/svg/svg.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/decode/svg/data_url.h"
#include "core/decode/svg/svg_caps.h"

namespace iw {
namespace {

// Reads IW_FIXTURES_DIR/area/name as bytes, with area "svg" unless another is given. An empty
// result is reported with the file name but still returned, so the caller's own check fails next.
std::string fixture(const std::string& name, const std::string& area = "svg") {
  std::ifstream in(std::string(IW_FIXTURES_DIR) + "/" + area + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_FALSE(ss.str().empty()) << name;
  return ss.str();
}

// A byte view over the string's buffer, valid only while that string lives; every caller passes a
// string that outlives the call.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The attributes and body are inserted as written, with no escaping, after a root that declares
// both namespaces.
std::string svg(std::string_view attributes, std::string_view body = "") {
  return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' " +
         std::string(attributes) + ">" + std::string(body) + "</svg>";
}

// Lifts both the input pixel limit and the memory limit. The side-over-32-bits row shows that the
// memory limit then reads as 18446744073709551615 bytes.
ResolvedLimits unlimited() {
  ResolvedLimits l;
  l.limitInputPixels = kUnlimited;
  l.limitAllocatorMemoryBytes = kUnlimited;
  return l;
}

struct ParseFault {
  const char* name;
  std::string input;
  ErrorKind kind;
  std::string message;
};

TEST(Svg, ParseFaults) {
  // The 0.4 row fails differently from width 0: it passes the invalid-size check and is refused
  // only once 0.4 rounds to a zero width. The huge row's 100000 × 100000 = 10000000000 pixels
  // exceed the default input pixel limit.
  const ParseFault cases[] = {
      {"gzip", "\x1F\x8B\x08\x00", ErrorKind::DecodeFailed,
       "invalid SVG: SVG data is compressed, which is not supported"},
      {"not UTF-8 after the tag", svg("width='1' height='1'", "<!-- \xC3\x28 -->"), ErrorKind::DecodeFailed,
       "invalid SVG: provided data has not an UTF-8 encoding"},
      {"XML fault", "<svg xmlns='http://www.w3.org/2000/svg'>", ErrorKind::DecodeFailed,
       "invalid SVG: SVG data parsing failed cause the root node was opened but never closed"},
      {"root outside the SVG namespace", "<svg width='1' height='1'/>", ErrorKind::DecodeFailed,
       "invalid SVG: SVG has an invalid size"},
      {"zero width", svg("width='0' height='1'"), ErrorKind::DecodeFailed, "invalid SVG: SVG has an invalid size"},
      {"0.4 pixel", svg("width='0.4' height='10'"), ErrorKind::DecodeFailed, "image has zero width or height"},
      {"huge", fixture("huge.svg"), ErrorKind::LimitExceeded,
       "input image is 100000x100000 (10000000000 pixels), which exceeds the limit of 268402689 pixels"},
      {"use bomb", fixture("use-bomb.svg"), ErrorKind::DecodeFailed,
       "invalid SVG: the maximum number of SVG elements has been reached"},
      {"entity bomb", fixture("entity-bomb.svg"), ErrorKind::DecodeFailed,
       "invalid SVG: SVG data parsing failed cause a possible entity reference loop is detected at 14:70"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_svg(bytes_of(c.input), ResolvedLimits{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.message);
  }
}

// Sizes round to the nearest integer with halves up: 0.5 gives 1, 50.5 gives 51 and 100.4 gives
// 100. Units convert at 72 per inch, so 3pc, half an inch, is 36. A width past the 32-bit range
// saturates at 4294967295, and with no width or height the viewBox's 30.6 × 20 gives 31 × 20.
TEST(Svg, ParseRoundsTheIntrinsicSize) {
  struct Case {
    const char* attributes;
    uint32_t width, height;
  };
  const Case cases[] = {
      {"width='0.5' height='1'", 1, 1},
      {"width='100.4' height='50.5'", 100, 51},
      {"width='1in' height='3pc'", 72, 36},
      {"width='4294967296' height='1'", 4294967295u, 1},  // saturates
      {"viewBox='0 0 30.6 20'", 31, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    // The limits are lifted because 4294967295 × 1 pixels would otherwise be refused by the
    // default pixel limit before its size is checked.
    auto r = parse_svg(bytes_of(svg(c.attributes)), unlimited());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->width, c.width);
    EXPECT_EQ(r->height, c.height);
  }
}

// The scale is the target over the intrinsic side it constrains: 50/100 = 0.5 and 200/100 = 2.
// withoutEnlargement caps 300/100 = 3 at 1, and with no target the scale is 1. A 90 degree turn
// makes the target width constrain the source height, 25/50 = 0.5, while 180 keeps 25/100 = 0.25.
// With both targets the larger ratio wins, so the result covers: max(10/100, 10/50) = 0.2.
TEST(Svg, RenderScale) {
  struct Case {
    const char* name;
    uint32_t w, h;
    std::optional<uint32_t> tw, th;
    bool without_enlargement;
    int rotate;
    double scale;
  };
  const Case cases[] = {
      {"width 50 of 100", 100, 100, 50, {}, false, 0, 0.5},
      {"width 200 of 100 x 50", 100, 50, 200, {}, false, 0, 2},
      {"withoutEnlargement", 100, 100, 300, {}, true, 0, 1},
      {"no target", 100, 100, {}, {}, false, 0, 1},
      {"quarter turn: width constrains the height", 100, 50, 25, {}, false, 90, 0.5},
      {"half turn does not swap", 100, 50, 25, {}, false, 180, 0.25},
      {"both targets: cover", 100, 50, 10, 10, false, 0, 0.2},
      {"1 x 1 to the largest size", 1, 1, 4294967295u, 4294967295u, false, 0, 4294967295.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResolvedResize resize;
    resize.width = c.tw;
    resize.height = c.th;
    resize.withoutEnlargement = c.without_enlargement;
    // EXPECT_DOUBLE_EQ allows four units in the last place, so even 4294967295.0 must come out
    // almost exactly.
    EXPECT_DOUBLE_EQ(svg_render_scale(c.w, c.h, resize, d4_from_rotate(c.rotate)), c.scale);
  }
}

// A render expected to fail with LimitExceeded: its input, the scale, the limits used for both
// parse and render, and the exact message.
struct RenderFault {
  const char* name;
  std::string input;
  double scale;
  ResolvedLimits limits;
  std::string message;
};

// Each row is refused on a size worked out from the scale and the intrinsic size. A 1 × 1 document
// at 4294967295 exceeds the default 536870912 bytes. At 8589934592 a side passes 32 bits and is
// refused even with unlimited memory. 100 × 100 at 200 is 20000 × 20000 = 400000000 pixels, over
// the pixel limit. 1000 × 1 at 600000 is refused as unrenderable.
TEST(Svg, RenderChecksComeBeforeTheCanvas) {
  // With 2000000000 bytes the third row gets past the memory check, so the message it gives is the
  // input pixel one.
  ResolvedLimits two_gb;
  two_gb.limitAllocatorMemoryBytes = 2000000000;
  const RenderFault cases[] = {
      {"canvas over the memory limit", svg("width='1' height='1'"), 4294967295.0, ResolvedLimits{},
       "output image would be 4294967295x4294967295, which exceeds the memory limit of 536870912 bytes"},
      {"side over 32 bits", svg("width='1' height='1'"), 8589934592.0, unlimited(),
       "output image would be 8589934592x8589934592, which exceeds the memory limit of 18446744073709551615 bytes"},
      {"drawn size over the input pixel limit", svg("width='100' height='100'"), 200, two_gb,
       "input image is 20000x20000 (400000000 pixels), which exceeds the limit of 268402689 pixels"},
      {"wider than can be rendered", svg("width='1000' height='1'"), 600000, unlimited(),
       "SVG can't be rendered at 600000000x600000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsing must succeed for every row: the failure under test belongs to render_svg alone.
    auto doc = parse_svg(bytes_of(c.input), c.limits);
    ASSERT_TRUE(doc) << doc.error().message;
    auto r = render_svg(*doc, c.scale, c.limits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::LimitExceeded);
    EXPECT_EQ(r.error().message, c.message);
  }
}

// The renderer draws a canvas wider than 32,767 pixels in tiles, each of
// which draws the whole document. A group of 100 rects and 99 uses of it
// draw 10,200 instances: 49 tiles of them stay under the cap, 50 do not.
TEST(Svg, ADrawingInTilesCountsTheDocumentOncePerTile) {
  // The group and its 100 rects make 101 elements. Each use adds itself, the group and 100 rects,
  // 102 in all. With the root the document counts 101 + 99 × 102 + 1 = 10200.
  std::string body = "<g id='a'>";
  for (int i = 0; i < 100; ++i) body += "<rect width='1' height='1'/>";
  body += "</g>";
  for (int i = 0; i < 99; ++i) body += "<use href='#a'/>";
  const std::string refused = "invalid SVG: the maximum number of SVG elements has been reached";
  // At its own size, as a metadata request takes it: 49 x 32,767 pixels wide, then one more.
  EXPECT_TRUE(parse_svg(bytes_of(svg("width='1605583' height='1'", body)), ResolvedLimits{}));
  // 1605583 is 49 × 32767, so 49 tiles count 49 × 10200 = 499800 elements and pass. One more pixel
  // needs a 50th tile, 510000 elements, and parse_svg refuses it.
  auto wider = parse_svg(bytes_of(svg("width='1605584' height='1'", body)), ResolvedLimits{});
  ASSERT_FALSE(wider);
  EXPECT_EQ(wider.error().kind, ErrorKind::DecodeFailed);
  EXPECT_EQ(wider.error().message, refused);
  // Drawn larger than its own size: 10 tiles, drawn at 5 times that, 50.
  auto doc = parse_svg(bytes_of(svg("width='327670' height='1'", body)), ResolvedLimits{});
  ASSERT_TRUE(doc) << doc.error().message;
  // 327670 is 10 × 32767, so parsing at its own size counts 10 tiles. Drawn at scale 5 the canvas
  // is 1638350 wide, exactly 50 tiles, and render_svg refuses with the same kind and message as
  // the parse.
  auto drawn = render_svg(*doc, 5, ResolvedLimits{});
  ASSERT_FALSE(drawn);
  EXPECT_EQ(drawn.error().kind, ErrorKind::DecodeFailed);
  EXPECT_EQ(drawn.error().message, refused);
}

// Compared field by field with the defaulted ==. The printer shows each channel as a number, so
// failures read as r,g,b,a.
struct Rgba {
  uint8_t r, g, b, a;
  friend bool operator==(const Rgba&, const Rgba&) = default;
  friend std::ostream& operator<<(std::ostream& o, const Rgba& p) {
    return o << int(p.r) << "," << int(p.g) << "," << int(p.b) << "," << int(p.a);
  }
};

// Rows are width × 4 bytes with no padding. y is widened to size_t before the multiply, so the
// offset is computed in 64 bits.
Rgba pixel(const DecodedImage& image, uint32_t x, uint32_t y) {
  const uint8_t* p = image.pixels.data() + (size_t{y} * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Parses and renders with one set of limits. On either failure it records a non-fatal error and
// returns an empty image, whose zero width then fails the caller's size checks.
DecodedImage render(const std::string& input, double scale = 1.0, const ResolvedLimits& limits = {}) {
  auto doc = parse_svg(bytes_of(input), limits);
  EXPECT_TRUE(doc) << doc.error().message;
  if (!doc) return {};
  auto r = render_svg(*doc, scale, limits);
  EXPECT_TRUE(r) << r.error().message;
  return r ? std::move(*r) : DecodedImage{};
}

// 100.4 × 2 and 50.2 × 2 are 200.8 and 100.4, rounded to 201 × 100. The half-opaque red rect reads
// back as full red with alpha 128, so the pixels are straight, not premultiplied.
TEST(Svg, RenderGivesStraightRgbaAtTheRoundedScale) {
  const DecodedImage image =
      render(svg("width='100.4' height='50.2'", "<rect width='50' height='50' fill='#ff0000' fill-opacity='0.5'/>"), 2);
  ASSERT_EQ(image.layout, PixelLayout::Rgba8);
  ASSERT_EQ(image.width, 201u);   // round(200.8)
  ASSERT_EQ(image.height, 100u);  // round(100.4)
  EXPECT_EQ(pixel(image, 10, 10), (Rgba{255, 0, 0, 128}));
  EXPECT_EQ(pixel(image, 150, 10), (Rgba{0, 0, 0, 0}));  // not covered
  EXPECT_EQ(image.color.primaries, 1);
  EXPECT_EQ(image.color.transfer, 13);
  EXPECT_EQ(image.color.matrix, 1);
}

// The external and embedded fixtures are 32 pixels, the text one 800. A reference outside the
// document leaves the canvas transparent, the data URL fills the left four columns red, and text
// draws nothing anywhere.
TEST(Svg, ExternalReferencesAndTextDrawNothingEmbeddedImagesDraw) {
  const DecodedImage external = render(fixture("image-external.svg"));
  const DecodedImage embedded = render(fixture("image-data-url.svg"));
  const DecodedImage text = render(fixture("text.svg"));
  ASSERT_EQ(external.width * external.height, 32u);
  ASSERT_EQ(embedded.width * embedded.height, 32u);
  ASSERT_EQ(text.width * text.height, 800u);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 0; x < 8; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      EXPECT_EQ(pixel(external, x, y), (Rgba{0, 0, 0, 0}));
      EXPECT_EQ(pixel(embedded, x, y), (x < 4 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 0, 0}));
    }
  }
  for (uint32_t y = 0; y < text.height; ++y) {
    for (uint32_t x = 0; x < text.width; ++x) ASSERT_EQ(pixel(text, x, y), (Rgba{0, 0, 0, 0}));
  }
}

// The four cells are each 4 pixels wide; each is sampled in the row y = 2, at x = cell × 4 + 2.
// Each colour channel may be off by 2, but alpha must be exactly 255.
TEST(Svg, EveryEmbeddedKindIsDrawn) {
  const DecodedImage image = render(fixture("embedded-kinds.svg"));
  ASSERT_EQ(image.width * image.height, 64u);
  const Rgba expected[] = {{0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}, {255, 255, 0, 255}};
  for (int cell = 0; cell < 4; ++cell) {
    SCOPED_TRACE(cell);
    const Rgba p = pixel(image, cell * 4 + 2, 2);
    EXPECT_NEAR(p.r, expected[cell].r, 2);
    EXPECT_NEAR(p.g, expected[cell].g, 2);
    EXPECT_NEAR(p.b, expected[cell].b, 2);
    EXPECT_EQ(p.a, 255);
  }
}

// Parsing passes because 8 × 4 = 32 is within 32. The limit then drops to 15 and the drawing to 2
// × 1, so the canvas fits. The embedded 4 × 4 image is measured at its own 16 pixels and fails.
TEST(Svg, EmbeddedImageOverTheInputPixelLimitFailsTheRequest) {
  ResolvedLimits limits;
  limits.limitInputPixels = 32;  // the document is 8 x 4, its embedded image 4 x 4
  auto doc = parse_svg(bytes_of(fixture("image-data-url.svg")), limits);
  ASSERT_TRUE(doc) << doc.error().message;
  limits.limitInputPixels = 15;
  auto r = render_svg(*doc, 0.25, limits);  // drawn at 2 x 1
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::LimitExceeded);
  EXPECT_EQ(r.error().message, "input image is 4x4 (16 pixels), which exceeds the limit of 15 pixels");
}

std::string base64(std::string_view bytes) {
  return base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string svg_url(std::string_view document) { return "data:image/svg+xml;base64," + base64(document); }

// The data URL of the 4 x 4 red PNG that image-data-url.svg embeds.
std::string red_png_url() {
  // Cuts from the first data: to the next double quote, so the fixture's href must be the first
  // data: in the file and must be double-quoted.
  const std::string text = fixture("image-data-url.svg");
  const size_t from = text.find("data:");
  return text.substr(from, text.find('"', from) - from);
}

std::string repeat(std::string_view text, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += text;
  return out;
}

// An 8 x 8 document whose right half is blue and whose left half is an image
// of `href`, after `uses` uses of a group of ten: 14 + 11 x uses SVG elements
// with `use` expanded. The uses stand in `defs`, so they count but are not
// drawn (drawing half a million elements takes seconds, more under the
// sanitizers).
std::string with_image(std::string_view href, uint64_t uses = 0) {
  // The image is stretched by preserveAspectRatio none over the left 4 × 8 half. Pixel (1,4) shows
  // whether it drew, and (6,4) is always blue.
  return svg("width='8' height='8'", "<defs><g id='a'>" + repeat("<rect/>", 9) + "</g>" +
                                         repeat("<use href='#a'/>", uses) + "</defs>" +
                                         "<rect x='4' width='4' height='8' fill='blue'/>"
                                         "<image width='4' height='8' preserveAspectRatio='none' href='" +
                                         std::string(href) + "'/>");
}

// Uses that leave three of the SVG elements of one document.
constexpr uint64_t kUsesLeavingThree = (kMaxSvgElements - 3 - 14) / 11;
// Fails the build unless kMaxSvgElements − 17 divides by 11, that is, unless the uses leave
// exactly three elements.
static_assert(14 + kUsesLeavingThree * 11 == kMaxSvgElements - 3);

// A nested document of `elements` SVG elements that fills its picture red.
std::string red_document(int elements) {
  // The root plus elements − 1 rects, so red_document(n) is n SVG elements; each rect on its own
  // covers the whole 4 × 8 picture.
  return svg("width='4' height='8'", repeat("<rect width='4' height='8' fill='red'/>", elements - 1));
}

// One document's limits hold for all the documents and images of a request:
// embedded work that passes what the request's document left fails the
// request with the text of the limit that ran out.
TEST(Svg, EmbeddedWorkPastWhatTheDocumentLeftFailsTheRequest) {
  const std::string red = red_png_url();
  // The base64 text after the comma, spelled below under other media types so that one image has
  // five different URL texts.
  const std::string red_bytes = red.substr(red.find(',') + 1);
  // Nested documents that make 450000 nodes each and then fail on their own:
  // their nodes are spent all the same. Each is its own URL.
  std::string node_makers;
  // Entity t expands to 10 elements and 10 texts, 20 nodes; u is 100 t, 2000 nodes; 225 u make
  // 450000 nodes. The root is never closed, so each nested document fails after spending its
  // nodes. The numbered comment makes each URL text differ, so none is reused.
  for (int i = 0; i < 5; ++i) {
    const std::string nested = "<!DOCTYPE svg [<!ENTITY t '" + repeat("<g/>x", 10) + "'><!ENTITY u '" +
                               repeat("&t;", 100) + "'>]><svg xmlns='http://www.w3.org/2000/svg'>" +
                               repeat("&u;", 225) + "<!--" + std::to_string(i) + "-->";
    node_makers += "<image width='1' height='1' href='" + svg_url(nested) + "'/>";
  }
  // The 8 × 8 document itself fits in 64 pixels. Each distinct URL then spends 16, so four images
  // use all 64 and the fifth finds 0, the limit its message reports.
  ResolvedLimits sixty_four;
  sixty_four.limitInputPixels = 64;
  const ParseFault cases[] = {
      {"expansion: the reported nested-document amplifier",
       fixture("svg-nested-document-amplifier.svg", "reported"), ErrorKind::DecodeFailed,
       "invalid SVG: SVG data parsing failed cause a possible entity reference loop is detected at 1:529"},
      {"SVG elements: three left, a nested document of four", with_image(svg_url(red_document(4)), kUsesLeavingThree),
       ErrorKind::DecodeFailed, "invalid SVG: the maximum number of SVG elements has been reached"},
      {"nodes: documents that fail still spend theirs", svg("width='8' height='8'", node_makers),
       ErrorKind::DecodeFailed, "invalid SVG: SVG data parsing failed cause nodes limit reached"},
      {"pixels: the same image under five URLs, four fit",
       svg("width='8' height='8'", "<image href='" + red + "'/><image href='data:;base64," + red_bytes +
                                       "'/><image href='data:text/plain;base64," + red_bytes +
                                       "'/><image href='data:image/PNG;base64," + red_bytes +
                                       "'/><image href='data:image/png;x=y;base64," + red_bytes + "'/>"),
       ErrorKind::LimitExceeded, "input image is 4x4 (16 pixels), which exceeds the limit of 0 pixels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ResolvedLimits& limits = c.kind == ErrorKind::LimitExceeded ? sixty_four : ResolvedLimits{};
    auto doc = parse_svg(bytes_of(c.input), limits);
    ASSERT_TRUE(doc) << doc.error().message;  // the document on its own is within every limit
    auto r = render_svg(*doc, 1.0, limits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.message);
  }
}

// Embedded work within what is left is drawn; a nested document that fails
// on its own, with budget to spare, draws nothing and fails nothing.
TEST(Svg, EmbeddedWorkWithinWhatIsLeftIsDrawn) {
  const std::string red = red_png_url();
  // Wrapping a two-element red document kMaxNestedSvgDepth times puts it past the nesting allowed,
  // so the outer chain draws no red.
  std::string too_deep = red_document(2);
  for (int i = 0; i < kMaxNestedSvgDepth; ++i) {
    too_deep = svg("width='4' height='8'", "<image width='4' height='8' href='" + svg_url(too_deep) + "'/>");
  }
  struct Case {
    const char* name;
    std::string input;
    ResolvedLimits limits;
    bool drawn;  // the left half is red
  };
  ResolvedLimits sixty_four;
  sixty_four.limitInputPixels = 64;
  // A three-element document fits the three elements left. Twenty images of one URL are decoded
  // once, spending 16 of 64 pixels. The last four rows fail only inside the nested document, which
  // leaves the left half transparent.
  const Case cases[] = {
      {"SVG elements: three left, a nested document of three",
       with_image(svg_url(red_document(3)), kUsesLeavingThree), {}, true},
      {"pixels: one image under one URL, drawn many times",
       svg("width='8' height='8'", "<rect x='4' width='4' height='8' fill='blue'/>" +
                                       repeat("<image width='4' height='8' preserveAspectRatio='none' href='" + red +
                                                  "'/>",
                                              20)),
       sixty_four, true},
      {"a nested entity loop",
       with_image(svg_url("<!DOCTYPE svg [<!ENTITY e '&e;'>]>" +
                                    svg("width='4' height='8'", "<rect width='4' height='8' fill='red'/>&e;"))),
       {}, false},
      {"a nested document that is not XML", with_image(svg_url(red_document(2) + "<")), {}, false},
      {"a nested document without a size", with_image(svg_url(svg("width='0'", "<rect/>"))), {}, false},
      {"nesting too deep", with_image(svg_url(too_deep)), {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedImage image = render(c.input, 1.0, c.limits);
    // Every row draws whether or not its image did: the outer canvas is 8 wide and its right half
    // blue.
    ASSERT_EQ(image.width, 8u);
    EXPECT_EQ(pixel(image, 6, 4), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(pixel(image, 1, 4), (c.drawn ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 0, 0}));
  }
}

TEST(Svg, RendererThatDiesIsAnInternalError) {
  // The document parses within every limit yet ends the renderer by a signal. The error is then
  // Internal, and the message names the signal.
  auto doc = parse_svg(bytes_of(fixture("fetile-abort.svg")), ResolvedLimits{});
  ASSERT_TRUE(doc) << doc.error().message;
  auto r = render_svg(*doc, 1.0, ResolvedLimits{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Internal);
  EXPECT_EQ(r.error().message, "the SVG renderer ended by signal 6 (SIGABRT)");
}

}  // namespace
}  // namespace iw
