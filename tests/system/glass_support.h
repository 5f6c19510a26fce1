// Comparing the glass with a golden picture: plain PBM files (96 x 65, "P1"), as the unit
// tests keep theirs in tests/unit/data. On a mismatch both pictures are printed as text side by
// side with their difference. Set VELMORA_UPDATE_GOLDEN=1 to write the golden file from what
// the glass shows instead; then look at it before committing it.
//
//   EXPECT_TRUE(test::glass_matches(board.glass(), "tests/system/data/i2c_pattern.pbm"));
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "emulator/devices/glass.h"
#include "tests/system/paths.h"

namespace velmora::emu::test {

// Expected and actual side by side; in the third column '+' is dark where light was expected,
// '-' light where dark was expected.
inline std::string glass_diff(const Glass& want, const Glass& got) {
  const std::string w = want.text(), g = got.text();
  std::string s = "expected" + std::string(Glass::kWidth - 8 + 3, ' ') + "actual" +
                  std::string(Glass::kWidth - 6 + 3, ' ') + "difference\n";
  for (int y = 0; y < Glass::kHeight; y++) {
    std::string d;
    for (int x = 0; x < Glass::kWidth; x++)
      d += want.at(x, y) == got.at(x, y) ? ' ' : got.at(x, y) ? '+' : '-';
    char row[8];
    std::snprintf(row, sizeof row, "%2d", y);
    const size_t at = size_t(y) * (Glass::kWidth + 1);
    s += w.substr(at, Glass::kWidth) + " | " + g.substr(at, Glass::kWidth) + " | " + d + " " + row +
         "\n";
  }
  return s;
}

inline ::testing::AssertionResult glass_matches(const Glass& got, const std::string& golden) {
  const std::string path = source_path(golden);
  if (const char* u = std::getenv("VELMORA_UPDATE_GOLDEN"); u && *u && *u != '0') {
    std::ofstream out(path);
    out << got.pbm(golden);
    if (!out) return ::testing::AssertionFailure() << "cannot write " << path;
    return ::testing::AssertionSuccess() << "wrote " << path;
  }
  std::ifstream in(path);
  if (!in)
    return ::testing::AssertionFailure()
           << "no golden picture " << path << " (VELMORA_UPDATE_GOLDEN=1 writes it); the glass:\n"
           << got.text();
  std::stringstream text;
  text << in.rdbuf();
  Glass want;
  try {
    want = Glass::from_pbm(text.str());
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure() << path << ": " << e.what();
  }
  if (want == got) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the glass differs from " << golden << ":\n"
                                       << glass_diff(want, got);
}

}  // namespace velmora::emu::test
