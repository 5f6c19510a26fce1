// emulator/frontend/png.h: pictures of the glass as PNG files, for bug reports and tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/devices/glass.h"

namespace velmora::emu {

// The glass's colours in a picture: dark pixels on the light greenish background of the
// phone's LCD.
struct GlassColour {
  uint8_t r, g, b;
  bool operator==(const GlassColour&) const = default;
};
constexpr GlassColour kGlassLight{0xB6, 0xC9, 0x9B};
constexpr GlassColour kGlassDark{0x1F, 0x26, 0x1D};

constexpr unsigned kMaxPngScale = 64;

// The glass as the bytes of a PNG of 96 x 65 squares of `scale` x `scale` pixels each
// (1..kMaxPngScale): what write_glass_png() writes, and the page's picture. Throws
// std::invalid_argument for a scale out of range.
std::vector<uint8_t> glass_png(const Glass& g, unsigned scale = 4);
// A palette image as PNG bytes: `indices` (width x height, row by row) into `palette`.
// std::runtime_error "cannot make a PNG of WHAT: ...".
std::vector<uint8_t> palette_png(unsigned width, unsigned height,
                                 const std::vector<uint8_t>& indices,
                                 const std::vector<GlassColour>& palette, const std::string& what);

// Writes the glass to `path` as a PNG of 96 x 65 squares of `scale` x `scale` pixels each
// (1..kMaxPngScale). Throws std::runtime_error naming the path and what went wrong when it
// cannot write the file, std::invalid_argument for a scale out of range.
void write_glass_png(const Glass& g, const std::string& path, unsigned scale = 4);

}  // namespace velmora::emu
