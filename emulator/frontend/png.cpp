// emulator/frontend/png.cpp: through libpng's simplified interface, as a two-colour palette
// image.
#include "emulator/frontend/png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "emulator/frontend/output_file.h"

namespace velmora::emu {

void write_glass_png(const Glass& g, const std::string& path, unsigned scale) {
  if (scale < 1 || scale > kMaxPngScale)
    throw std::invalid_argument("screenshot scale " + std::to_string(scale) + " is not 1.." +
                                std::to_string(kMaxPngScale));
  const unsigned width = Glass::kWidth * scale, height = Glass::kHeight * scale;
  std::vector<uint8_t> indices(size_t(width) * height);  // 0 light, 1 dark
  for (unsigned y = 0; y < height; y++)
    for (unsigned x = 0; x < width; x++)
      indices[size_t(y) * width + x] = g.at(int(x / scale), int(y / scale)) ? 1 : 0;
  const uint8_t colourmap[] = {kGlassLight.r, kGlassLight.g, kGlassLight.b,
                               kGlassDark.r,  kGlassDark.g,  kGlassDark.b};

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = 2;

  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(image, size, 0, indices.data(), int(width), colourmap)) {
    std::string why = image.message;
    png_image_free(&image);
    throw std::runtime_error(path + ": cannot write: " + why);
  }
  std::vector<uint8_t> png(size);
  bool made = png_image_write_to_memory(&image, png.data(), &size, 0, indices.data(), int(width),
                                        colourmap);
  std::string why = made ? "" : image.message;
  png_image_free(&image);
  if (!made) throw std::runtime_error(path + ": cannot write: " + why);
  png.resize(size);
  write_output_file(path, png);
}

}  // namespace velmora::emu
