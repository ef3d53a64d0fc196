/*
 * Turns the raw facts of a decoded picture into plane views, refusing with a Usage error any bit
 * depth, layout, stride or size that would let a row reach past the bytes the picture reports.
 * picture_planes derives the bit depth, checks and builds the luma view, and then builds U and V
 * through chroma_view, either directly or through plane_view and plane_view_at, which share its
 * checks and its subsampled sizes.
 */
#include "avif/picture_planes.h"

namespace iw {

namespace {

// An 8-bit chroma view of plane `index`; `sample_bytes` 1 or 2.
AvifResult<PlaneView> chroma_view(const PictureFacts& p, int index, bool wide) {
  // The sample width must agree with the component size: wide views need more than 8 bits, narrow
  // ones at most 8.
  if (wide ? p.bits_per_component <= 8 : p.bits_per_component >= 9) return AvifError::usage("pixel size");
  unsigned sx = 0, sy = 0;
  // sx and sy are the horizontal and vertical shifts; 4:2:2 halves only the width.
  switch (p.layout) {
    case Av1Layout::I420: sx = 1; sy = 1; break;
    case Av1Layout::I422: sx = 1; sy = 0; break;
    case Av1Layout::I444: break;
    case Av1Layout::I400: return AvifError::usage("unknown pixel layout");
  }
  // An odd size gives the larger half.
  const uint32_t w = static_cast<uint32_t>((uint64_t{p.width} + sx) >> sx);
  const uint32_t h = static_cast<uint32_t>((uint64_t{p.height} + sy) >> sy);
  const uint32_t c = p.uv_stride;
  // The stride is in bytes, so a 16-bit plane needs an even stride to split into whole samples.
  if (c == 0 || (wide && c % 2 != 0)) return AvifError::usage("stride");
  const uint32_t stride = wide ? c / 2 : c;  // in samples
  if (w - 1u >= stride || h == 0) return AvifError::usage("stride");  // w = 0 wraps
  // Computed in 64 bits so that height x stride x sample bytes cannot overflow before it is
  // compared with the plane's size.
  const uint64_t bytes = uint64_t{h} * stride * (wide ? 2 : 1);
  if (bytes > p.plane_bytes[index]) return AvifError::usage("plane size");
  // count is in samples, height x stride, which matches the byte total just checked.
  return PlaneView{p.planes[index], size_t{h} * stride, stride, w, h};
}

}  // namespace

AvifResult<PlaneView> plane_view(const PictureFacts& picture) { return chroma_view(picture, 2, false); }

AvifResult<PlaneView> plane_view_at(const PictureFacts& picture, int index) {
  // Any index other than 1 selects the V plane.
  return chroma_view(picture, index == 1 ? 1 : 2, true);
}

AvifResult<PicturePlanes> picture_planes(const PictureFacts& p) {
  if (p.high_bitdepth_code > 2) return AvifError::usage("bit depth");
  PicturePlanes planes;
  // Codes 0, 1 and 2 give 8, 10 and 12 bits.
  planes.bit_depth = static_cast<uint8_t>(8 + 2 * p.high_bitdepth_code);
  const bool wide = planes.bit_depth > 8;
  if (wide ? p.bits_per_component <= 8 : p.bits_per_component > 8) return AvifError::usage("pixel size");

  const uint32_t w = p.width, h = p.height, s = p.y_stride;
  // These are the same stride and height rules as chroma_view, applied to the luma plane.
  if (s == 0 || (wide && s % 2 != 0) || h == 0) return AvifError::usage("stride");
  const uint32_t stride = wide ? s / 2 : s;
  if (w - 1u >= stride) return AvifError::usage("stride");  // w = 0 wraps
  if (uint64_t{h} * stride * (wide ? 2 : 1) > p.plane_bytes[0]) return AvifError::usage("plane size");
  planes.y = PlaneView{p.planes[0], size_t{h} * stride, stride, w, h};

  // Monochrome pictures stop here and leave the U and V views empty.
  if (p.layout == Av1Layout::I400) {
    planes.kind = wide ? PicturePlanes::Kind::Mono16 : PicturePlanes::Kind::Mono8;
    planes.subsampling = ChromaSubsampling::Monochrome;
    return planes;
  }
  planes.kind = wide ? PicturePlanes::Kind::Yuv16 : PicturePlanes::Kind::Yuv8;
  planes.subsampling = p.layout == Av1Layout::I420   ? ChromaSubsampling::Yuv420
                       : p.layout == Av1Layout::I422 ? ChromaSubsampling::Yuv422
                                                     : ChromaSubsampling::Yuv444;
  // The 8-bit U plane has no public helper, so it goes straight to chroma_view; 16-bit pictures
  // use plane_view_at for both planes.
  auto u = wide ? plane_view_at(p, 1) : chroma_view(p, 1, false);
  if (!u) return u.error();
  auto v = wide ? plane_view_at(p, 2) : plane_view(p);
  if (!v) return v.error();
  planes.u = *u;
  planes.v = *v;
  return planes;
}

}  // namespace iw
