#include "core/ops/resize.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/ops/resampler.h"

namespace iw {

std::optional<ResizeFactor> resize_factor(double width, double height, const ResolvedResize& resize,
                                          D4Element orientation) {
  // The targets name the sides of the oriented output; the pixels are oriented
  // after resizing, so a swapping orientation exchanges them here.
  ResizeFactor f;
  const bool swap = d4_swaps_axes(orientation);
  const std::optional<uint32_t>& tx = swap ? resize.height : resize.width;
  const std::optional<uint32_t>& ty = swap ? resize.width : resize.height;
  if (tx) f.tx = *tx;
  if (ty) f.ty = *ty;
  if (!f.tx && !f.ty) return std::nullopt;

  if (f.tx && f.ty) {
    // The smaller ratio: the scaled image covers the target box on both sides.
    f.scale = std::min(width / *f.tx, height / *f.ty);
  } else if (f.tx) {
    f.scale = width / *f.tx;
  } else {
    f.scale = height / *f.ty;
  }
  if (resize.withoutReduction) {
    f.scale = std::min(f.scale, 1.0);
  } else if (resize.withoutEnlargement) {
    f.scale = std::max(f.scale, 1.0);
  }
  return f;
}

namespace {

// Plain decimal, no exponent, the fewest digits that read back (whole numbers
// print without a fraction).
std::string plain_decimal(double v) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string u128_decimal(unsigned __int128 v) {
  char buf[48];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  return std::string(p, buf + sizeof buf);
}

struct AxisFit {
  double n;         // output length, before the range check
  uint32_t crop;    // 1..source length
};

// One axis of the fit: the scale capped at the source length, the rounded
// output length, and the crop when a target is overshot.
AxisFit fit_axis(double scale, uint32_t length, const std::optional<double>& target) {
  const double len = length;
  const double axis_scale = std::min(scale, len);
  AxisFit f{std::max(std::round(len / axis_scale), 1.0), length};
  if (target && f.n > *target) {
    const double c = std::round(axis_scale * *target);
    // Saturate to 0..4294967295 (NaN to 0), then keep it inside the source.
    uint32_t crop = 0;
    if (c >= 4294967295.0) {
      crop = 4294967295u;
    } else if (c > 0) {
      crop = static_cast<uint32_t>(c);
    }
    f.crop = std::clamp<uint32_t>(crop, 1, length);
    f.n = *target;
  }
  return f;
}

}  // namespace

Result<DecodedImage> resize_image(DecodedImage image, const ResolvedResize& resize, D4Element orientation,
                                  const ResolvedLimits& limits) {
  const std::optional<ResizeFactor> factor = resize_factor(image.width, image.height, resize, orientation);
  if (!factor) return image;

  const AxisFit x = fit_axis(factor->scale, image.width, factor->tx);
  const AxisFit y = fit_axis(factor->scale, image.height, factor->ty);

  const uint64_t limit = limits.limitAllocatorMemoryBytes;
  const double bytes = x.n * y.n * layout_bytes_per_pixel(image.layout);
  if (!(bytes <= static_cast<double>(limit)) || x.n > 4294967295.0 || y.n > 4294967295.0) {
    return make_error(ErrorKind::LimitExceeded, "output image would be " + plain_decimal(x.n) + "x" +
                                                    plain_decimal(y.n) + ", which exceeds the memory limit of " +
                                                    std::to_string(limit) + " bytes");
  }
  const uint32_t out_w = static_cast<uint32_t>(x.n);
  const uint32_t out_h = static_cast<uint32_t>(y.n);
  // Centre crop, offsets rounded down.
  const uint32_t ox = (image.width - x.crop) / 2;
  const uint32_t oy = (image.height - y.crop) / 2;
  if (x.crop == image.width && y.crop == image.height && out_w == image.width && out_h == image.height) {
    return image;
  }

  // The resampler's working rows stay within one box-wide float row per output
  // row; refuse before anything is allocated. 128 bits: the product of two
  // 32-bit sides and 16 cannot wrap there.
  const unsigned __int128 working = static_cast<unsigned __int128>(x.crop) * out_h * 16;
  if (working > limit) {
    return make_error(ErrorKind::LimitExceeded, "processing requires a " + u128_decimal(working) +
                                                    " byte buffer, which exceeds the memory limit of " +
                                                    std::to_string(limit) + " bytes");
  }
  if (!layout_is_8bit(image.layout)) {
    std::fputs("images are normalized to 8 bits per channel after decoding\n", stderr);
    std::abort();
  }

  const size_t bpp = layout_bytes_per_pixel(image.layout);
  DecodedImage out;
  out.layout = image.layout;
  out.width = out_w;
  out.height = out_h;
  // Every byte is written by the resampler, so the buffer is not cleared first.
  out.pixels = PixelBuffer::uninitialized(size_t{out_w} * out_h * bpp);

  const ResampleSource src{image.pixels.data(), image.pixels.size(), image.row_bytes(), image.width,
                           image.height, image.layout};
  const ResampleDestination dst{out.pixels.data(), out.pixels.size(), out.row_bytes(), out_w, out_h,
                                out.layout};
  const CropBox box{static_cast<double>(ox), static_cast<double>(oy), static_cast<double>(x.crop),
                    static_cast<double>(y.crop)};
  const ResampleStatus status = resample(src, dst, box, resize.kernel, true);
  if (status != ResampleStatus::Ok) {
    return make_error(ErrorKind::Internal,
                      "failed to resize image: " + std::string(resample_status_text(status)));
  }
  return out;
}

}  // namespace iw
