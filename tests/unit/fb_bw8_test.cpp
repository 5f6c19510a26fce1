// The page renderer: damage box, colour rule, clear, pixels, boxes, lines and text.
#include "fb/fb_bw8.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <utility>

#include "fb/font.h"
#include "tests/unit/fb_fixture.h"

namespace velmora::fbtest {
namespace {

using Bw8 = FbTest;
using Point = std::pair<int, int>;

using Pixels = FbTest;

// The foreground and background are both black here, yet the memory must become 0: clearing
// ignores the current colours and leaves them and the cursor alone. The small earlier damage box
// has to grow to the full display.
TEST_F(Bw8, ClearWhitensEverythingAndDamagesTheWholeDisplay) {
  fill(0xA5);
  set_damage({3, 4, 5, 6});
  framebuffer->cursor_x = 7, framebuffer->cursor_y = 9;
  colours(kBlack, kBlack);
  fb_bw8_clear();
  for (int i = 0; i < kMemBytes; i++) ASSERT_EQ(mem()[i], 0) << "byte " << i;
  EXPECT_EQ(damage(), (Damage{0, 0, 96, 65}));
  EXPECT_EQ(cursor(), (std::array<int, 2>{7, 9}));
  EXPECT_EQ(framebuffer->bg_color, kBlack);
}

// Both boxes are half-open: x2 and y2 lie one past the last damaged column and row.
struct DamageCase {
  const char* what;
  Damage before;
  std::vector<Point> points;  // fb_bw8_set_p calls
  Damage after;
};

// A point at (x, y) is expected to damage up to (x + 2, y + 2), clamped to (96, 65). For the
// two-point union, (10, 20) gives (10, 20, 12, 22) and (3, 40) gives (3, 40, 5, 42), which join to
// (3, 20, 12, 42). A box without area must not take part in the union, or its stale corner would
// stretch the result.
const DamageCase kDamageCases[] = {
    {"a point on an empty box", {0, 0, 0, 0}, {{10, 20}}, {10, 20, 12, 22}},
    {"the last pixel is clamped at the edge", {0, 0, 0, 0}, {{95, 64}}, {95, 64, 96, 65}},
    {"the first pixel", {0, 0, 0, 0}, {{0, 0}}, {0, 0, 2, 2}},
    {"union of two points", {0, 0, 0, 0}, {{10, 20}, {3, 40}}, {3, 20, 12, 42}},
    {"union with an earlier box", {20, 10, 30, 12}, {{25, 5}}, {20, 5, 30, 12}},
    {"a zero-width box counts as empty", {5, 5, 5, 30}, {{10, 20}}, {10, 20, 12, 22}},
    {"a zero-height box counts as empty", {5, 7, 60, 7}, {{10, 20}}, {10, 20, 12, 22}},
    {"points outside the display are ignored",
     {0, 0, 0, 0},
     {{96, 0}, {0, 65}, {65535, 65535}, {65535, 3}},
     {0, 0, 0, 0}},
};

TEST_F(Bw8, SetPointWidensTheDamageBox) {
  for (const auto& c : kDamageCases) {
    set_damage(c.before);
    for (auto [x, y] : c.points) fb_bw8_set_p(static_cast<uint16_t>(x), static_cast<uint16_t>(y));
    EXPECT_EQ(damage(), c.after) << c.what;
  }
}

struct ColourCase {
  uint32_t colour;
  uint8_t start;  // every byte of the memory
  bool want;      // the pixel afterwards
};

// White clears the pixel, transparent keeps it, and any other value sets it, so 0xFF0000 and even
// 0xFFFFFE come out black. White and transparent run on both fills to tell clearing from leaving
// alone.
const ColourCase kColourCases[] = {
    {kBlack, 0x00, true},        {kBlack, 0xFF, true},    {0xFF0000, 0x00, true},
    {0x0000FF, 0x00, true},      {0x1000000, 0x00, true}, {0xFFFFFE, 0x00, true},
    {kWhite, 0xFF, false},       {kWhite, 0x00, false},   {kTransparent, 0xFF, true},
    {kTransparent, 0x00, false},
};

TEST_F(Bw8, SetPointUsesTheColourRuleAndTouchesOnlyItsPixel) {
  for (const auto& c : kColourCases) {
    fill(c.start);
    colours(c.colour, kBlack);
    fb_bw8_set_p(13, 42);
    EXPECT_EQ(pixel(13, 42), c.want) << std::hex << "colour 0x" << c.colour << " on 0x" << +c.start;
    for (int i = 0; i < kMemBytes; i++) {
      // Pixel (13, 42) is in page 42 / 8 = 5 at bit 42 % 8 = 2, hence byte 5 * 96 + 13 = 493. The
      // mask drops that one bit from the comparison, so its seven neighbours in the byte are still
      // checked.
      const uint8_t keep = i == 5 * kWidth + 13 ? static_cast<uint8_t>(~(1u << 2)) : 0xFF;
      ASSERT_EQ(mem()[i] & keep, c.start & keep)
          << "byte " << i << " colour 0x" << std::hex << c.colour;
    }
  }
  EXPECT_EQ(cursor(), (std::array<int, 2>{0, 0}));
}

TEST_F(Bw8, SetPixelDrawsWithoutDamage) {
  fb_bw8_set_pixel(95, 64);
  fb_bw8_set_pixel(96, 0);  // outside: ignored
  EXPECT_TRUE(pixel(95, 64));
  // Row 64 is bit 0 of page 8, so this is the last byte of the memory.
  EXPECT_EQ(mem()[8 * kWidth + 95], 0x01);
  EXPECT_EQ(damage(), (Damage{0, 0, 0, 0}));
}

// What a box should look like, pixel by pixel, over memory that started as `start`: the
// colours go into an AND/OR pair in the order the renderer uses, and black (OR) wins.
bool box_model(int x, int y, int x1, int y1, int x2, int y2, uint32_t fg, uint32_t bg, bool start) {
  if (x < x1 || x > x2 || y < y1 || y > y2) return start;
  // The two flags stand for the OR and AND masks. They collect independently, so a pixel can be
  // both set and cleared, and the order of the put calls does not change the result.
  bool set = false, clear = false;
  auto put = [&](uint32_t c) {
    if (c == kWhite) {
      clear = true;
    } else if (c != kTransparent) {
      set = true;
    }
  };
  // The side columns take the foreground alone. The columns between them take the background over
  // their full height, with the foreground added on the top and bottom rows. A box one column wide
  // is therefore all foreground.
  if (x == x1 || x == x2) {
    put(fg);
  } else {
    put(bg);
    if (y == y1 || y == y2) put(fg);
  }
  // Setting beats clearing: a white top edge over a black inside has both flags and stays black.
  return set || (start && !clear);
}

struct BoxCase {
  const char* what;
  Point from, to;
  uint32_t fg, bg;
  uint8_t start;
};

// Corners are inclusive and may come in either order. The 0x5A fill puts black and white rows
// under the transparent inside, and the box from (5, 7) to (6, 8) is a 2 by 2 block split across
// two pages.
const BoxCase kBoxCases[] = {
    {"black outline, white inside, over black", {2, 25}, {93, 38}, kBlack, kWhite, 0xFF},
    {"drawn from the other corner", {93, 38}, {2, 25}, kBlack, kWhite, 0xFF},
    {"transparent inside keeps the old pixels", {10, 3}, {40, 60}, kBlack, kTransparent, 0x5A},
    {"white outline on a black inside", {0, 0}, {95, 64}, kWhite, kBlack, 0x00},
    {"white on white", {5, 7}, {6, 8}, kWhite, kWhite, 0xFF},
    {"transparent outline", {5, 7}, {50, 30}, kTransparent, kBlack, 0x00},
    {"a vertical line", {7, 1}, {7, 50}, kBlack, kWhite, 0x00},
    {"a horizontal line", {1, 9}, {80, 9}, kBlack, kWhite, 0x00},
    {"a single pixel", {95, 64}, {95, 64}, kBlack, kWhite, 0x00},
};

TEST_F(Bw8, BoxPaintsOutlineInForegroundAndInsideInBackground) {
  for (const auto& c : kBoxCases) {
    fill(c.start);
    colours(c.fg, c.bg);
    set_damage({0, 0, 0, 0});
    framebuffer->cursor_x = static_cast<uint16_t>(c.from.first);
    framebuffer->cursor_y = static_cast<uint16_t>(c.from.second);
    fb_bw8_boxto(static_cast<uint16_t>(c.to.first), static_cast<uint16_t>(c.to.second));

    // The model needs ordered corners, while the renderer is given them as listed in the case.
    const int x1 = std::min(c.from.first, c.to.first), x2 = std::max(c.from.first, c.to.first);
    const int y1 = std::min(c.from.second, c.to.second), y2 = std::max(c.from.second, c.to.second);
    int wrong = 0;
    for (int y = 0; y < kHeight; y++) {
      for (int x = 0; x < kWidth; x++) {
        // With every byte filled alike, a pixel's old value depends on its row within the page and
        // not on its column.
        const bool start = (c.start >> (y % 8)) & 1;
        // The increment runs for every mismatch, so the total stays exact while the log shows the
        // first five.
        if (pixel(x, y) != box_model(x, y, x1, y1, x2, y2, c.fg, c.bg, start) && wrong++ < 5) {
          ADD_FAILURE() << c.what << ": pixel (" << x << ", " << y << ")";
        }
      }
    }
    EXPECT_EQ(wrong, 0) << c.what;
    // A box damages exactly its own pixels, one past the far corner, unlike the two that set_p
    // adds. The cursor ends on the target corner even if that is the upper left one.
    EXPECT_EQ(damage(), (Damage{x1, y1, x2 + 1, y2 + 1})) << c.what;
    EXPECT_EQ(cursor(), (std::array<int, 2>{c.to.first, c.to.second})) << c.what;
  }
}

// Columns 2 and 8 are white sides. On rows 2 and 6 the columns between them receive white and
// black together, and black wins, so the top and bottom edges vanish into the inside.
TEST_F(Bw8, WhiteOnBlackBoxHasWhiteSidesAndBlackTopAndBottom) {
  colours(kWhite, kBlack);
  framebuffer->cursor_x = 2, framebuffer->cursor_y = 2;
  fb_bw8_boxto(8, 6);
  EXPECT_EQ(art(1, 1, 9, 7),
            ".........\n"
            "..#####..\n"
            "..#####..\n"
            "..#####..\n"
            "..#####..\n"
            "..#####..\n"
            ".........\n");
}

// The corner is clamped before drawing, so the outline runs along column 95 and row 64 instead of
// being cut off. (91, 61) is the first inside pixel and stays white.
TEST_F(Bw8, BoxClampsTheFarCornerButMovesTheCursorThere) {
  framebuffer->cursor_x = 90, framebuffer->cursor_y = 60;
  fb_bw8_boxto(200, 200);
  EXPECT_EQ(damage(), (Damage{90, 60, 96, 65}));
  EXPECT_EQ(cursor(), (std::array<int, 2>{200, 200}));
  EXPECT_TRUE(pixel(95, 64));
  EXPECT_TRUE(pixel(90, 64));
  EXPECT_TRUE(pixel(95, 60));
  EXPECT_FALSE(pixel(91, 61));
}

struct LineCase {
  Point from, to;
  std::set<Point> want;
};

// Going from (0, 0) to (2, 1), the tie at x = 1 stays on the starting row and gives (1, 0), while
// the reverse line gives (1, 1), so direction matters. Ends outside the display are clamped before
// stepping: a start at (65535, 65535) becomes (95, 64).
const LineCase kLineCases[] = {
    {{0, 0}, {2, 1}, {{0, 0}, {1, 0}, {2, 1}}},
    {{0, 0}, {0, 0}, {{0, 0}}},
    {{0, 0}, {1, 3}, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
    {{2, 1}, {0, 0}, {{2, 1}, {1, 1}, {0, 0}}},
    {{5, 5}, {8, 8}, {{5, 5}, {6, 6}, {7, 7}, {8, 8}}},
    {{3, 9}, {3, 6}, {{3, 9}, {3, 8}, {3, 7}, {3, 6}}},
    {{90, 64}, {200, 64}, {{90, 64}, {91, 64}, {92, 64}, {93, 64}, {94, 64}, {95, 64}}},
    {{65535, 65535}, {94, 64}, {{95, 64}, {94, 64}}},
};

TEST_F(Pixels, LineSetsBresenhamPixelsBetweenClampedEnds) {
  for (const auto& c : kLineCases) {
    fill(0);
    set_damage({0, 0, 0, 0});
    framebuffer->cursor_x = static_cast<uint16_t>(c.from.first);
    framebuffer->cursor_y = static_cast<uint16_t>(c.from.second);
    fb_bw8_lineto(static_cast<uint16_t>(c.to.first), static_cast<uint16_t>(c.to.second));
    EXPECT_EQ(black(), c.want) << "line from " << c.from.first << "," << c.from.second << " to "
                               << c.to.first << "," << c.to.second;
    // The cursor keeps the requested end, not the clamped one, so the next line continues from
    // there.
    EXPECT_EQ(cursor(), (std::array<int, 2>{c.to.first, c.to.second}));
  }
}

TEST_F(Pixels, LongLinesReachBothEndsWithOnePixelPerStep) {
  const Point ends[][2] = {{{0, 0}, {95, 64}},
                           {{95, 0}, {0, 64}},
                           {{0, 64}, {95, 63}},
                           {{17, 3}, {20, 60}},
                           {{80, 40}, {2, 37}}};
  for (const auto& e : ends) {
    fill(0);
    set_damage({0, 0, 0, 0});
    framebuffer->cursor_x = static_cast<uint16_t>(e[0].first);
    framebuffer->cursor_y = static_cast<uint16_t>(e[0].second);
    fb_bw8_lineto(static_cast<uint16_t>(e[1].first), static_cast<uint16_t>(e[1].second));
    const auto b = black();
    const int dx = std::abs(e[1].first - e[0].first), dy = std::abs(e[1].second - e[0].second);
    EXPECT_TRUE(b.count(e[0]) && b.count(e[1]));
    // One pixel per step along the longer axis: (17, 3) to (20, 60) has dx 3 and dy 57, which
    // makes 58 pixels. A gap or a doubled step would change the count.
    EXPECT_EQ(static_cast<int>(b.size()), std::max(dx, dy) + 1);
    EXPECT_EQ(
        damage(),
        (Damage{std::min(e[0].first, e[1].first), std::min(e[0].second, e[1].second),
                std::max(e[0].first, e[1].first) + 1, std::max(e[0].second, e[1].second) + 1}));
  }
}

// The white line clears columns 0 to 3 of row 0 and leaves the cursor at (3, 0). The transparent
// line then runs down column 3 over one white and many black pixels, so either setting or clearing
// would show in the art.
TEST_F(Pixels, LineInWhiteClearsAndTransparentLeavesAlone) {
  fill(0xFF);
  colours(kWhite, kBlack);
  fb_bw8_lineto(3, 0);
  EXPECT_EQ(art(0, 0, 4, 1), "....#\n#####\n");
  colours(kTransparent, kBlack);
  fb_bw8_lineto(3, 64);
  EXPECT_EQ(art(0, 0, 4, 1), "....#\n#####\n");
}

}  // namespace
}  // namespace velmora::fbtest
