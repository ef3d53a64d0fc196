#pragma once
// Images that an SVG document embeds as data URLs, made safe for the renderer.

#include <optional>
#include <string>
#include <string_view>

#include "core/decode/svg/svg_budget.h"
#include "core/protocol/core_error.h"
#include "core/protocol/resolve.h"

namespace iw {

// Re-encodes the image of the data URL `href`. JPEG, PNG, GIF and WebP (by
// media type; for text/plain recognised by content) are decoded under
// `limits`, first frame only, turned by their stored orientation and come back
// as a PNG data URL; an SVG document (image/svg+xml, or text/plain that is no
// raster image) is parsed and sanitised like the outer one, `depth` levels
// down, and comes back as an SVG data URL. nullopt for any other media type
// and for an image that does not decode: it then draws nothing.
// Every document and raster draws on the request's `budget`: a raster's pixels
// on what is left of limitInputPixels for embedded images, a document's
// expansion bytes, nodes and SVG elements on what is left of one document's.
// Running out of either fails the request with the limit's own text, as does
// any other limit error of the request (a nested document over
// limitInputPixels). A URL met before in the request is not decoded again: the
// result kept in `budget` is returned (a view into it), its growth over the
// URL drawn from the expansion bytes; once those do not cover a repeat, it
// and every later repeat draw nothing.
Result<std::optional<std::string_view>> reembed_data_url(std::string_view href, const ResolvedLimits& limits,
                                                         SvgBudget& budget, int depth);

}  // namespace iw
