#pragma once
// Test helper: reads a GIF file with giflib, so encoder tests can check what a
// standard decoder sees in our output.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace iwtest {

struct GifFileContents {
  bool ok = false;
  std::string error;  // giflib's failure, when !ok
  int screen_width = 0, screen_height = 0;
  int global_colors = 0;  // entries of the global table, 0 when absent
  int image_count = 0;
  int width = 0, height = 0;  // of the first image
  std::vector<uint8_t> local_table;  // RGB triplets of the first image's local table
  std::vector<uint8_t> indices;      // the first image's raster
  std::optional<int> transparent;    // from its graphic control extension
  int disposal = -1;
  int delay = -1;

  // RGBA of pixel i through the local table; alpha 0 at the transparent index.
  std::vector<uint8_t> rgba() const;
};

GifFileContents read_gif(const std::vector<uint8_t>& file);

}  // namespace iwtest
