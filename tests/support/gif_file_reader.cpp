/*
 * Decodes a whole GIF held in memory with giflib and keeps what the tests check: screen size,
 * global table size, image count, and the first image's size, local colour table, raster and
 * graphic control values. read_gif feeds giflib from the caller's vector through read_from, and
 * rgba later turns the kept indices into pixels.
 */
#include "gif_file_reader.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>

namespace iwtest {

namespace {

struct Source {
  const std::vector<uint8_t>* bytes;
  size_t pos = 0;
};

// giflib's read callback copies at most n bytes from the current position and returns how many it
// copied, so a read past the end of the file gets a short count, never bytes beyond the vector.
int read_from(GifFileType* gif, GifByteType* buf, int n) {
  auto* s = static_cast<Source*>(gif->UserData);
  const size_t take = std::min<size_t>(n, s->bytes->size() - s->pos);
  std::memcpy(buf, s->bytes->data() + s->pos, take);
  s->pos += take;
  return static_cast<int>(take);
}

}  // namespace

std::vector<uint8_t> GifFileContents::rgba() const {
  std::vector<uint8_t> out;
  out.reserve(indices.size() * 4);
  for (uint8_t i : indices) {
    const size_t at = size_t{i} * 3;
    // Only the local table is used. With a 4-entry table (12 bytes), index 3 gives at = 9 and 11 <
    // 12, so it is found; index 4 gives at = 12 and falls back to black.
    const bool in_table = at + 2 < local_table.size();
    out.push_back(in_table ? local_table[at] : 0);
    out.push_back(in_table ? local_table[at + 1] : 0);
    out.push_back(in_table ? local_table[at + 2] : 0);
    out.push_back(transparent && *transparent == i ? 0 : 255);
  }
  return out;
}

GifFileContents read_gif(const std::vector<uint8_t>& file) {
  GifFileContents c;
  Source src{&file};
  int error = 0;
  GifFileType* gif = DGifOpen(&src, read_from, &error);
  if (!gif) {
    c.error = GifErrorString(error) ? GifErrorString(error) : "open failed";
    return c;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    c.error = GifErrorString(gif->Error) ? GifErrorString(gif->Error) : "slurp failed";
    DGifCloseFile(gif, &error);
    return c;
  }
  c.screen_width = gif->SWidth;
  c.screen_height = gif->SHeight;
  c.global_colors = gif->SColorMap ? gif->SColorMap->ColorCount : 0;
  c.image_count = gif->ImageCount;
  // A file with no images returns with ok still false and an empty error text.
  if (gif->ImageCount > 0) {
    const SavedImage& im = gif->SavedImages[0];
    c.width = im.ImageDesc.Width;
    c.height = im.ImageDesc.Height;
    if (im.ImageDesc.ColorMap) {
      for (int i = 0; i < im.ImageDesc.ColorMap->ColorCount; ++i) {
        const GifColorType& col = im.ImageDesc.ColorMap->Colors[i];
        c.local_table.insert(c.local_table.end(), {col.Red, col.Green, col.Blue});
      }
    }
    c.indices.assign(im.RasterBits, im.RasterBits + size_t(c.width) * c.height);
    GraphicsControlBlock gcb;
    // Without a graphic control block for image 0, transparent stays empty and disposal and delay
    // keep -1.
    if (DGifSavedExtensionToGCB(gif, 0, &gcb) == GIF_OK) {
      if (gcb.TransparentColor != NO_TRANSPARENT_COLOR) c.transparent = gcb.TransparentColor;
      c.disposal = gcb.DisposalMode;
      c.delay = gcb.DelayTime;
    }
    c.ok = true;
  }
  DGifCloseFile(gif, &error);
  return c;
}

}  // namespace iwtest
