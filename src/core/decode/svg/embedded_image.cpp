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

Result<std::optional<std::string>> reembed_raster(const std::vector<uint8_t>& bytes, InputFormat format,
                                                  const ResolvedLimits& limits) {
  // The animated-input policy is about the request's own input; an embedded
  // animation shows its first frame as in any renderer.
  ResolvedLimits embedded = limits;
  embedded.animated = AnimatedPolicy::FirstFrame;
  auto input = decode_image(bytes, format, embedded, true);
  if (!input) {
    if (input.error().kind == ErrorKind::LimitExceeded) return std::move(input).error();
    return std::optional<std::string>();
  }
  if (!input->image) return std::optional<std::string>();
  DecodedImage image = convert_to_8bit(std::move(*input->image));
  apply_d4(image, d4_from_exif(input->orientation));
  // The PNG only carries the pixels to the renderer: fast settings.
  auto png = encode_png(std::move(image), PngSettings{false, 1});
  if (!png) {
    if (png.error().kind == ErrorKind::LimitExceeded) return std::move(png).error();
    return std::optional<std::string>();
  }
  return std::optional<std::string>(png_data_url(*png));
}

Result<std::optional<std::string>> reembed_svg(const std::vector<uint8_t>& bytes, const ResolvedLimits& limits,
                                               int depth) {
  if (depth >= kMaxNestedSvgDepth) return std::optional<std::string>();
  auto document = parse_svg(bytes, limits);
  if (!document) {
    if (document.error().kind == ErrorKind::LimitExceeded) return std::move(document).error();
    return std::optional<std::string>();
  }
  const SvgDocumentData& data = *document->data;
  auto clean = sanitize_svg(data.tree, data.size, limits, depth + 1);
  if (!clean) return std::move(clean).error();
  const auto* p = reinterpret_cast<const uint8_t*>(clean->data());
  return std::optional<std::string>("data:image/svg+xml;base64," + base64_encode(p, clean->size()));
}

}  // namespace

Result<std::optional<std::string>> reembed_data_url(std::string_view href, const ResolvedLimits& limits,
                                                    int depth) {
  auto url = parse_data_url(href);
  if (!url) return std::optional<std::string>();
  InputFormat format = InputFormat::Png;
  switch (kind_of(url->media_type, url->bytes, format)) {
    case Kind::None: return std::optional<std::string>();
    case Kind::Raster: return reembed_raster(url->bytes, format, limits);
    case Kind::Svg: return reembed_svg(url->bytes, limits, depth);
  }
  return std::optional<std::string>();
}

}  // namespace iw
