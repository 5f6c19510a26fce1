// Text: centring, cell painting, clipping at the edges and the maxwidth limit, and "?" in
// place of codes a font has no glyph for.
#include <gtest/gtest.h>

#include <string>

#include "fb/fb_bw8.h"
#include "fb/font.h"
#include "tests/unit/fb_fixture.h"

namespace velmora::fbtest {
namespace {

// Checks fb_bw8_putstr through the advance it returns, the cursor it moves, and the pixels and
// damage box it leaves. draw() sets the font and cursor in the shared framebuffer and makes the
// call, leaving the colours, old pixels and old damage as they were. alone() first clears the
// memory and empties the box, so its snapshot holds that text only, and the cursor and damage read
// afterwards belong to that call. The clipping tests take such a snapshot as reference and compare
// a cut drawing with it pixel by pixel, allowing for the distance between the two positions.
class Putstr : public FbTest {
 protected:
  int draw(fb_font_id font, int x, int y, const std::string& text, int maxwidth) {
    framebuffer->font = font;
    framebuffer->cursor_x = static_cast<uint16_t>(x);
    framebuffer->cursor_y = static_cast<uint16_t>(y);
    return fb_bw8_putstr(text.c_str(), maxwidth);
  }
  // The same text drawn alone on a fresh white display, as the pixels it leaves.
  std::vector<uint8_t> alone(fb_font_id font, int x, int y, const std::string& text,
                             int maxwidth = 96) {
    fill(0);
    set_damage({0, 0, 0, 0});
    draw(font, x, y, text, maxwidth);
    return snapshot();
  }
};

TEST_F(Putstr, ReturnsTheAdvanceAndMovesTheCursor) {
  // "A" of helvR08 advances 6; "Hi" in c64 is two 8-column cells.
  EXPECT_EQ(draw(FB_FONT_HELVR08, 10, 20, "A", 96), 6);
  EXPECT_EQ(cursor(), (std::array<int, 2>{16, 20}));
  EXPECT_EQ(draw(FB_FONT_C64, 30, 40, "Hi", 96), 16);
  EXPECT_EQ(cursor(), (std::array<int, 2>{46, 40}));
  EXPECT_EQ(draw(FB_FONT_C64, 30, 40, "", 96), 0);
  EXPECT_EQ(cursor(), (std::array<int, 2>{30, 40}));
}

TEST_F(Putstr, TheExampleGlyphLandsWithItsBottomOnTheBaseline) {
  // art() includes both corners, so columns 10 to 16 and rows 12 to 23 give 12 lines of 7
  // characters. A damage box instead excludes its x2 and y2.
  draw(FB_FONT_HELVR08, 10, 20, "A", 96);
  // Line rows 13..22; glyph columns 10..15, bitmap from column 11, rows 15..20.
  EXPECT_EQ(art(10, 12, 16, 23),
            ".......\n"
            ".......\n"
            ".......\n"
            "...#...\n"
            "...#...\n"
            "..#.#..\n"
            "..###..\n"
            ".#...#.\n"
            ".#...#.\n"
            ".......\n"
            ".......\n"
            ".......\n");
  EXPECT_EQ(damage(), (Damage{10, 13, 17, 23}));  // one column past the text
}

TEST_F(Putstr, PaintsTheWholeCellOfTheLineInBackground) {
  fill(0x00);
  colours(kWhite, kBlack);
  // The line starts at baseline - ascent + 1 and is as tall as the font's line height: with ascent
  // 8 and height 10, baseline 33 gives rows 33 - 8 + 1 = 26 to 35.
  const int w = draw(FB_FONT_HELVR08, 8, 33, "velmora", 96);
  // Rows 26..35 of the drawn columns are the cell: black, with the glyphs cut out in white.
  EXPECT_EQ(damage(), (Damage{8, 26, 8 + w + 1, 36}));
  int white_in_cell = 0;
  for (int x = 8; x < 8 + w; x++) {
    EXPECT_FALSE(pixel(x, 25)) << x;
    EXPECT_FALSE(pixel(x, 36)) << x;
    for (int y = 26; y <= 35; y++) white_in_cell += !pixel(x, y);
  }
  // A lower bound is enough to tell letters from a solid black cell without tying the test to the
  // exact glyph shapes.
  EXPECT_GT(white_in_cell, 20);
  EXPECT_FALSE(pixel(7, 30));
  // Column 8 + w lies inside the damage box but is not painted: the box reaches one column further
  // than the ink and background.
  EXPECT_FALSE(pixel(8 + w, 30));
}

TEST_F(Putstr, BothColoursBlackGiveASolidBlock) {
  colours(kBlack, kBlack);  // the colours before anyone sets them
  // Ascent 13 and baseline 12 put the first line row at 12 - 13 + 1 = 0, so the 16-row cell fills
  // rows 0 to 15 exactly.
  const int w = draw(FB_FONT_HELVB14, 0, 12, "Mg", 96);
  for (int y = 0; y <= 15; y++) {
    for (int x = 0; x < w; x++) ASSERT_TRUE(pixel(x, y)) << x << "," << y;
  }
  EXPECT_FALSE(pixel(0, 16));
}

TEST_F(Putstr, TransparentBackgroundLeavesTheCellAlone) {
  // Starting from black makes both mistakes visible: a painted background would change the
  // surroundings, and a missing white glyph would leave no gap.
  fill(0xFF);
  colours(kWhite, kTransparent);
  draw(FB_FONT_HELVR08, 10, 20, "A", 96);
  EXPECT_EQ(art(10, 14, 16, 21),
            "#######\n"
            "###.###\n"
            "###.###\n"
            "##.#.##\n"
            "##...##\n"
            "#.###.#\n"
            "#.###.#\n"
            "#######\n");
}

struct CentreCase {
  const char* what;
  fb_font_id font;
  std::string text;
  int start_x;  // cursor before
  int want_x;   // left edge afterwards
  int want_w;
};

const CentreCase kCentreCases[] = {
    // Symbols: 0x45 advances 5, 0x41 advances 3: 3 * 5 + 10 * 3 = 45 columns.
    {"45 columns start at 25, the odd column goes right", FB_FONT_SYMBOLS, "EEEAAAAAAAAAA", 70, 25,
     45},
    {"an even leftover splits evenly", FB_FONT_C64, "ABCD", 0, 32, 32},
    {"exactly the display width", FB_FONT_C64, "0123456789AB", 50, 0, 96},
    // Wider than the display: the cursor stays and the text is cut at the right edge.
    {"too wide keeps the cursor", FB_FONT_C64, "0123456789ABC", 50, 50, 46},
    {"codes without a glyph count as \"?\"", FB_FONT_C64, std::string("\x80\x01", 2), 0, 40, 16},
};

TEST_F(Putstr, NegativeMaxwidthCentresOnTheDisplay) {
  for (const auto& c : kCentreCases) {
    fill(0);
    const int w = draw(c.font, c.start_x, 30, c.text, -1);
    EXPECT_EQ(w, c.want_w) << c.what;
    // The left edge is checked through the final cursor, which is start plus advance. For 45
    // columns the start is (96 - 45) / 2 = 25, leaving 26 columns on the right, and the cursor
    // ends at 70.
    EXPECT_EQ(framebuffer->cursor_x, c.want_x + c.want_w) << c.what;
  }
  // The size of a negative maxwidth doesn't matter: -1000 centres just as -1 does, here at (96 -
  // 16) / 2 = 40.
  EXPECT_EQ(draw(FB_FONT_C64, 3, 30, "AB", -1000), 16);
  EXPECT_EQ(framebuffer->cursor_x, 40 + 16);
}

TEST_F(Putstr, CutsAtTheRightEdgeMidGlyph) {
  const auto whole = alone(FB_FONT_HELVB14, 0, 20, "MW");
  const int full = draw(FB_FONT_HELVB14, 0, 20, "MW", 96);
  // The drawing above only measured the full advance. Its pixels and damage have to go, or they
  // would mix with those of the cut text.
  fill(0);
  set_damage({0, 0, 0, 0});
  // From here only full - 5 columns remain up to the edge, so the last five of the text are lost.
  // The maxwidth of 96 is too large to be what cuts it.
  const int start = kWidth - full + 5;
  EXPECT_EQ(draw(FB_FONT_HELVB14, start, 20, "MW", 96), full - 5);
  EXPECT_EQ(framebuffer->cursor_x, 96);
  EXPECT_EQ(damage(), (Damage{start, 8, 96, 24}));  // line rows 8..23
  for (int y = 0; y < kHeight; y++) {
    for (int x = start; x < kWidth; x++) {
      // A snapshot byte holds eight rows of one column, lowest bit on top: pixel (x, y) is bit y %
      // 8 of byte (y / 8) * 96 + x. Subtracting start maps the column back to the uncut text at
      // column 0.
      ASSERT_EQ(pixel(x, y), ((whole[(y / 8) * kWidth + x - start] >> (y % 8)) & 1) != 0)
          << x << "," << y;
    }
  }
}

TEST_F(Putstr, MaxwidthLimitsTheColumnsDrawn) {
  const auto whole = alone(FB_FONT_HELVR08, 10, 20, "Hello");
  fill(0);
  set_damage({0, 0, 0, 0});
  EXPECT_EQ(draw(FB_FONT_HELVR08, 10, 20, "Hello", 7), 7);
  EXPECT_EQ(framebuffer->cursor_x, 17);
  for (int y = 0; y < kHeight; y++) {
    for (int x = 0; x < kWidth; x++) {
      const bool want = x < 17 && ((whole[(y / 8) * kWidth + x] >> (y % 8)) & 1);
      ASSERT_EQ(pixel(x, y), want) << x << "," << y;
    }
  }
  // Nothing drawn at all, and still one column of damage.
  fill(0);
  set_damage({0, 0, 0, 0});
  EXPECT_EQ(draw(FB_FONT_HELVR08, 10, 20, "Hello", 0), 0);
  EXPECT_EQ(framebuffer->cursor_x, 10);
  EXPECT_EQ(black().size(), 0u);
  EXPECT_EQ(damage(), (Damage{10, 13, 11, 23}));
}

TEST_F(Putstr, AStringAfterTheRightEdgeDrawsNothing) {
  EXPECT_EQ(draw(FB_FONT_HELVR08, 96, 20, "Hello", 96), 0);
  // The limit is far beyond the display, yet 65535 + 2000000000 still fits a 32-bit int. Both
  // calls have their columns clamped to 95, so the box stays one column wide.
  EXPECT_EQ(draw(FB_FONT_HELVR08, 65535, 20, "Hello", 2000000000), 0);
  EXPECT_EQ(black().size(), 0u);
  EXPECT_EQ(damage(), (Damage{95, 13, 96, 23}));
}

TEST_F(Putstr, RowsAboveTheDisplayAreCutAndTheRestStaysInPlace) {
  // helvB14: ascent 13, line rows baseline-12 .. baseline+3.
  const auto low = alone(FB_FONT_HELVB14, 4, 23, "Hg|");
  // This has to be the later of the two calls, because the damage and cursor checked next are
  // those of the last drawing. Baseline 3 gives line rows -9 to 6, of which 0 to 6 are visible.
  const auto high = alone(FB_FONT_HELVB14, 4, 3, "Hg|");
  EXPECT_EQ(damage(), (Damage{4, 0, framebuffer->cursor_x + 1, 7}));
  for (int y = 0; y < kHeight; y++) {
    for (int x = 0; x < kWidth; x++) {
      // The baselines differ by 20 rows, so row y matches row y + 20 of the lower text. Testing y
      // <= 6 first also keeps the index in range: row 64 would otherwise read page 10 of a
      // snapshot that has nine.
      const bool want_high = y <= 6 && ((low[((y + 20) / 8) * kWidth + x] >> ((y + 20) % 8)) & 1);
      ASSERT_EQ(((high[(y / 8) * kWidth + x] >> (y % 8)) & 1) != 0, want_high) << x << "," << y;
    }
  }
}

TEST_F(Putstr, RowsBelowTheDisplayAreCut) {
  const auto high = alone(FB_FONT_HELVB14, 4, 40, "Hg|");
  const auto low = alone(FB_FONT_HELVB14, 4, 62, "Hg|");
  for (int y = 0; y < kHeight; y++) {
    for (int x = 0; x < kWidth; x++) {
      // Baselines 62 and 40 are 22 rows apart. The low line covers rows 50 to 65, so just its last
      // row falls off the display; rows with a negative src must be white.
      const int src = y - 22;
      const bool want = src >= 0 && ((high[(src / 8) * kWidth + x] >> (src % 8)) & 1);
      ASSERT_EQ(((low[(y / 8) * kWidth + x] >> (y % 8)) & 1) != 0, want) << x << "," << y;
    }
  }
}

TEST_F(Putstr, ALineWhollyBelowTheDisplayOnlyAdvances) {
  // The pattern has set and clear bits in each byte, so a stray write of either colour would alter
  // the snapshot.
  fill(0x3C);
  const auto before = snapshot();
  // 72 is the first baseline with nothing visible: its line starts at 72 - 8 + 1 = 65, one row
  // below the last. 65535 is the largest value cursor_y can hold.
  for (int baseline : {72, 100, 32767, 65535}) {
    const int w = draw(FB_FONT_HELVR08, 3, baseline, "AAA", 96);
    EXPECT_EQ(w, 18) << baseline;
    EXPECT_EQ(framebuffer->cursor_x, 21) << baseline;
    EXPECT_EQ(snapshot(), before) << baseline;
  }
}

TEST_F(Putstr, CodesWithoutAGlyphAreDrawnAsQuestionMarks) {
  for (fb_font_id font : {FB_FONT_HELVR08, FB_FONT_HELVB14, FB_FONT_C64}) {
    const auto question = alone(font, 5, 20, "?");
    const int w = draw(font, 5, 20, "?", 96);
    for (int code : {0x01, 0x1F, 0x7F, 0x80, 0xA0, 0xFF}) {
      if (font == FB_FONT_C64 && code == 0x7F) continue;  // the arrow
      const std::string text(1, static_cast<char>(code));
      EXPECT_EQ(alone(font, 5, 20, text), question) << "font " << font << " code " << code;
      EXPECT_EQ(framebuffer->cursor_x, 5 + w);
    }
  }
  EXPECT_NE(alone(FB_FONT_C64, 5, 20, "\x7F"), alone(FB_FONT_C64, 5, 20, "?"));
}

TEST_F(Putstr, SymbolsSkipCodesTheyHaveNoGlyphFor) {
  // font_symbols has neither "?" nor "A" (0x41 is a bar segment there, so use lower case).
  EXPECT_EQ(draw(FB_FONT_SYMBOLS, 0, 10, "?a\xFF", 96), 0);
  EXPECT_EQ(black().size(), 0u);
  EXPECT_EQ(draw(FB_FONT_SYMBOLS, 0, 10, "@?AC", 96), 9);  // 0x40, 0x41, 0x43
  EXPECT_EQ(draw(FB_FONT_SYMBOLS, 0, 10, "?", -1), 0);
  EXPECT_EQ(framebuffer->cursor_x, 48);  // centred as nothing: half the display
}

TEST_F(Putstr, TheBarGaugeOfSymbols) {
  colours(kBlack, kWhite);
  draw(FB_FONT_SYMBOLS, 0, 7, "@HBAC", 96);
  // The glyphs must join without gaps: an outline over columns 1 to 12, a filled bar in columns 3
  // to 7, and a tip at column 13 on rows 2 to 5.
  EXPECT_EQ(art(0, 0, 14, 7),
            ".############..\n"
            ".#..........#..\n"
            ".#.#####....##.\n"
            ".#.#####....##.\n"
            ".#.#####....##.\n"
            ".#.#####....##.\n"
            ".#..........#..\n"
            ".############..\n");
}

}  // namespace
}  // namespace velmora::fbtest
