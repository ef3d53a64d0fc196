#include "avif/yuv_to_rgb.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <type_traits>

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

// The conversion in fixed point. For a luma sample Y and chroma samples U, V
// already multiplied by the upsampling scale 2^cs:
//   R = (ky (Y - y_offset) + ru (U - c_offset) + rv (V - c_offset) + round) >> shift
// and likewise G and B, then clamped to [0, max].
//
// shift = 29 - d and the chroma gains carry 2^(shift - cs): with |Y - y_offset|
// <= 2^d, |U - c_offset| <= 2^(d - 1 + cs), ky <= 1.17 and the chroma gains of
// one channel summing to at most 2.29 (YCgCo, limited range), every sum stays
// below 2.31 * 2^29 < 2^31.
struct Fixed {
  int32_t ky = 0;
  int32_t ru = 0, rv = 0, gu = 0, gv = 0, bu = 0, bv = 0;
  int32_t y_offset = 0;
  int32_t c_offset = 0;
  int32_t round = 0;
  unsigned shift = 0;
  int32_t max = 0;
};

int32_t fixed_of(double v, unsigned bits) { return static_cast<int32_t>(std::lround(std::ldexp(v, bits))); }

Fixed make_fixed(const YuvFormat& f, unsigned cs) {
  const int d = f.bit_depth;
  const double max = (1 << d) - 1;
  // Limited range puts black at 16 and white at 235 (luma) and spreads chroma
  // over +-112, all times 2^(d - 8); full range uses every code.
  const double ky = f.full_range ? 1.0 : max / (219.0 * (1 << (d - 8)));
  const double kc = f.full_range ? 1.0 : max / (224.0 * (1 << (d - 8)));
  double a[6] = {0, 0, 0, 0, 0, 0};  // ru rv gu gv bu bv, per unit of normalised chroma
  if (f.family == YuvFamily::Matrix) {
    const LumaWeights w = weights_of(f.matrix);
    const double kg = 1.0 - w.kr - w.kb;
    a[1] = 2.0 * (1.0 - w.kr);
    a[2] = -2.0 * w.kb * (1.0 - w.kb) / kg;
    a[3] = -2.0 * w.kr * (1.0 - w.kr) / kg;
    a[4] = 2.0 * (1.0 - w.kb);
  } else if (f.family == YuvFamily::YCgCo) {
    // U carries Cg and V carries Co: t = Y - Cg, G = Y + Cg, B = t - Co, R = t + Co.
    const double ycgco[6] = {-1, 1, 1, 0, -1, -1};
    std::copy(ycgco, ycgco + 6, a);
  }
  Fixed k;
  k.shift = static_cast<unsigned>(29 - d);
  k.ky = fixed_of(ky, k.shift);
  int32_t* gains[6] = {&k.ru, &k.rv, &k.gu, &k.gv, &k.bu, &k.bv};
  for (int i = 0; i < 6; ++i) *gains[i] = fixed_of(a[i] * kc, k.shift - cs);
  k.y_offset = f.full_range ? 0 : 16 << (d - 8);
  k.c_offset = (1 << (d - 1)) << cs;
  k.round = 1 << (k.shift - 1);
  k.max = (1 << d) - 1;
  return k;
}

// 16-bit samples above 2^d - 1 (which a conforming decoder never gives) are
// read as 2^d - 1, so that no input can push the fixed-point sums out of range.
template <class T>
inline uint32_t sample(T s, uint32_t mask) {
  if constexpr (sizeof(T) == 1) {
    (void)mask;
    return s;
  } else {
    return std::min<uint32_t>(s, mask);
  }
}

// Writes one clamped d-bit value: as is into 8-bit output, widened into 16-bit.
template <class Out>
inline Out store(int32_t v, int32_t max, unsigned wl, unsigned wr) {
  const uint32_t c = static_cast<uint32_t>(std::clamp(v, 0, max));
  if constexpr (sizeof(Out) == 1) {
    (void)wl;
    (void)wr;
    return static_cast<Out>(c);
  } else {
    return static_cast<Out>((c << wl) | (c >> wr));
  }
}

template <class Out>
constexpr Out opaque() {
  return sizeof(Out) == 1 ? 0xFF : 0xFFFF;
}

struct Widening {
  unsigned wl = 0, wr = 0;  // (s << wl) | (s >> wr); unused for 8-bit output
};

Widening widening_of(unsigned d) {
  if (d <= 8) return {};
  return {16 - d, 2 * d - 16};
}

// One output row of a matrix or YCgCo conversion. C is the chroma sample type:
// the plane's own for 4:4:4, int32 for upsampled rows.
template <class T, class C, class Out, int kChannels>
void matrix_row(const T* y, const C* u, const C* v, Out* out, uint32_t width, const Fixed& k,
                uint32_t mask, Widening w) {
  for (uint32_t x = 0; x < width; ++x) {
    const int32_t yy = static_cast<int32_t>(sample(y[x], mask)) - k.y_offset;
    int32_t uu, vv;
    if constexpr (std::is_same_v<C, int32_t>) {
      uu = u[x] - k.c_offset;
      vv = v[x] - k.c_offset;
    } else {
      uu = static_cast<int32_t>(sample(u[x], mask)) - k.c_offset;
      vv = static_cast<int32_t>(sample(v[x], mask)) - k.c_offset;
    }
    const int32_t base = k.ky * yy + k.round;
    Out* px = out + size_t{x} * kChannels;
    px[0] = store<Out>((base + k.ru * uu + k.rv * vv) >> k.shift, k.max, w.wl, w.wr);
    px[1] = store<Out>((base + k.gu * uu + k.gv * vv) >> k.shift, k.max, w.wl, w.wr);
    px[2] = store<Out>((base + k.bu * uu + k.bv * vv) >> k.shift, k.max, w.wl, w.wr);
    if constexpr (kChannels == 4) px[3] = opaque<Out>();
  }
}

// One output row of the identity conversion: G from Y, B from U, R from V,
// each scaled like luma.
template <class T, class Out, int kChannels>
void identity_row(const T* y, const T* u, const T* v, Out* out, uint32_t width, const Fixed& k, uint32_t mask,
                  Widening w) {
  auto scale = [&](T s) {
    return store<Out>((k.ky * (static_cast<int32_t>(sample(s, mask)) - k.y_offset) + k.round) >> k.shift, k.max,
                      w.wl, w.wr);
  };
  for (uint32_t x = 0; x < width; ++x) {
    Out* px = out + size_t{x} * kChannels;
    px[0] = scale(v[x]);
    px[1] = scale(y[x]);
    px[2] = scale(u[x]);
    if constexpr (kChannels == 4) px[3] = opaque<Out>();
  }
}

// Upsamples one chroma row to `width` values times 4 (4:2:2) or 16 (4:2:0).
// `far` is the chroma row a quarter of the way towards the next luma row's
// chroma (4:2:0) or null (4:2:2). `tmp` holds cw values.
template <class T>
void upsample_row(const T* near, const T* far, uint32_t cw, uint32_t width, uint32_t mask, int32_t* tmp,
                  int32_t* out) {
  if (far) {
    for (uint32_t i = 0; i < cw; ++i) {
      tmp[i] = 3 * static_cast<int32_t>(sample(near[i], mask)) + static_cast<int32_t>(sample(far[i], mask));
    }
  } else {
    for (uint32_t i = 0; i < cw; ++i) tmp[i] = static_cast<int32_t>(sample(near[i], mask));
  }
  // Output 2j sits a quarter to the left of chroma j, output 2j + 1 a quarter
  // to the right; the edges repeat their sample.
  out[0] = 4 * tmp[0];
  for (uint32_t j = 1; j < cw; ++j) {
    out[2 * j - 1] = 3 * tmp[j - 1] + tmp[j];
    out[2 * j] = 3 * tmp[j] + tmp[j - 1];
  }
  if (width % 2 == 0) out[width - 1] = 4 * tmp[cw - 1];
}

template <class T, class Out, int kChannels>
YuvStatus convert_planes(const YuvPlane<T>& y, const YuvPlane<T>& u, const YuvPlane<T>& v, const YuvFormat& f,
                         Out* out, size_t out_stride) {
  const uint32_t width = y.width, height = y.height;
  const uint32_t mask = (1u << f.bit_depth) - 1;
  const Widening w = widening_of(f.bit_depth);

  if (f.chroma == YuvChroma::S444) {
    const Fixed k = make_fixed(f, 0);
    for (uint32_t row = 0; row < height; ++row) {
      const T* yr = y.data + size_t{row} * y.stride;
      const T* ur = u.data + size_t{row} * u.stride;
      const T* vr = v.data + size_t{row} * v.stride;
      Out* o = out + size_t{row} * out_stride;
      if (f.family == YuvFamily::Identity) {
        identity_row<T, Out, kChannels>(yr, ur, vr, o, width, k, mask, w);
      } else {
        matrix_row<T, T, Out, kChannels>(yr, ur, vr, o, width, k, mask, w);
      }
    }
    return {};
  }

  const bool vertical = f.chroma == YuvChroma::S420;
  const Fixed k = make_fixed(f, vertical ? 4 : 2);
  const uint32_t cw = (width + 1) / 2;
  const uint32_t ch = vertical ? (height + 1) / 2 : height;
  std::unique_ptr<int32_t[]> scratch(new (std::nothrow) int32_t[size_t{cw} + 2 * size_t{width}]);
  if (!scratch) return YuvConverterError{"out of memory for the chroma rows"};
  int32_t* tmp = scratch.get();
  int32_t* ur = tmp + cw;
  int32_t* vr = ur + width;
  for (uint32_t row = 0; row < height; ++row) {
    uint32_t near = row, far_row = row;
    if (vertical) {
      // Luma row 2j + 0 sits a quarter above chroma row j, 2j + 1 a quarter below.
      near = row / 2;
      far_row = row % 2 == 0 ? (near == 0 ? 0 : near - 1) : std::min(near + 1, ch - 1);
    }
    const T* un = u.data + size_t{near} * u.stride;
    const T* vn = v.data + size_t{near} * v.stride;
    const T* uf = vertical ? u.data + size_t{far_row} * u.stride : nullptr;
    const T* vf = vertical ? v.data + size_t{far_row} * v.stride : nullptr;
    upsample_row(un, uf, cw, width, mask, tmp, ur);
    upsample_row(vn, vf, cw, width, mask, tmp, vr);
    matrix_row<T, int32_t, Out, kChannels>(y.data + size_t{row} * y.stride, ur, vr,
                                           out + size_t{row} * out_stride, width, k, mask, w);
  }
  return {};
}

template <class T, class Out>
YuvStatus convert(const YuvPlane<T>& y, const YuvPlane<T>& u, const YuvPlane<T>& v, const YuvFormat& f, Out* out,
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
  return f.alpha ? convert_planes<T, Out, 4>(y, u, v, f, out, out_stride)
                 : convert_planes<T, Out, 3>(y, u, v, f, out, out_stride);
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
