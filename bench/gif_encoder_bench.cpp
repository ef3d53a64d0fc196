// GIF encoding of a 1600 x 1200 photograph at effort 7 (NeuQuant sampling one
// pixel in ten) against ImageMagick's convert turning the same PNG into a GIF,
// both on one thread. Our time starts from decoded pixels; ImageMagick's
// includes reading the PNG, so its decode-only time is printed too.

#include <cstdio>
#include <cstring>

#include "core/encode/gif/gif_encoder.h"
#include "encoder_bench_util.h"

int main() {
  using namespace iwbench;
  const Photo photo = make_photo();
  size_t gif_size = 0;
  const double ours = best_of(5, [&] {
    iw::DecodedImage img;
    img.layout = iw::PixelLayout::Rgb8;
    img.width = photo.width;
    img.height = photo.height;
    img.pixels = iw::PixelBuffer::uninitialized(photo.rgb.size());
    std::memcpy(img.pixels.data(), photo.rgb.data(), photo.rgb.size());
    auto out = iw::encode_gif(std::move(img), iw::GifSettings{7});
    if (!out.ok()) std::exit(1);
    gif_size = out->size();
  });
  // The copy above is inside the timing; it is measured alone to be taken out.
  const double copy = best_of(5, [&] {
    iw::PixelBuffer b = iw::PixelBuffer::uninitialized(photo.rgb.size());
    std::memcpy(b.data(), photo.rgb.data(), photo.rgb.size());
  });
  const std::string env = "MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 ";
  const double magick = best_of_command(3, env + "convert " + photo.png + " " + photo.dir + "/im.gif");
  const double magick_decode = best_of_command(3, env + "convert " + photo.png + " null:");
  const double encode = ours - copy;
  std::printf("GIF encode 1600x1200, effort 7: ours %.1f ms (%zu bytes)\n", encode * 1e3, gif_size);
  std::printf("ImageMagick convert PNG to GIF: %.1f ms (of which reading the PNG %.1f ms)\n",
              magick * 1e3, magick_decode * 1e3);
  std::printf("ratio ours / ImageMagick: %.3f (goal at most 0.3)\n", encode / magick);
  std::printf("ratio ours / ImageMagick without its PNG reading: %.3f\n",
              encode / (magick - magick_decode));
  std::system(("rm -rf " + photo.dir).c_str());
  return 0;
}
