#pragma once
// JPEG output through mozjpeg (L8 or Rgb8 input, after flatten_alpha): its
// default compression profile (progressive scans, trellis quantisation,
// optimised Huffman tables) with our own quantisation table in both slots.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/encode/jpeg_tables.h"
#include "core/protocol/core_error.h"
#include "core/protocol/resolve.h"
#include "core/types.h"

namespace iw {

// The base table scaled by quality for both slots, row-major.
inline constexpr std::array<uint16_t, 64> MOZJPEG_BASE_TABLE = {
    16, 16, 16,  18,  25,  37,  56,  85,  16, 17, 20,  27,  34,  40,  53,  75,
    16, 20, 24,  31,  43,  62,  91,  135, 18, 27, 31,  40,  53,  74,  106, 156,
    25, 34, 43,  53,  69,  94,  131, 189, 37, 40, 62,  74,  94,  124, 169, 238,
    56, 53, 91,  106, 131, 169, 226, 311, 85, 75, 135, 156, 189, 238, 311, 418};

// MOZJPEG_BASE_TABLE scaled by jpeg_quality_scale(quality), entries 1 to 255.
QuantTable mozjpeg_quality_table(uint32_t quality);

// Staging size B of the in-memory destination: W * H / 8 rounded up to a
// multiple of 4096, clamped to 4096..65536.
size_t destination_buffer_size(uint32_t width, uint32_t height);

// Encodes through mozjpeg. The library's own allocations are not counted (the
// dispatch's memory pre-check stands in for them); the staging buffer and the
// output are. A fatal error inside the library fails the request with
// EncodeFailed "mozjpeg: libjpeg fatal error: ..." and leaves nothing behind.
Result<Bytes> encode_mozjpeg(DecodedImage image, const JpegSettings& settings);

// For tests only: a fixed staging size, a record of the row count offered to
// each jpeg_write_scanlines call, and ways to make the library fail.
struct MozjpegTestHooks {
  enum class Fault {
    None,
    EmptyImage,          // the library refuses a height of 0 in jpeg_start_compress
    ForeignDestination,  // the destination is swapped before jpeg_finish_compress
  };
  size_t staging_bytes = 0;  // 0: destination_buffer_size
  std::vector<uint32_t>* rows_per_call = nullptr;
  Fault fault = Fault::None;
};
Result<Bytes> encode_mozjpeg_for_test(DecodedImage image, const JpegSettings& settings,
                                      const MozjpegTestHooks& hooks);

}  // namespace iw
