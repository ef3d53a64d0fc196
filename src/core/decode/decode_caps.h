#pragma once
// Hard caps of the decoding layer that are ours, not the request's. Each bounds
// work or memory that a hostile file could otherwise drive without limit.

#include <cstddef>
#include <cstdint>

namespace iw {

// The GIF decoder's own memory limit: the most bytes one frame buffer may take
// (width x height x bytes per output pixel), whatever the request allows.
inline constexpr uint64_t kGifFrameMemoryLimit = 50'000'000;

// The most scans a JPEG may hold. Progressive files have about ten; each scan
// revisits every coefficient, so thousands of tiny scans would turn a small
// file into minutes of work.
inline constexpr int kJpegMaxScans = 500;

// The largest ancillary chunk libpng reads whole (eXIf) or inflates (iCCP); a
// larger one is dropped with a warning. Well above any real ICC profile.
inline constexpr size_t kPngMaxChunkAlloc = 16u << 20;

}  // namespace iw
