// emulator/testbench/golden.cpp: through libpng's simplified interface.
#include "emulator/testbench/golden.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "emulator/frontend/output_file.h"
#include "emulator/frontend/png.h"

namespace velmora::emu {
namespace {

// Reads golden pictures into a Glass, counts the pixels in which two differ, and draws the
// differences as a PNG. read_golden_glass picks the reader by file extension, and both readers
// turn their failures into a GoldenError that starts with the path. Pictures are reduced to one
// dark or light value a glass pixel on reading, so the comparison does not depend on the scale
// they were saved at.
constexpr GlassColour kDiffRed{0xE0, 0x10, 0x10};
// Grey levels below this are dark pixels (the glass's dark colour is about 35, its light one
// about 190; black and white pictures are read the same way).
constexpr uint8_t kDarkBelow = 112;

bool ends_with(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  // The size test comes first because s.size() - n would wrap for a name shorter than the tail.
  // The match is case-sensitive: "start.PNG" is refused.
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

Glass read_png(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    std::string why = image.message;
    png_image_free(&image);
    // libpng's failure alone does not separate an unreadable file from one that is no PNG, so
    // opening it again decides which message to give, and sets errno for the first.
    if (std::FILE* f = std::fopen(path.c_str(), "rb"))
      std::fclose(f);
    else
      throw GoldenError(path + ": cannot read: " + std::strerror(errno));
    throw GoldenError(path + ": not a PNG picture (" + why + ")");
  }
  const unsigned w = image.width, h = image.height;
  const unsigned scale = w / Glass::kWidth;
  // A width of 384 gives scale 4 and needs a height of 260. A width of 400 also divides to 4, but
  // 4 * 96 is 384, so it is refused.
  if (scale == 0 || w != scale * Glass::kWidth || h != scale * Glass::kHeight) {
    png_image_free(&image);
    throw GoldenError(path + ": a picture of " + std::to_string(w) + " x " + std::to_string(h) +
                      " pixels is not the glass (96 x 65 squares of N x N pixels)");
  }
  image.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> grey(size_t(w) * h);
  if (!png_image_finish_read(&image, nullptr, grey.data(), int(w), nullptr)) {
    std::string why = image.message;
    png_image_free(&image);
    throw GoldenError(path + ": not a PNG picture (" + why + ")");
  }
  Glass g;
  for (int y = 0; y < Glass::kHeight; y++)
    for (int x = 0; x < Glass::kWidth; x++) {
      // Samples the middle of each square: at scale 4, glass column 10 covers picture columns 40
      // to 43 and is read at 42.
      size_t cx = size_t(x) * scale + scale / 2, cy = size_t(y) * scale + scale / 2;
      g.set(x, y, grey[cy * w + cx] < kDarkBelow);
    }
  return g;
}

Glass read_pbm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw GoldenError(path + ": cannot read: " + std::strerror(errno));
  std::stringstream text;
  text << in.rdbuf();
  try {
    return Glass::from_pbm(text.str());
  } catch (const std::invalid_argument& e) {
    throw GoldenError(path + ": " + e.what());
  }
}

}  // namespace

Glass read_golden_glass(const std::string& path) {
  if (ends_with(path, ".png")) return read_png(path);
  if (ends_with(path, ".pbm")) return read_pbm(path);
  throw GoldenError(path + ": a golden picture is a .png or a .pbm file");
}

int differing_pixels(const Glass& a, const Glass& b) {
  int n = 0;
  // Compares zero against non-zero, so two different non-zero values count as equal. b.px must be
  // at least as long as a.px.
  for (size_t i = 0; i < a.px.size(); i++) n += (a.px[i] != 0) != (b.px[i] != 0);
  return n;
}

std::string diff_picture_path(const std::string& golden) {
  auto dot = golden.rfind('.');
  auto slash = golden.rfind('/');
  // A dot before the last slash belongs to a directory: "out.d/start" becomes
  // "out.d/start-diff.png".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return golden + "-diff.png";
  return golden.substr(0, dot) + "-diff.png";
}

void write_glass_diff_png(const Glass& seen, const Glass& golden, const std::string& path,
                          unsigned scale) {
  if (scale < 1 || scale > kMaxPngScale)
    throw std::invalid_argument("picture scale " + std::to_string(scale) + " is not 1.." +
                                std::to_string(kMaxPngScale));
  const unsigned width = Glass::kWidth * scale, height = Glass::kHeight * scale;
  std::vector<uint8_t> indices(size_t(width) * height);  // 0 light, 1 dark, 2 differs
  for (unsigned y = 0; y < height; y++)
    for (unsigned x = 0; x < width; x++) {
      int gx = int(x / scale), gy = int(y / scale);
      bool dark = seen.at(gx, gy);
      // These indices select from the palette passed below, so the order of its colours must
      // match.
      indices[size_t(y) * width + x] = dark != golden.at(gx, gy) ? 2 : dark ? 1 : 0;
    }
  // Written as every picture is: beside the path, then renamed over it.
  write_output_file(path, palette_png(width, height, indices, {kGlassLight, kGlassDark, kDiffRed},
                                      "the glass's differences"));
}

}  // namespace velmora::emu
