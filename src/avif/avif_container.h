#pragma once
// The AVIF container (ISOBMFF): the primary AV1 item, its alpha item and the
// premultiplied-alpha flag, read from the whole file.

#include <cstdint>
#include <optional>
#include <span>

#include "avif/avif_error.h"
#include "core/types.h"

namespace iw {

struct AvifContainer {
  Bytes primary_item;                // the primary item's extents, joined in order
  std::optional<Bytes> alpha_item;   // the alpha item's extents, when there is one
  bool premultiplied_alpha = false;  // only ever true with an alpha item
};

// Parses `data` (the complete file, borrowed) and copies the primary and alpha
// items' data out of it once. Every size and count is checked against the
// bytes that remain; faults come back as ContainerErrors.
ContainerResult<AvifContainer> read_avif_container(std::span<const uint8_t> data);

// The animated-input check on the raw bytes: the major brand at bytes 8 to 11
// and the words of the first box from offset 16. Inputs of fewer than 4 bytes
// are never animated.
bool avif_is_animated(std::span<const uint8_t> data);

}  // namespace iw
