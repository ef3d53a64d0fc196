#include "avif/yuv_to_rgb.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "avif/yuv_kernels.h"

namespace iw {

namespace {

// Kr and Kb of each matrix (ITU-T H.273).
struct LumaWeights {
  double kr, kb;
};

LumaWeights weights_of(YuvMatrix m) {
  switch (m) {
    case YuvMatrix::Bt601: return {0.299, 0.114};
    case YuvMatrix::Bt709: return {0.2126, 0.0722};
    case YuvMatrix::Bt2020: return {0.2627, 0.0593};
    case YuvMatrix::Smpte240: return {0.212, 0.087};
    case YuvMatrix::Fcc: return {0.30, 0.11};
  }
  return {0.299, 0.114};
}

// Real gains of one conversion: luma and, per channel, the two chroma gains
// per unit of chroma (already in output steps).
struct Gains {
  double ky = 1;
  double ku[3] = {0, 0, 0};
  double kv[3] = {0, 0, 0};
};

Gains gains_of(const YuvFormat& f) {
  const int d = f.bit_depth;
  const double max = (1 << d) - 1;
  // Limited range puts black at 16 and white at 235 (luma) and spreads chroma
  // over +-112, all times 2^(d - 8); full range uses every code.
  Gains g;
  g.ky = f.full_range ? 1.0 : max / (219.0 * (1 << (d - 8)));
  const double kc = f.full_range ? 1.0 : max / (224.0 * (1 << (d - 8)));
  if (f.family == YuvFamily::Matrix) {
    const LumaWeights w = weights_of(f.matrix);
    const double kg = 1.0 - w.kr - w.kb;
    g.kv[0] = 2.0 * (1.0 - w.kr) * kc;
    g.ku[1] = -2.0 * w.kb * (1.0 - w.kb) / kg * kc;
    g.kv[1] = -2.0 * w.kr * (1.0 - w.kr) / kg * kc;
    g.ku[2] = 2.0 * (1.0 - w.kb) * kc;
  } else if (f.family == YuvFamily::YCgCo) {
    // U carries Cg and V carries Co: t = Y - Cg, G = Y + Cg, B = t - Co, R = t + Co.
    g.ku[0] = -kc;
    g.kv[0] = kc;
    g.ku[1] = kc;
    g.ku[2] = -kc;
    g.kv[2] = -kc;
  }
  return g;
}

int16_t q13(double v) { return static_cast<int16_t>(std::lround(v * 8192.0)); }

}  // namespace

yuv::Coeffs yuv::coefficients_for(const YuvFormat& f) {
  const int d = f.bit_depth;
  const Gains g = gains_of(f);
  yuv::Coeffs k;
  // Subsampled chroma arrives in 1/16 steps (3/4 and 1/4 each way; 4:2:2
  // blends a row with itself vertically); 12 bits keep 1/8 to stay in 16 bits.
  k.cs = f.chroma == YuvChroma::S444 ? 0 : (d == 12 ? 3 : 4);
  k.halve = f.chroma != YuvChroma::S444 && d == 12;
  k.ky = q13(g.ky);
  for (int c = 0; c < 3; ++c) {
    k.ku[c] = q13(g.ku[c]);
    k.kv[c] = q13(g.kv[c]);
  }
  k.y_offset = static_cast<int16_t>(f.full_range ? 0 : 16 << (d - 8));
  k.shift = 13 + k.cs;
  k.round = 1 << (k.shift - 1);
  k.max = static_cast<int16_t>((1 << d) - 1);
  k.mask = static_cast<uint16_t>((1 << d) - 1);
  k.c_center = static_cast<uint16_t>((1 << (d - 1)) << k.cs);
  if (d > 8) {
    k.wl = 16 - d;
    k.wr = 2 * d - 16;
  }
  return k;
}

namespace {

// One row of the identity conversion: G from Y, B from U, R from V, each
// scaled like luma.
template <class T, int kChannels>
void identity_row(const T* y, const T* u, const T* v, T* out, uint32_t width, const yuv::Coeffs& k) {
  auto scale = [&](T s) {
    const int32_t value = (k.ky * (static_cast<int32_t>(std::min<uint32_t>(s, k.mask)) - k.y_offset) + 4096) >> 13;
    const uint32_t c = static_cast<uint32_t>(std::clamp<int32_t>(value, 0, k.max));
    return static_cast<T>(sizeof(T) == 1 ? c : (c << k.wl) | (c >> k.wr));
  };
  for (uint32_t x = 0; x < width; ++x) {
    T* px = out + size_t{x} * kChannels;
    px[0] = scale(v[x]);
    px[1] = scale(y[x]);
    px[2] = scale(u[x]);
    if constexpr (kChannels == 4) px[3] = static_cast<T>(sizeof(T) == 1 ? 0xFF : 0xFFFF);
  }
}

template <class T, int kChannels>
YuvStatus convert_planes(const YuvPlane<T>& y, const YuvPlane<T>& u, const YuvPlane<T>& v, const YuvFormat& f,
                         T* out, size_t out_stride) {
  const uint32_t width = y.width, height = y.height;
  const yuv::Coeffs k = yuv::coefficients_for(f);
  if (f.family == YuvFamily::Identity) {
    for (uint32_t row = 0; row < height; ++row) {
      identity_row<T, kChannels>(y.data + size_t{row} * y.stride, u.data + size_t{row} * u.stride,
                                 v.data + size_t{row} * v.stride, out + size_t{row} * out_stride, width, k);
    }
    return {};
  }

  const bool avx2 = yuv::have_avx2();
  if (f.chroma == YuvChroma::S444) {
    for (uint32_t row = 0; row < height; ++row) {
      const T* yr = y.data + size_t{row} * y.stride;
      const T* ur = u.data + size_t{row} * u.stride;
      const T* vr = v.data + size_t{row} * v.stride;
      T* o = out + size_t{row} * out_stride;
      const size_t done = avx2 ? yuv::convert_row_444_avx2<T, kChannels>(yr, ur, vr, o, width, k) : 0;
      yuv::convert_row_444<T, kChannels>(yr, ur, vr, o, done, width, k);
    }
    return {};
  }

  // Subsampled chroma: each chroma row is blended horizontally once, into a
  // ring of three rows per plane (4:2:0 output rows use the rows above and
  // below their own), and the kernels blend two of them vertically.
  const bool vertical = f.chroma == YuvChroma::S420;
  const size_t cw = (size_t{width} + 1) / 2;
  const size_t ch = vertical ? (size_t{height} + 1) / 2 : height;
  const size_t h_len = 2 * cw;  // >= width
  std::unique_ptr<uint16_t[]> buffer(new (std::nothrow) uint16_t[6 * h_len]);
  if (!buffer) return YuvConverterError{"out of memory for the chroma rows"};
  uint16_t* rings[2] = {buffer.get(), buffer.get() + 3 * h_len};
  size_t slot_row[3] = {SIZE_MAX, SIZE_MAX, SIZE_MAX};  // chroma row held by each slot

  // The blended rows of chroma row `c` for U (ring 0) and V (ring 1).
  auto blended = [&](size_t c, const uint16_t*& hu, const uint16_t*& hv) {
    const size_t slot = c % 3;
    uint16_t* dst[2] = {rings[0] + slot * h_len, rings[1] + slot * h_len};
    if (slot_row[slot] != c) {
      const YuvPlane<T>* planes[2] = {&u, &v};
      for (int p = 0; p < 2; ++p) {
        const T* src = planes[p]->data + c * planes[p]->stride;
        const size_t end = avx2 ? yuv::blend_horizontal_avx2(src, dst[p], cw, k) : 1;
        yuv::blend_horizontal(src, dst[p], 0, std::min<size_t>(1, cw), cw, k);
        yuv::blend_horizontal(src, dst[p], std::max<size_t>(end, 1), cw, cw, k);
      }
      slot_row[slot] = c;
    }
    hu = dst[0];
    hv = dst[1];
  };

  for (uint32_t row = 0; row < height; ++row) {
    size_t near = row, far = row;
    if (vertical) {
      // Luma row 2j sits a quarter above chroma row j, 2j + 1 a quarter below.
      near = row / 2;
      far = row % 2 == 0 ? (near == 0 ? 0 : near - 1) : std::min(near + 1, ch - 1);
    }
    const uint16_t *un, *vn, *uf, *vf;
    blended(far, uf, vf);
    blended(near, un, vn);
    const T* yr = y.data + size_t{row} * y.stride;
    T* o = out + size_t{row} * out_stride;
    const size_t done = avx2 ? yuv::convert_row_sub_avx2<T, kChannels>(yr, un, uf, vn, vf, o, width, k) : 0;
    yuv::convert_row_sub<T, kChannels>(yr, un, uf, vn, vf, o, done, width, k);
  }
  return {};
}

template <class T>
YuvStatus convert(const YuvPlane<T>& y, const YuvPlane<T>& u, const YuvPlane<T>& v, const YuvFormat& f, T* out,
                  size_t out_stride) {
  const unsigned channels = f.alpha ? 4 : 3;
  const uint32_t sx = f.chroma == YuvChroma::S444 ? 0 : 1;
  const uint32_t sy = f.chroma == YuvChroma::S420 ? 1 : 0;
  const uint32_t cw = static_cast<uint32_t>((uint64_t{y.width} + sx) >> sx);
  const uint32_t ch = static_cast<uint32_t>((uint64_t{y.height} + sy) >> sy);
  if (y.width == 0 || y.height == 0) return YuvConverterError{"empty image"};
  if (!y.data || !u.data || !v.data || !out) return YuvConverterError{"missing plane"};
  if (f.family == YuvFamily::Identity && f.chroma != YuvChroma::S444) {
    return YuvConverterError{"identity conversion needs 4:4:4 chroma"};
  }
  if (u.width < cw || u.height < ch || v.width < cw || v.height < ch) {
    return YuvConverterError{"chroma planes are smaller than the image needs"};
  }
  if (y.stride < y.width || u.stride < cw || v.stride < cw) {
    return YuvConverterError{"plane stride is smaller than its width"};
  }
  if (out_stride < size_t{y.width} * channels) return YuvConverterError{"output rows are too short"};
  return f.alpha ? convert_planes<T, 4>(y, u, v, f, out, out_stride) : convert_planes<T, 3>(y, u, v, f, out, out_stride);
}

}  // namespace

YuvStatus convert_yuv8(const YuvPlane<uint8_t>& y, const YuvPlane<uint8_t>& u, const YuvPlane<uint8_t>& v,
                       const YuvFormat& format, uint8_t* out, size_t out_stride) {
  if (format.bit_depth != 8) return YuvConverterError{"unsupported bit depth"};
  return convert(y, u, v, format, out, out_stride);
}

YuvStatus convert_yuv16(const YuvPlane<uint16_t>& y, const YuvPlane<uint16_t>& u, const YuvPlane<uint16_t>& v,
                        const YuvFormat& format, uint16_t* out, size_t out_stride) {
  if (format.bit_depth != 10 && format.bit_depth != 12) return YuvConverterError{"unsupported bit depth"};
  return convert(y, u, v, format, out, out_stride);
}

}  // namespace iw
