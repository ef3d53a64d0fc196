#include "core/color/icc.h"

#include <lcms2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/color/icc_header.h"

namespace iw {

namespace {

// lcms2 reports parse and transform failures through this handler; the failure
// itself comes back as a null handle, so the text is dropped (nothing may reach
// standard error).
void silent_log(cmsContext, cmsUInt32Number, const char*) {}

// Owners of the engine's handles, released in reverse order of creation.
struct Context {
  cmsContext handle = cmsCreateContext(nullptr, nullptr);
  Context() {
    if (handle) cmsSetLogErrorHandlerTHR(handle, silent_log);
  }
  ~Context() {
    if (handle) cmsDeleteContext(handle);
  }
};
struct Profile {
  cmsHPROFILE handle = nullptr;
  ~Profile() {
    if (handle) cmsCloseProfile(handle);
  }
};
struct Transform {
  cmsHTRANSFORM handle = nullptr;
  ~Transform() {
    if (handle) cmsDeleteTransform(handle);
  }
};
struct Curve {
  cmsToneCurve* handle = nullptr;
  ~Curve() {
    if (handle) cmsFreeToneCurve(handle);
  }
};

struct EngineLayout {
  cmsColorSpaceSignature profile_space;
  cmsUInt32Number format;  // the same on both sides
  bool alpha;
};

bool engine_layout(PixelLayout layout, EngineLayout& out) {
  switch (layout) {
    case PixelLayout::L8: out = {cmsSigGrayData, TYPE_GRAY_8, false}; return true;
    case PixelLayout::La8: out = {cmsSigGrayData, TYPE_GRAYA_8, true}; return true;
    case PixelLayout::Rgb8: out = {cmsSigRgbData, TYPE_RGB_8, false}; return true;
    case PixelLayout::Rgba8: out = {cmsSigRgbData, TYPE_RGBA_8, true}; return true;
    default: return false;
  }
}

// The sRGB target. For grey images the engine's sRGB profile cannot be the
// target of a grey buffer (lcms2 refuses a grey layout on an RGB profile), so
// grey images go to sRGB's grey counterpart: the same D65 white and the same
// parametric tone curve (g 2.4, a 1/1.055, b 0.055/1.055, c 1/12.92, d 0.04045),
// which gives the value that each channel of the sRGB conversion of a neutral
// grey would have.
cmsHPROFILE make_target(cmsContext ctx, cmsColorSpaceSignature space) {
  if (space == cmsSigRgbData) return cmsCreate_sRGBProfileTHR(ctx);
  static constexpr cmsFloat64Number kSrgbCurve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92,
                                                     0.04045};
  Curve curve{cmsBuildParametricToneCurve(ctx, 4, kSrgbCurve)};
  if (!curve.handle) return nullptr;
  cmsCIExyY d65;
  cmsWhitePointFromTemp(&d65, 6504);
  return cmsCreateGrayProfileTHR(ctx, &d65, curve.handle);
}

[[noreturn]] void buffer_fault() {
  std::fputs("transform preserves the buffer size\n", stderr);
  std::abort();
}

}  // namespace

DecodedImage convert_to_srgb(DecodedImage image, std::span<const uint8_t> profile) {
  EngineLayout layout;
  if (!engine_layout(image.layout, layout)) return image;
  if (check_icc_header(profile) != IccHeaderCheck::Ok) return image;

  // The engine reads the whole buffer; one that does not hold every pixel is a
  // broken invariant of the stages before, found before anything is read.
  const uint64_t pixel_count = uint64_t{image.width} * image.height;
  const uint64_t channels = layout_channels(image.layout);
  if (image.pixels.size() < pixel_count * channels) buffer_fault();

  Context ctx;
  if (!ctx.handle) return image;
  // The header checks bound the size below 10 MiB, so it fits the engine's 32 bits.
  Profile source{cmsOpenProfileFromMemTHR(ctx.handle, profile.data(),
                                          static_cast<cmsUInt32Number>(profile.size()))};
  if (!source.handle) return image;
  if (cmsGetColorSpace(source.handle) != layout.profile_space) return image;
  Profile target{make_target(ctx.handle, layout.profile_space)};
  if (!target.handle) return image;
  Transform transform{cmsCreateTransformTHR(ctx.handle, source.handle, layout.format, target.handle,
                                            layout.format, INTENT_PERCEPTUAL,
                                            layout.alpha ? cmsFLAGS_COPY_ALPHA : 0)};
  if (!transform.handle) return image;

  // Every output byte is written by the transform (colour, and alpha through
  // the copy flag), so the buffer is not cleared first.
  PixelBuffer out = PixelBuffer::uninitialized(image.pixels.size());
  if (pixel_count <= UINT32_MAX) {
    cmsDoTransform(transform.handle, image.pixels.data(), out.data(),
                   static_cast<cmsUInt32Number>(pixel_count));
  } else {
    // The engine counts pixels in 32 bits; a larger image goes row by row.
    const size_t row = image.row_bytes();
    for (uint32_t y = 0; y < image.height; ++y) {
      cmsDoTransform(transform.handle, image.pixels.data() + y * row, out.data() + y * row,
                     image.width);
    }
  }
  // Bytes past the last pixel (none in a well-formed image) are carried over.
  const size_t used = pixel_count * channels;
  if (out.size() > used) std::memcpy(out.data() + used, image.pixels.data() + used, out.size() - used);

  image.pixels = std::move(out);
  image.color = ColorTag{};
  return image;
}

}  // namespace iw
