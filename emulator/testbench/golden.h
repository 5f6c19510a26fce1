// emulator/testbench/golden.h: golden pictures of the glass, and what differs from one.
//
// A golden picture is a PNG (a screenshot of velmora-emu at any scale: 96 x 65 squares of N x
// N pixels, dark on light) or a plain PBM of 96 x 65. On a mismatch the diff picture shows the
// glass as it is, with every pixel that differs from the golden one in red.
#pragma once
#include <stdexcept>
#include <string>

#include "emulator/devices/glass.h"

namespace velmora::emu {

struct GoldenError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads a golden picture (by its name: .png or .pbm). GoldenError, naming the file, when it
// cannot be read, is not a picture or is not the size of the glass.
Glass read_golden_glass(const std::string& path);

// The pixels in which two pictures differ.
int differing_pixels(const Glass& a, const Glass& b);

// Where the diff picture of a golden picture goes: beside it, "start.png" -> "start-diff.png".
std::string diff_picture_path(const std::string& golden);

// Writes `seen` as a PNG of `scale` pixels a glass pixel, every pixel that differs from
// `golden` in red. std::runtime_error naming the path when it cannot be written.
void write_glass_diff_png(const Glass& seen, const Glass& golden, const std::string& path,
                          unsigned scale = 4);

}  // namespace velmora::emu
