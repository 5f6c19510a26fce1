// emulator/frontend/png.cpp: through libpng's simplified interface, as a two-colour palette
// image.
#include "emulator/frontend/png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "emulator/frontend/output_file.h"

namespace velmora::emu {

// Turns pixels into PNG bytes in memory, and from there into a file. glass_png enlarges the glass
// into one palette index per picture pixel and hands it to palette_png, which lets libpng encode
// it. write_glass_png passes the result to write_output_file, so the target is not touched until
// the encoding has succeeded.
std::vector<uint8_t> palette_png(unsigned width, unsigned height,
                                 const std::vector<uint8_t>& indices,
                                 const std::vector<GlassColour>& palette, const std::string& what) {
  std::vector<uint8_t> colourmap;
  for (const GlassColour& c : palette) colourmap.insert(colourmap.end(), {c.r, c.g, c.b});
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB_COLORMAP;
  image.colormap_entries = png_uint_32(palette.size());
  // The first call measures, the second writes.
  png_alloc_size_t size = 0;
  std::vector<uint8_t> out;
  bool ok = png_image_write_to_memory(&image, nullptr, &size, 0, indices.data(), int(width),
                                      colourmap.data());
  if (ok) {
    out.resize(size);
    ok = png_image_write_to_memory(&image, out.data(), &size, 0, indices.data(), int(width),
                                   colourmap.data());
    // The second call sets size to the bytes it wrote, so the vector ends where the PNG does.
    out.resize(size);
  }
  std::string why = ok ? "" : image.message;
  png_image_free(&image);
  if (!ok) throw std::runtime_error("cannot make a PNG of " + what + ": " + why);
  return out;
}

std::vector<uint8_t> glass_png(const Glass& g, unsigned scale) {
  if (scale < 1 || scale > kMaxPngScale)
    throw std::invalid_argument("screenshot scale " + std::to_string(scale) + " is not 1.." +
                                std::to_string(kMaxPngScale));
  const unsigned width = Glass::kWidth * scale, height = Glass::kHeight * scale;
  std::vector<uint8_t> indices(size_t(width) * height);  // 0 light, 1 dark
  // Integer division makes each glass pixel a square: at scale 4, x 0 to 3 read column 0 and x 4
  // to 7 read column 1.
  for (unsigned y = 0; y < height; y++)
    for (unsigned x = 0; x < width; x++)
      indices[size_t(y) * width + x] = g.at(int(x / scale), int(y / scale)) ? 1 : 0;
  // The order of the two colours must match the indices filled in above.
  return palette_png(width, height, indices, {kGlassLight, kGlassDark}, "the glass");
}

void write_glass_png(const Glass& g, const std::string& path, unsigned scale) {
  write_output_file(path, glass_png(g, scale));
}

}  // namespace velmora::emu
