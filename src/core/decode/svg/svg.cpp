#include "core/decode/svg/svg.h"

namespace iw {

struct SvgDocumentData {};

SvgDocument::SvgDocument() = default;
SvgDocument::SvgDocument(SvgDocument&&) noexcept = default;
SvgDocument& SvgDocument::operator=(SvgDocument&&) noexcept = default;
SvgDocument::~SvgDocument() = default;

Result<SvgDocument> parse_svg(std::span<const uint8_t>, const ResolvedLimits&) {
  return make_error(ErrorKind::Internal, "SVG input is not available yet");
}

double svg_render_scale(uint32_t, uint32_t, const ResolvedResize&, D4Element) { return 1.0; }

Result<DecodedImage> render_svg(const SvgDocument&, double, const ResolvedLimits&) {
  return make_error(ErrorKind::Internal, "SVG input is not available yet");
}

}  // namespace iw
