#pragma once
// Our reader of the first AV1 sequence header in an item's OBUs: the facts
// needed before any frame is decoded.

#include <cstdint>
#include <span>

#include "avif/avif_error.h"

namespace iw {

struct Av1SequenceInfo {
  uint32_t max_frame_width = 0;   // 1 to 65536
  uint32_t max_frame_height = 0;  // 1 to 65536
  uint8_t bit_depth = 8;          // 8, 10 or 12
  bool monochrome = false;
};

// Skips OBUs (with or without size fields, with or without the extension
// byte) up to the first sequence header OBU and reads it. "EOF" when the data
// hold no sequence header or end inside one.
ContainerResult<Av1SequenceInfo> read_av1_sequence_header(std::span<const uint8_t> obus);

}  // namespace iw
