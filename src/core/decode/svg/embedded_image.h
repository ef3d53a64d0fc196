#pragma once
// Images that an SVG document embeds as data URLs, made safe for the renderer.

#include <optional>
#include <string>
#include <string_view>

#include "core/protocol/core_error.h"
#include "core/protocol/resolve.h"

namespace iw {

// Re-encodes the image of the data URL `href`. JPEG, PNG, GIF and WebP (by
// media type; for text/plain recognised by content) are decoded under
// `limits`, first frame only, turned by their stored orientation and come back
// as a PNG data URL; an SVG document (image/svg+xml, or text/plain that is no
// raster image) is parsed and sanitised like the outer one, `depth` levels
// down, and comes back as an SVG data URL. nullopt for any other media type
// and for an image that does not decode: it then draws nothing. A limit error
// of the request (an embedded image over limitInputPixels) is returned.
Result<std::optional<std::string>> reembed_data_url(std::string_view href, const ResolvedLimits& limits,
                                                    int depth);

}  // namespace iw
