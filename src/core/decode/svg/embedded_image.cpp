#include "core/decode/svg/embedded_image.h"

#include <cstring>

#include "core/decode/decode_image.h"
#include "core/decode/svg/data_url.h"
#include "core/decode/svg/svg.h"
#include "core/decode/svg/svg_caps.h"
#include "core/decode/svg/svg_document_data.h"
#include "core/decode/svg/svg_sanitizer.h"
#include "core/encode/png_encoder.h"
#include "core/ops/to_8bit.h"
#include "core/orientation/d4.h"

namespace iw {

namespace {

enum class Kind { None, Raster, Svg };

bool starts_with(const std::vector<uint8_t>& b, const char* sig, size_t n, size_t at = 0) {
  return b.size() >= at + n && std::memcmp(b.data() + at, sig, n) == 0;
}

// A raster format recognised by its signature, for data URLs that name no
// image type.
std::optional<InputFormat> sniff_raster(const std::vector<uint8_t>& b) {
  if (starts_with(b, "GIF87a", 6) || starts_with(b, "GIF89a", 6)) return InputFormat::Gif;
  if (starts_with(b, "\xFF\xD8\xFF", 3)) return InputFormat::Jpeg;
  if (starts_with(b, "\x89PNG\r\n\x1A\n", 8)) return InputFormat::Png;
  if (starts_with(b, "RIFF", 4) && starts_with(b, "WEBP", 4, 8)) return InputFormat::Webp;
  return std::nullopt;
}

Kind kind_of(const std::string& type, const std::vector<uint8_t>& bytes, InputFormat& format) {
  if (type == "image/jpeg" || type == "image/jpg") format = InputFormat::Jpeg;
  else if (type == "image/png") format = InputFormat::Png;
  else if (type == "image/gif") format = InputFormat::Gif;
  else if (type == "image/webp") format = InputFormat::Webp;
  else if (type == "image/svg+xml") return Kind::Svg;
  else if (type == "text/plain") {
    const auto sniffed = sniff_raster(bytes);
    if (!sniffed) return Kind::Svg;
    format = *sniffed;
  } else {
    return Kind::None;
  }
  return Kind::Raster;
}

std::string png_data_url(const Bytes& png) {
  return "data:image/png;base64," + base64_encode(png.data(), png.size());
}

Result<Reembedded> reembed_raster(const std::vector<uint8_t>& bytes, InputFormat format, const ResolvedLimits& limits,
                                  SvgBudget& budget) {
  // The animated-input policy is about the request's own input; an embedded
  // animation shows its first frame as in any renderer. The pixel limit is
  // what the request's embedded images have left, so that its text names it.
  ResolvedLimits embedded = limits;
  embedded.animated = AnimatedPolicy::FirstFrame;
  embedded.limitInputPixels = budget.embedded_pixels();
  // The size first: an image that passes is paid for whether its pixels then
  // decode or not, since decoding them is the work the limit bounds.
  auto header = decode_image(bytes, format, embedded, false);
  if (!header) {
    if (header.error().kind == ErrorKind::LimitExceeded) return std::move(header).error();
    return Reembedded();
  }
  budget.draw_embedded_pixels(uint64_t{header->width} * header->height);
  auto input = decode_image(bytes, format, embedded, true);
  if (!input) {
    if (input.error().kind == ErrorKind::LimitExceeded) return std::move(input).error();
    return Reembedded();
  }
  if (!input->image) return Reembedded();
  DecodedImage image = convert_to_8bit(std::move(*input->image));
  apply_d4(image, d4_from_exif(input->orientation));
  // The PNG only carries the pixels to the renderer: fast settings.
  auto png = encode_png(std::move(image), PngSettings{false, 1});
  if (!png) {
    if (png.error().kind == ErrorKind::LimitExceeded) return std::move(png).error();
    return Reembedded();
  }
  return Reembedded(png_data_url(*png));
}

Result<Reembedded> reembed_svg(const std::vector<uint8_t>& bytes, const ResolvedLimits& limits, SvgBudget& budget,
                               int depth) {
  if (depth >= kMaxNestedSvgDepth) return Reembedded();
  auto document = parse_svg(bytes, limits, budget);
  if (!document) {
    // Only what the request as a whole has run out of fails it; a document
    // that is merely broken draws nothing.
    if (document.error().kind == ErrorKind::LimitExceeded || budget.ran_out()) return std::move(document).error();
    return Reembedded();
  }
  const SvgDocumentData& data = *document->data;
  auto clean = sanitize_svg(data.tree, data.size, limits, budget, depth + 1);
  if (!clean) return std::move(clean).error();
  const auto* p = reinterpret_cast<const uint8_t*>(clean->data());
  return Reembedded("data:image/svg+xml;base64," + base64_encode(p, clean->size()));
}

// The re-embedded form of a URL not met before. `any_depth` is cleared for
// an SVG document, whose result depends on how deep it is met.
Result<Reembedded> reembed(std::string_view href, const ResolvedLimits& limits, SvgBudget& budget, int depth,
                           bool& any_depth) {
  any_depth = true;
  auto url = parse_data_url(href);
  if (!url) return Reembedded();
  InputFormat format = InputFormat::Png;
  switch (kind_of(url->media_type, url->bytes, format)) {
    case Kind::None: return Reembedded();
    case Kind::Raster: return reembed_raster(url->bytes, format, limits, budget);
    case Kind::Svg: any_depth = false; return reembed_svg(url->bytes, limits, budget, depth);
  }
  return Reembedded();
}

std::optional<std::string_view> view_of(const Reembedded& r) {
  if (!r) return std::nullopt;
  return std::string_view(*r);
}

}  // namespace

Result<std::optional<std::string_view>> reembed_data_url(std::string_view href, const ResolvedLimits& limits,
                                                         SvgBudget& budget, int depth) {
  if (const Reembedded* kept = budget.find_reembedded(href, depth)) {
    // A repeat: nothing is decoded, but the clean document holds the text once more.
    if (!*kept) return std::optional<std::string_view>();
    const uint64_t growth = (*kept)->size() > href.size() ? (*kept)->size() - href.size() : 0;
    if (!budget.draw_repeat(growth)) return std::optional<std::string_view>();
    return view_of(*kept);
  }
  bool any_depth = true;
  auto made = reembed(href, limits, budget, depth, any_depth);
  if (!made) return std::move(made).error();
  return view_of(budget.keep_reembedded(href, depth, any_depth, std::move(*made)));
}

}  // namespace iw
