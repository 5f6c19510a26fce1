// The application's screens drawn through the real renderer and fonts, compared with committed
// pictures (tests/unit/data/*.pbm, plain PBM, 96 x 65). Set VELMORA_UPDATE_GOLDEN=1 to rewrite
// them from what the renderer draws now; then look at them before committing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "apps/hello_world/screen.h"
#include "battery/compal_e88.h"
#include "fb/font.h"
#include "tests/unit/fb_fixture.h"
#include "velmora_test_paths.h"

namespace velmora::fbtest {
namespace {

using Picture = std::vector<std::string>;  // kHeight rows of kWidth '#' (black) or '.'

std::string golden_path(const std::string& name) {
  return std::string(VELMORA_SOURCE_DIR) + "/tests/unit/data/" + name + ".pbm";
}

bool read_pbm(const std::string& path, Picture& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::string text, line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '#') continue;
    text += line + "\n";
  }
  std::istringstream s(text);
  std::string magic;
  int w = 0, h = 0;
  s >> magic >> w >> h;
  if (magic != "P1" || w != kWidth || h != kHeight) return false;
  out.assign(kHeight, std::string());
  for (int y = 0; y < kHeight; y++) {
    while (static_cast<int>(out[y].size()) < kWidth) {
      char c;
      if (!(s >> c) || (c != '0' && c != '1')) return false;
      out[y] += c == '1' ? '#' : '.';
    }
  }
  return true;
}

void write_pbm(const std::string& path, const Picture& p, const std::string& what) {
  std::ofstream out(path);
  out << "P1\n# " << what << "\n" << kWidth << " " << kHeight << "\n";
  for (const auto& row : p) {
    for (char c : row) out << (c == '#' ? '1' : '0');
    out << "\n";
  }
}

// Expected and actual side by side; in the third column '+' is black where white was
// expected, '-' white where black was expected.
std::string picture_diff(const Picture& want, const Picture& got) {
  std::string s = "expected" + std::string(kWidth - 8 + 3, ' ') + "actual" +
                  std::string(kWidth - 6 + 3, ' ') + "difference\n";
  for (int y = 0; y < kHeight; y++) {
    std::string d;
    for (int x = 0; x < kWidth; x++) {
      d += want[y][x] == got[y][x] ? ' ' : got[y][x] == '#' ? '+' : '-';
    }
    char row[16];
    std::snprintf(row, sizeof row, "%2d ", y);
    s += want[y] + " | " + got[y] + " | " + d + " " + row + "\n";
  }
  return s;
}

class Golden : public FbTest {
 protected:
  void SetUp() override {
    FbTest::SetUp();
    flushes_ = 0;
    framebuffer->flush = [] { flushes_++; };  // the LCD is not part of this picture
  }

  Picture picture() const {
    Picture p(kHeight);
    for (int y = 0; y < kHeight; y++) {
      for (int x = 0; x < kWidth; x++) p[y] += pixel(x, y) ? '#' : '.';
    }
    return p;
  }

  void expect_picture(const std::string& name, const std::string& what) {
    const Picture got = picture();
    const char* update = std::getenv("VELMORA_UPDATE_GOLDEN");
    if (update && *update == '1') write_pbm(golden_path(name), got, what);
    Picture want;
    ASSERT_TRUE(read_pbm(golden_path(name), want)) << "cannot read " << golden_path(name);
    EXPECT_TRUE(want == got) << name << ": " << what << "\n" << picture_diff(want, got);
  }

  static int flushes_;
};

int Golden::flushes_ = 0;

TEST_F(Golden, StartScreen) {
  fill(0x5A);  // whatever the memory held: the screen starts with a clear
  draw_start_screen();
  EXPECT_EQ(flushes_, 1);
  EXPECT_EQ(damage(), (Damage{0, 0, 96, 65}));
  // The bar: solid black from (2, 25) to (93, 38), apart from the white text on it.
  for (int x = 0; x < kWidth; x++) {
    EXPECT_EQ(pixel(x, 25), x >= 2 && x <= 93) << x;
    EXPECT_EQ(pixel(x, 38), x >= 2 && x <= 93) << x;
  }
  for (int y = 25; y <= 38; y++) EXPECT_TRUE(pixel(2, y) && pixel(93, y)) << y;
  expect_picture("start_screen", "start screen: Hello World! and the velmora bar");
}

TEST_F(Golden, BatteryReadings) {
  draw_start_screen();
  battery_info.bat_volt_mV = 3800;
  battery_info.charger_volt_mV = 950;
  battery_info.flags = 0x07;
  draw_battery_info();
  EXPECT_EQ(flushes_, 2);
  expect_picture("battery_info", "start screen with B: 3800 mV, C: 0950 mV, F: 00000007");
}

}  // namespace
}  // namespace velmora::fbtest
