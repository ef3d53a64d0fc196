/*
 * Maps each format enumerator to its lower-case wire name; a value outside the enumerators falls
 * through the switch and gets an empty name.
 */
#include "core/types.h"

namespace iw {

std::string_view input_format_name(InputFormat f) {
  switch (f) {
    case InputFormat::Jpeg: return "jpeg";
    case InputFormat::Png: return "png";
    case InputFormat::Webp: return "webp";
    case InputFormat::Gif: return "gif";
    case InputFormat::Tiff: return "tiff";
    case InputFormat::Avif: return "avif";
    case InputFormat::Svg: return "svg";
  }
  return "";
}

std::string_view output_format_name(OutputFormat f) {
  switch (f) {
    case OutputFormat::Jpeg: return "jpeg";
    case OutputFormat::Png: return "png";
    case OutputFormat::Webp: return "webp";
    case OutputFormat::Gif: return "gif";
  }
  return "";
}

}  // namespace iw
