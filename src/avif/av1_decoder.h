#pragma once
// AV1 frames through dav1d: the decoder with its fixed settings, the
// send/get loop of one item, and the facts of a decoded picture. This is the
// one unit that includes dav1d's headers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "avif/avif_error.h"

namespace iw {

enum class Av1Layout : uint8_t { I400, I420, I422, I444 };

// What the rest of the layer reads of a decoded picture; the pointers borrow
// from the picture and are valid while it is held.
struct PictureFacts {
  uint32_t width = 0;
  uint32_t height = 0;
  Av1Layout layout = Av1Layout::I420;
  uint32_t bits_per_component = 8;  // of the stored samples
  uint8_t high_bitdepth_code = 0;   // 0, 1, 2 for 8, 10, 12 bits
  uint8_t matrix_coefficients = 2;  // H.273 code
  bool full_range = false;
  const uint8_t* planes[3] = {nullptr, nullptr, nullptr};  // Y, U, V
  size_t plane_bytes[3] = {0, 0, 0};  // bytes of each plane the picture vouches for
  uint32_t y_stride = 0;   // bytes
  uint32_t uv_stride = 0;  // bytes, shared by U and V
};

// A decoded picture, shared with the decoder by reference counting; dropping
// it releases this reference.
class Av1Picture {
 public:
  Av1Picture(Av1Picture&&) noexcept;
  Av1Picture& operator=(Av1Picture&&) noexcept;
  ~Av1Picture();
  const PictureFacts& facts() const { return facts_; }

 private:
  friend class Av1Decoder;
  struct Impl;
  explicit Av1Picture(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  PictureFacts facts_;
};

// One open AV1 decoder; closed when dropped.
class Av1Decoder {
 public:
  // Opens with one thread unless told otherwise (capped at 256), a frame delay
  // of 1, film grain applied, operating point 0, all layers, no frame-size
  // limit, dav1d's own logger (standard error) and every in-loop filter.
  static AvifResult<Av1Decoder> open(std::optional<uint32_t> thread_count);

  Av1Decoder(Av1Decoder&&) noexcept;
  Av1Decoder& operator=(Av1Decoder&&) noexcept;
  ~Av1Decoder();

  // Decodes one item's bytes (copied once into the decoder's packet) and
  // returns the last picture the decoder handed out for them.
  AvifResult<Av1Picture> decode_frame(std::span<const uint8_t> item);

 private:
  struct Impl;
  explicit Av1Decoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The spelled-out name of the frame decode: decoder.decode_frame(item).
inline AvifResult<Av1Picture> decode_av1_frame(Av1Decoder& decoder, std::span<const uint8_t> item) {
  return decoder.decode_frame(item);
}

}  // namespace iw
