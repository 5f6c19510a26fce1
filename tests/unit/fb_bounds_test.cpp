// Drawing anywhere, with any text and any maxwidth, never touches a byte outside the pixel
// memory (an exact-size heap block, so ASan stops at the first stray access) and leaves a
// damage box inside the display.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "fb/fb_bw8.h"
#include "fb/font.h"
#include "tests/unit/fb_fixture.h"

namespace velmora::fbtest {
namespace {

// Values sit on both sides of each limit that matters: 7/8 is a page edge, 64/65 the last row and
// the first outside, 95/96 the same for columns, 255/256 and 32767/32768 catch narrowing or sign
// mistakes.
constexpr uint16_t kCoords[] = {0,  1,  7,  8,   63,  64,    65,    72,
                                95, 96, 97, 255, 256, 32767, 32768, 65535};
constexpr int kMaxwidths[] = {INT_MIN, -100000, -2, -1, 0, 1, 7, 95, 96, 97, 100000, INT_MAX};
constexpr uint32_t kColours[] = {kBlack, kWhite, kTransparent};

class Bounds : public FbTest {
 protected:
  // The far corner is exclusive, so 96 and 65 are still legal, and equal corners are a valid empty
  // box. A failed ASSERT here leaves this helper but not the calling test.
  void expect_sane_damage(const char* what) {
    const Damage d = damage();
    ASSERT_LE(d.x1, d.x2) << what;
    ASSERT_LE(d.y1, d.y2) << what;
    ASSERT_LE(d.x2, kWidth) << what;
    ASSERT_LE(d.y2, kHeight) << what;
  }
  void at(uint16_t x, uint16_t y) {
    framebuffer->cursor_x = x;
    framebuffer->cursor_y = y;
  }
};

TEST_F(Bounds, PointsBoxesAndLinesAnywhere) {
  for (uint32_t fg : kColours) {
    colours(fg, fg == kBlack ? kWhite : kBlack);
    for (uint16_t x : kCoords) {
      for (uint16_t y : kCoords) {
        fb_bw8_set_p(x, y);
        fb_bw8_set_pixel(x, y);
        expect_sane_damage("set_p");
        for (uint16_t cx : kCoords) {
          for (uint16_t cy : kCoords) {
            at(cx, cy);
            fb_bw8_boxto(x, y);
            ASSERT_EQ(cursor(), (std::array<int, 2>{x, y}));
            // The cursor has to be put back first, because boxto left it on (x, y) and the line
            // would shrink to a single point.
            at(cx, cy);
            fb_bw8_lineto(x, y);
            ASSERT_EQ(cursor(), (std::array<int, 2>{x, y}));
          }
        }
        expect_sane_damage("boxto/lineto");
      }
    }
  }
}

TEST_F(Bounds, TextAnywhereWithAnyBytesAndAnyMaxwidth) {
  std::string every_byte;
  // Starts at 1, since a zero byte would end the C string early.
  for (int c = 1; c < 256; c++) every_byte += static_cast<char>(c);
  const std::string texts[] = {every_byte, "Ag?{}|", std::string(5000, 'W'), ""};
  for (fb_font_id font : {FB_FONT_HELVR08, FB_FONT_HELVB14, FB_FONT_C64, FB_FONT_SYMBOLS}) {
    framebuffer->font = font;
    for (uint16_t x : kCoords) {
      for (uint16_t y : kCoords) {
        for (int maxwidth : kMaxwidths) {
          for (const auto& text : texts) {
            at(x, y);
            const int w = fb_bw8_putstr(text.c_str(), maxwidth);
            // Centring moves the cursor left, drawing moves it at most one glyph past the edge.
            ASSERT_GE(w, 0);
            // The widest advance in the four fonts is 14, so a glyph begun at column 95 ends at
            // 109 at most. A start beyond the edge, such as 65535, is its own limit.
            ASSERT_LE(framebuffer->cursor_x, std::max<int>(x, kWidth + 14))
                << "font " << font << " at " << x << "," << y << " maxwidth " << maxwidth;
            ASSERT_LE(w, kWidth + 14);
          }
          expect_sane_damage("putstr");
        }
      }
    }
  }
}

TEST_F(Bounds, ClearAndDrawAgainOnEveryPage) {
  fb_bw8_clear();
  colours(kBlack, kBlack);
  at(0, 0);
  fb_bw8_boxto(65535, 65535);
  for (int i = 0; i < kMemBytes - kWidth; i++) ASSERT_EQ(mem()[i], 0xFF) << i;
  // Row 64 is bit 0 of the ninth page. The seven bits below it lie outside the display and must
  // stay clear.
  for (int i = kMemBytes - kWidth; i < kMemBytes; i++) ASSERT_EQ(mem()[i], 0x01) << i;
}

}  // namespace
}  // namespace velmora::fbtest
