// The four fonts: metrics, record layout inside their data, lookup, and telling glyphs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fb/fb_st7558.h"
#include "fb/font.h"

namespace velmora {
namespace {

// Expected facts for one font. The min and max pairs cover the glyphs that exist, and glyphs can
// be smaller than the code range when a code has no glyph.
struct FontFacts {
  const char* name;
  const fb_font* font;
  const uint8_t* data;
  size_t data_size;
  size_t offsets_size;
  int height, ascent, firstchar, lastchar, glyphs;
  int min_width, max_width;
  int min_bw, max_bw, min_bh, max_bh, min_bx, max_bx, min_by, max_by;
};

// Values follow the field order of FontFacts. Both Helvetica fonts cover 96 codes but have 95
// glyphs, because 0x7F is in their range without one. A changed glyph can move a minimum or
// maximum here as well as the data size checked below.
const FontFacts kFonts[] = {
    {"helvR08",
     &font_helvR08,
     font_helvR08_data,
     sizeof font_helvR08_data,
     std::size(font_helvR08_offsets),
     10,
     8,
     0x20,
     0x7F,
     95,
     2,
     9,
     1,
     8,
     1,
     9,
     0,
     2,
     -2,
     6},
    {"helvB14",
     &font_helvB14,
     font_helvB14_data,
     sizeof font_helvB14_data,
     std::size(font_helvB14_offsets),
     16,
     13,
     0x20,
     0x7F,
     95,
     4,
     14,
     1,
     14,
     1,
     14,
     0,
     2,
     -3,
     9},
    {"c64",
     &font_c64,
     font_c64_data,
     sizeof font_c64_data,
     std::size(font_c64_offsets),
     8,
     8,
     0x20,
     0x7F,
     96,
     8,
     8,
     8,
     8,
     8,
     8,
     0,
     0,
     0,
     0},
    {"symbols",
     &font_symbols,
     font_symbols_data,
     sizeof font_symbols_data,
     std::size(font_symbols_offsets),
     8,
     8,
     0x40,
     0x48,
     9,
     3,
     5,
     3,
     5,
     8,
     8,
     0,
     0,
     0,
     0},
};

// Drawing code selects a font by identifier, so the order of this table must match the FB_FONT
// constants.
TEST(Fonts, TheTableListsTheFontsByIdentifier) {
  EXPECT_EQ(fb_fonts[FB_FONT_HELVR08], &font_helvR08);
  EXPECT_EQ(fb_fonts[FB_FONT_HELVB14], &font_helvB14);
  EXPECT_EQ(fb_fonts[FB_FONT_C64], &font_c64);
  EXPECT_EQ(fb_fonts[FB_FONT_SYMBOLS], &font_symbols);
}

TEST(Fonts, MetricsAndRanges) {
  for (const auto& f : kFonts) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.font->height, f.height);
    EXPECT_EQ(f.font->ascent, f.ascent);
    EXPECT_EQ(f.font->firstchar, f.firstchar);
    EXPECT_EQ(f.font->lastchar, f.lastchar);
    EXPECT_EQ(f.font->chardata, f.data);
    // There is no separate width table; the advance is read from the glyph record itself.
    EXPECT_EQ(f.font->widths, nullptr);
    // Codes without a glyph still need an offset entry, because the table is indexed by code minus
    // firstchar.
    EXPECT_EQ(f.offsets_size, static_cast<size_t>(f.lastchar - f.firstchar + 1));
    int glyphs = 0;
    // Starting from the opposite ends of the signed byte range lets the first glyph replace both
    // limits.
    int lo[5] = {127, 127, 127, 127, 127}, hi[5] = {-128, -128, -128, -128, -128};
    for (int c = f.firstchar; c <= f.lastchar; c++) {
      const fb_char* g = fb_font_get_char(f.font, static_cast<unsigned char>(c));
      if (!g) continue;
      glyphs++;
      const int v[5] = {g->width, g->bbox_w, g->bbox_h, g->bbox_x, g->bbox_y};
      for (int i = 0; i < 5; i++) lo[i] = std::min(lo[i], v[i]), hi[i] = std::max(hi[i], v[i]);
    }
    EXPECT_EQ(glyphs, f.glyphs);
    EXPECT_EQ(lo[0], f.min_width);
    EXPECT_EQ(hi[0], f.max_width);
    EXPECT_EQ(lo[1], f.min_bw);
    EXPECT_EQ(hi[1], f.max_bw);
    EXPECT_EQ(lo[2], f.min_bh);
    EXPECT_EQ(hi[2], f.max_bh);
    EXPECT_EQ(lo[3], f.min_bx);
    EXPECT_EQ(hi[3], f.max_bx);
    EXPECT_EQ(lo[4], f.min_by);
    EXPECT_EQ(hi[4], f.max_by);
  }
  EXPECT_EQ(sizeof font_helvR08_data, 1002u);
  EXPECT_EQ(sizeof font_helvB14_data, 1594u);
  // Every c64 glyph has 5 header bytes and 8 one-byte rows, so 96 * 13 = 1248. The symbols follow
  // the same sum: 9 * 13 = 117.
  EXPECT_EQ(sizeof font_c64_data, 1248u);
  EXPECT_EQ(sizeof font_symbols_data, 117u);
}

// Records lie back to back in code order from offset 0, fill the data exactly, and every
// bitmap stays inside the font's line.
TEST(Fonts, RecordsTileTheDataAndBitmapsStayInTheLine) {
  for (const auto& f : kFonts) {
    SCOPED_TRACE(f.name);
    size_t next = 0;
    for (int c = f.firstchar; c <= f.lastchar; c++) {
      const uint16_t offs = f.font->charoffs[c - f.firstchar];
      if (offs == FB_FONT_NO_CHAR) continue;
      SCOPED_TRACE("code " + std::to_string(c));
      // Equality rules out gaps, overlaps and two codes sharing one record.
      ASSERT_EQ(offs, next);
      // The five header bytes must lie inside the data before the cast below reads them.
      ASSERT_LE(next + 5, f.data_size);
      const auto* g = reinterpret_cast<const fb_char*>(f.data + offs);
      ASSERT_GT(g->bbox_w, 0);
      ASSERT_GT(g->bbox_h, 0);
      // Rows are padded to whole bytes. A bitmap 5 wide and 6 high takes 5 + 6 * 1 = 11 bytes,
      // while one 14 wide needs two bytes per row.
      next += 5 + static_cast<size_t>(g->bbox_h) * ((g->bbox_w + 7) / 8);
      ASSERT_LE(next, f.data_size);
      EXPECT_GE(g->bbox_x, 0);
      // bbox_y is the bitmap's lower edge relative to the baseline, negative for descenders.
      // helvB14 has 16 - 13 = 3 rows below the baseline, which its lowest glyph at -3 uses fully.
      EXPECT_LE(g->bbox_y + g->bbox_h, f.ascent) << "above the line";
      EXPECT_LE(-g->bbox_y, f.height - f.ascent) << "below the line";
    }
    // Nothing may follow the last record.
    EXPECT_EQ(next, f.data_size);
  }
}

TEST(Fonts, LookupOutsideTheRangeOrWithoutGlyphGivesNull) {
  for (const fb_font* f : {&font_helvR08, &font_helvB14, &font_c64}) {
    // 0x1F and 0x80 are the codes just outside the range. The values from 0x80 up also show that a
    // character is not taken as negative.
    for (int c : {0x00, 0x1F, 0x80, 0xA0, 0xFF}) {
      EXPECT_EQ(fb_font_get_char(f, static_cast<unsigned char>(c)), nullptr) << c;
    }
    EXPECT_NE(fb_font_get_char(f, 0x20), nullptr);
    EXPECT_NE(fb_font_get_char(f, '?'), nullptr);
    EXPECT_NE(fb_font_get_char(f, 0x7E), nullptr);
  }
  EXPECT_EQ(fb_font_get_char(&font_helvR08, 0x7F), nullptr);
  EXPECT_EQ(fb_font_get_char(&font_helvB14, 0x7F), nullptr);
  // Code 0x7F passes the range check, so the lookup depends on this marker at index 95 to return
  // null.
  EXPECT_EQ(font_helvR08_offsets[0x7F - 0x20], 0xFFFF);
  for (int c = 0; c < 256; c++) {
    EXPECT_EQ(fb_font_get_char(&font_symbols, static_cast<unsigned char>(c)) != nullptr,
              c >= 0x40 && c <= 0x48)
        << c;
  }
}

// Copies a glyph's header and bitmap as raw bytes, using the same size sum as the tiling test. A
// code without a glyph gives an empty vector, so a comparison fails instead of reading through
// null.
std::vector<uint8_t> record(const fb_font* f, unsigned char c) {
  const fb_char* g = fb_font_get_char(f, c);
  if (!g) return {};
  const auto* p = reinterpret_cast<const uint8_t*>(g);
  return {p, p + 5 + g->bbox_h * ((g->bbox_w + 7) / 8)};
}

TEST(Fonts, TellingGlyphs) {
  EXPECT_EQ(record(&font_helvR08, 'A'), (std::vector<uint8_t>{0x06, 0x05, 0x06, 0x01, 0x00, 0x20,
                                                              0x20, 0x50, 0x70, 0x88, 0x88}));
  // A space still carries a blank 1 by 1 bitmap, since the tiling test demands a box larger than
  // zero.
  EXPECT_EQ(record(&font_helvR08, ' '), (std::vector<uint8_t>{2, 1, 1, 0, 0, 0x00}));
  EXPECT_EQ(record(&font_helvB14, ' '), (std::vector<uint8_t>{4, 1, 1, 0, 0, 0x00}));
  // The arrow: one row spans seven columns up to the tip, the rows above and below step back.
  EXPECT_EQ(record(&font_c64, 0x7F),
            (std::vector<uint8_t>{8, 8, 8, 0, 0, 0x00, 0x18, 0x0C, 0xFE, 0x0C, 0x18, 0x00, 0x00}));
  const uint8_t symbol_rows[9][8] = {
      {0x60, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x60},
      {0xE0, 0, 0, 0, 0, 0, 0, 0xE0},
      {0xE0, 0, 0xC0, 0xC0, 0xC0, 0xC0, 0, 0xE0},
      {0x80, 0x80, 0xC0, 0xC0, 0xC0, 0xC0, 0x80, 0x80},
      {0x20, 0x40, 0x20, 0, 0, 0, 0, 0},
      {0x20, 0x50, 0x20, 0x20, 0x50, 0x50, 0x88, 0xF8},
      {0x80, 0x40, 0x80, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 0, 0, 0, 0},
      {0xE0, 0, 0xE0, 0xE0, 0xE0, 0xE0, 0, 0xE0},
  };
  for (int i = 0; i < 9; i++) {
    // Code 0x45 is five columns wide and the others three. Both fit in one byte, so each record
    // stays 13 bytes long.
    const int w = i == 5 ? 5 : 3;
    std::vector<uint8_t> want = {static_cast<uint8_t>(w), static_cast<uint8_t>(w), 8, 0, 0};
    want.insert(want.end(), symbol_rows[i], symbol_rows[i] + 8);
    EXPECT_EQ(record(&font_symbols, static_cast<unsigned char>(0x40 + i)), want) << i;
  }
}

// Glyphs whose bitmap reaches past their advance: that column is never drawn.
TEST(Fonts, BitmapsPastTheAdvance) {
  auto overhanging = [](const fb_font* f) {
    std::string s;
    for (int c = f->firstchar; c <= f->lastchar; c++) {
      const fb_char* g = fb_font_get_char(f, static_cast<unsigned char>(c));
      // Touching the advance is allowed: 'A' in helvR08 has 1 + 5 = 6 for a width of 6 and is not
      // listed. Codes are visited in ascending order, which fixes the order of the expected
      // strings.
      if (g && g->bbox_x + g->bbox_w > g->width) s += static_cast<char>(c);
    }
    return s;
  };
  EXPECT_EQ(overhanging(&font_helvR08), "\"*+/FW[afrty{}");
  EXPECT_EQ(overhanging(&font_helvB14), "f");
  EXPECT_EQ(overhanging(&font_c64), "");
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The one display: the ST7558's record, drawn by the page renderer, colours black, first font.
TEST(FramebufferRecord, StartsAsTheSt7558WithThePageRenderer) {
  // This reads the live global record, not a copy. FbTest sets a white background while it runs,
  // so its TearDown must restore the record for these start values to hold afterwards in the same
  // process.
  const struct framebuffer& fb = fb_st7558_framebuffer;
  EXPECT_EQ(framebuffer, &fb_st7558_framebuffer);
  EXPECT_EQ(fb_bw8, &fb_st7558_bw8);
  EXPECT_EQ(fb_st7558_bw8.mem, fb_st7558_mem);
  // The explicit length compares the zero padding too, so the name must fill its 8 bytes as six
  // letters and two zeros.
  EXPECT_EQ(std::string(fb.name, sizeof fb.name), std::string("st7558\0\0", 8));
  EXPECT_EQ(fb.init, &fb_st7558_init);
  // Callers draw through these pointers, so an entry set to the wrong function would misdirect
  // them even if the renderer's own tests pass.
  EXPECT_EQ(fb.clear, &fb_bw8_clear);
  EXPECT_EQ(fb.set_p, &fb_bw8_set_p);
  EXPECT_EQ(fb.boxto, &fb_bw8_boxto);
  EXPECT_EQ(fb.lineto, &fb_bw8_lineto);
  EXPECT_EQ(fb.putstr, &fb_bw8_putstr);
  EXPECT_EQ(fb.flush, &fb_st7558_flush);
  EXPECT_EQ(fb.width, 96);
  EXPECT_EQ(fb.height, 65);
  EXPECT_EQ(fb.fg_color, 0u);
  EXPECT_EQ(fb.bg_color, 0u);
  EXPECT_EQ(fb.font, FB_FONT_HELVR08);
  // 65 rows need nine pages of 8, the last one using a single row: 9 * 96 = 864.
  EXPECT_EQ(sizeof fb_st7558_mem, 864u);
}

}  // namespace
}  // namespace velmora
