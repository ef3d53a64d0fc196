#include "avif/av1_decoder.h"

#include <dav1d/dav1d.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Exported by libdav1d for its command-line tool, not declared in its headers:
// masks the CPU features its kernels may use. Takes effect for decoders
// opened afterwards.
extern "C" void dav1d_set_cpu_flags_mask(unsigned mask);

namespace iw {

namespace {

[[noreturn]] void program_fault(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}

// dav1d's default logger prints its complaints about damaged streams on
// standard error; the worker writes nothing there for bad input (the error
// reply says it), so the messages are dropped.
void silent_logger(void*, const char*, va_list) {}

// dav1d 1.0's AVX-512 (Ice Lake) kernels read out of bounds on some damaged
// streams: a one-byte change in a small grey AVIF makes the decoder crash on
// CPUs that have them. The AVX2 kernels and older are kept (dav1d's x86
// flags: SSE2, SSSE3, SSE4.1, AVX2, AVX-512 ICL, slow gather, from bit 0).
constexpr unsigned kDav1dX86Avx512Icl = 1u << 4;

void mask_unsafe_dav1d_kernels() {
  static std::once_flag once;
  std::call_once(once, [] { dav1d_set_cpu_flags_mask(~kDav1dX86Avx512Icl); });
}

// dav1d returns negated errno values; the layer keeps the code as one byte.
uint8_t error_code(int res) { return static_cast<uint8_t>(-res); }

uint32_t checked_stride(ptrdiff_t stride) {
  if (stride < 0 || static_cast<uint64_t>(stride) > UINT32_MAX) {
    program_fault("AV1 picture stride out of range");
  }
  return static_cast<uint32_t>(stride);
}

PictureFacts facts_of(const Dav1dPicture& p) {
  if (p.p.w < 0 || p.p.h < 0) program_fault("AV1 picture with a negative size");
  if (!p.seq_hdr) program_fault("AV1 picture without a sequence header");
  PictureFacts f;
  f.width = static_cast<uint32_t>(p.p.w);
  f.height = static_cast<uint32_t>(p.p.h);
  switch (p.p.layout) {
    case DAV1D_PIXEL_LAYOUT_I400: f.layout = Av1Layout::I400; break;
    case DAV1D_PIXEL_LAYOUT_I420: f.layout = Av1Layout::I420; break;
    case DAV1D_PIXEL_LAYOUT_I422: f.layout = Av1Layout::I422; break;
    case DAV1D_PIXEL_LAYOUT_I444: f.layout = Av1Layout::I444; break;
  }
  f.bits_per_component = static_cast<uint32_t>(std::max(p.p.bpc, 0));
  f.high_bitdepth_code = static_cast<uint8_t>(p.seq_hdr->hbd);
  f.matrix_coefficients = static_cast<uint8_t>(p.seq_hdr->mtrx);
  f.full_range = p.seq_hdr->color_range != 0;
  f.y_stride = checked_stride(p.stride[0]);
  f.uv_stride = checked_stride(p.stride[1]);
  const int planes = f.layout == Av1Layout::I400 ? 1 : 3;
  const uint32_t chroma_rows = f.layout == Av1Layout::I420 ? (f.height + 1) >> 1 : f.height;
  for (int i = 0; i < planes; ++i) {
    if (!p.data[i]) program_fault("AV1 picture without a plane");
    f.planes[i] = static_cast<const uint8_t*>(p.data[i]);
  }
  // dav1d allocates at least this much per plane (its rows are padded further).
  f.plane_bytes[0] = size_t{f.y_stride} * f.height;
  if (planes == 3) f.plane_bytes[1] = f.plane_bytes[2] = size_t{f.uv_stride} * chroma_rows;
  return f;
}

}  // namespace

struct Av1Picture::Impl {
  Dav1dPicture picture{};
  ~Impl() { dav1d_picture_unref(&picture); }
};

Av1Picture::Av1Picture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)), facts_(facts_of(impl_->picture)) {}
Av1Picture::Av1Picture(Av1Picture&&) noexcept = default;
Av1Picture& Av1Picture::operator=(Av1Picture&&) noexcept = default;
Av1Picture::~Av1Picture() = default;

struct Av1Decoder::Impl {
  Dav1dContext* context = nullptr;
  Dav1dData pending{};  // the packet being sent
  ~Impl() {
    dav1d_data_unref(&pending);
    dav1d_close(&context);
  }
};

Av1Decoder::Av1Decoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Av1Decoder::Av1Decoder(Av1Decoder&&) noexcept = default;
Av1Decoder& Av1Decoder::operator=(Av1Decoder&&) noexcept = default;
Av1Decoder::~Av1Decoder() = default;

AvifResult<Av1Decoder> Av1Decoder::open(std::optional<uint32_t> thread_count) {
  mask_unsafe_dav1d_kernels();
  Dav1dSettings s;
  dav1d_default_settings(&s);
  s.logger.cookie = nullptr;
  s.logger.callback = silent_logger;
  s.n_threads = static_cast<int>(std::min<uint32_t>(thread_count.value_or(1), DAV1D_MAX_THREADS));
  s.max_frame_delay = 1;
  s.apply_grain = 1;
  s.operating_point = 0;
  s.all_layers = 1;
  s.frame_size_limit = 0;
  s.strict_std_compliance = 0;
  s.output_invisible_frames = 0;
  s.inloop_filters = DAV1D_INLOOPFILTER_ALL;
  auto impl = std::make_unique<Impl>();
  const int res = dav1d_open(&impl->context, &s);
  if (res < 0) return AvifError::av1(error_code(res));
  return Av1Decoder(std::move(impl));
}

AvifResult<Av1Picture> Av1Decoder::decode_frame(std::span<const uint8_t> item) {
  Dav1dContext* c = impl_->context;
  Dav1dData& data = impl_->pending;
  if (data.sz != 0) program_fault("AV1 decoder still holds unsent data");
  dav1d_data_unref(&data);
  // dav1d refuses an empty packet as an invalid argument (and says so on
  // standard error); give the same answer without asking it.
  if (item.empty()) return AvifError::av1(EINVAL);
  uint8_t* packet = dav1d_data_create(&data, item.size());
  if (!packet) return AvifError::io("out of memory");
  std::memcpy(packet, item.data(), item.size());

  std::unique_ptr<Av1Picture::Impl> held;
  auto get_one = [&]() -> int {
    auto next = std::make_unique<Av1Picture::Impl>();
    const int got = dav1d_get_picture(c, &next->picture);
    if (got >= 0) held = std::move(next);
    return got;
  };

  int res = dav1d_send_data(c, &data);
  while (res == DAV1D_ERR(EAGAIN)) {
    // The decoder has a picture to hand out before it takes more data.
    if (get_one() < 0) {
      dav1d_data_unref(&data);
      return AvifError::av1(EAGAIN);
    }
    res = dav1d_send_data(c, &data);
  }
  if (res < 0) {
    dav1d_data_unref(&data);
    return AvifError::av1(error_code(res));
  }
  int got = 0;
  while ((got = get_one()) >= 0) {
  }
  if (!held) return AvifError::av1(error_code(got));
  return Av1Picture(std::move(held));
}

}  // namespace iw
