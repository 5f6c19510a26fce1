// emulator/devices/glass.h: the picture on the phone's LCD, 96 x 65 pixels, 1 for a dark
// pixel, row by row from the top left. As plain PBM ("P1") text it can be written, read back
// and compared with a golden picture.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::emu {

struct Glass {
  static constexpr int kWidth = 96, kHeight = 65;

  std::array<uint8_t, kWidth * kHeight> px{};  // 1 = dark pixel

  // The pixel at column x, row y; false outside the glass.
  bool at(int x, int y) const {
    return x >= 0 && x < kWidth && y >= 0 && y < kHeight && px[y * kWidth + x] != 0;
  }
  // Sets the pixel at column x, row y; nothing outside the glass.
  void set(int x, int y, bool dark) {
    if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) px[y * kWidth + x] = dark ? 1 : 0;
  }

  // Plain PBM: "P1", an optional "# comment" line, "96 65", then one line of 96 digits per
  // row.
  std::string pbm(std::string_view comment = {}) const;
  // Reads plain PBM text of 96 x 65 (comments and any white space allowed). Throws
  // std::invalid_argument saying what is wrong.
  static Glass from_pbm(std::string_view text);
  // The picture as text: '#' dark, '.' light, one line per row.
  std::string text() const;
  int dark_pixels() const;

  bool operator==(const Glass& o) const { return px == o.px; }
};

}  // namespace velmora::emu
