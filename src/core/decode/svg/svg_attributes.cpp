#include "core/decode/svg/svg_attributes.h"

#include <algorithm>
#include <iterator>

namespace iw {

namespace {

// The attributes of the SVG 1.1 and SVG 2 attribute indexes that librsvg
// 2.54 reads on the elements the sanitiser keeps (its attribute parsing per
// element and its presentation attributes, checked against the library by
// giving each attribute a value it must refuse and watching for the refusal):
// - geometry: x y width height cx cy r rx ry x1 y1 x2 y2 fx fy fr d points;
// - every element: id class style transform;
// - presentation attributes that change what shapes, images and filters draw;
//   of the text-only ones just font-size stays, since em and ex lengths are
//   measured in it (font-family, font-weight, text-anchor, letter-spacing,
//   writing-mode and the rest only matter to text, which is never drawn);
// - viewports, markers, clip paths, masks, patterns, gradients and stops;
// - filters and their primitives, light sources included;
// - cursor, which librsvg ignores, but style sheets select elements by it
//   (a CSS attribute selector can name any attribute, and the W3C selector
//   tests name this one).
// Not here: references (href and xlink:href are the sanitiser's own), `path`
// (librsvg's old name for the href of image and feImage), namespace
// declarations, event attributes, conditional processing (decided by the
// sanitiser), and what librsvg 2.54 ignores (pathLength, filterRes,
// transform-origin, vector-effect, image-rendering, crossorigin, lang, ...).
// Sorted by byte value for the binary search.
constexpr std::string_view kAllowed[] = {
    "amplitude", "azimuth", "baseFrequency", "bias", "class", "clip-path", "clip-rule", "clipPathUnits", "color",
    "color-interpolation-filters", "cursor", "cx", "cy", "d", "diffuseConstant", "display", "divisor", "dx", "dy",
    "edgeMode", "elevation", "enable-background", "exponent", "fill", "fill-opacity", "fill-rule", "filter",
    "filterUnits", "flood-color", "flood-opacity", "font-size", "fr", "fx", "fy", "gradientTransform",
    "gradientUnits", "height", "id", "in", "in2", "intercept", "k1", "k2", "k3", "k4", "kernelMatrix",
    "kernelUnitLength", "lighting-color", "limitingConeAngle", "marker-end", "marker-mid", "marker-start",
    "markerHeight", "markerUnits", "markerWidth", "mask", "mask-type", "maskContentUnits", "maskUnits", "mode",
    "numOctaves", "offset", "opacity", "operator", "order", "orient", "overflow", "paint-order",
    "patternContentUnits", "patternTransform", "patternUnits", "points", "pointsAtX", "pointsAtY", "pointsAtZ",
    "preserveAlpha", "preserveAspectRatio", "primitiveUnits", "r", "radius", "refX", "refY", "result", "rx", "ry",
    "scale", "seed", "shape-rendering", "slope", "specularConstant", "specularExponent", "spreadMethod",
    "stdDeviation", "stitchTiles", "stop-color", "stop-opacity", "stroke", "stroke-dasharray", "stroke-dashoffset",
    "stroke-linecap", "stroke-linejoin", "stroke-miterlimit", "stroke-opacity", "stroke-width", "style",
    "surfaceScale", "tableValues", "targetX", "targetY", "transform", "type", "values", "viewBox", "visibility",
    "width", "x", "x1", "x2", "xChannelSelector", "y", "y1", "y2", "yChannelSelector", "z",
};

static_assert(std::ranges::is_sorted(kAllowed) &&
              std::ranges::adjacent_find(kAllowed) == std::ranges::end(kAllowed));

}  // namespace

bool svg_attribute_allowed(std::string_view name) { return std::ranges::binary_search(kAllowed, name); }

}  // namespace iw
