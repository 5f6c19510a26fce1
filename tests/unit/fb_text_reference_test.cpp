// Text against a pixel-by-pixel model of the renderer, on fonts made for the purpose: bitmaps
// left of the glyph's first column (negative bbox_x) and past its advance, taller than a line
// and taller or wider than 32, set padding bits, transparent colours, clipping mid-glyph and
// lines that straddle or leave the display. The model puts one pixel at a time as the colour
// rule says; the renderer builds whole columns, so any slip in its bit juggling shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fb/fb_bw8.h"
#include "fb/font.h"
#include "tests/unit/fb_fixture.h"

namespace velmora::fbtest {
namespace {

struct GlyphSpec {
  unsigned char code;
  int8_t width, bbox_w, bbox_h, bbox_x, bbox_y;
};

// A font of pseudo-random glyph bitmaps (every bit of every data byte random, padding bits
// included), held together with its tables.
class TestFont {
 public:
  TestFont(int8_t height, int8_t ascent, const std::vector<GlyphSpec>& glyphs, uint32_t seed) {
    offsets_.assign(256, FB_FONT_NO_CHAR);
    for (const GlyphSpec& g : glyphs) {
      offsets_[g.code] = static_cast<uint16_t>(data_.size());
      data_.insert(data_.end(), {static_cast<uint8_t>(g.width), static_cast<uint8_t>(g.bbox_w),
                                 static_cast<uint8_t>(g.bbox_h), static_cast<uint8_t>(g.bbox_x),
                                 static_cast<uint8_t>(g.bbox_y)});
      const int bytes = g.bbox_h > 0 && g.bbox_w > 0 ? g.bbox_h * ((g.bbox_w + 7) / 8) : 0;
      for (int i = 0; i < bytes; i++) {
        seed = seed * 1103515245u + 12345u;
        data_.push_back(static_cast<uint8_t>(seed >> 16));
      }
    }
    // An exact-size copy, so that ASan catches a read past the last glyph.
    chardata_.reset(new uint8_t[data_.size()]);
    std::copy(data_.begin(), data_.end(), chardata_.get());
    font_ = {height, ascent, 0, 255, chardata_.get(), offsets_.data(), nullptr};
  }
  const fb_font* font() const { return &font_; }

 private:
  std::vector<uint8_t> data_;
  std::unique_ptr<uint8_t[]> chardata_;
  std::vector<uint16_t> offsets_;
  fb_font font_{};
};

const std::vector<GlyphSpec> kGlyphs = {
    {'a', 7, 5, 7, 1, 0},         // an ordinary letter
    {'b', 6, 10, 9, -3, -2},      // bitmap starts left of the glyph, two data bytes a row
    {'c', 5, 3, 4, 4, 2},         // bitmap reaches past the advance
    {'d', 9, 9, 20, 0, -4},       // taller than any line here
    {'e', 127, 40, 40, -5, -10},  // wider and taller than 32: the rest is not ink
    {'f', 0, 4, 4, 0, 0},         // no advance: nothing drawn
    {'g', 4, 0, 0, 0, 0},         // no bitmap
    {'h', 3, 8, 8, 0, 12},        // bitmap above the line
    {'i', 8, 8, 8, 0, 0},         // a fixed 8 x 8 cell
    {'j', 12, 17, 3, -1, 5},      // three data bytes a row
    {'k', 2, 1, 1, 0, 0},         // a thin space
    {'?', 6, 6, 8, 0, 0},
};

std::vector<GlyphSpec> without_question_mark() {
  std::vector<GlyphSpec> g;
  for (const GlyphSpec& s : kGlyphs) {
    if (s.code != '?') g.push_back(s);
  }
  return g;
}

// The renderer as a pixel-by-pixel model: masks per byte, one bit at a time, the last of three
// pages at the most, and no ink beyond 32 bitmap rows or columns.
struct Model {
  std::vector<uint8_t> mem;
  int cursor_x;
  int advance;
  Damage damage;
};

void model_damage(Damage& d, int x1, int y1, int x2, int y2) {
  auto clamp = [](int& v, int limit) {
    if (static_cast<uint16_t>(v) >= limit) v = limit - 1;
  };
  x1 = static_cast<uint16_t>(x1), y1 = static_cast<uint16_t>(y1);
  x2 = static_cast<uint16_t>(x2), y2 = static_cast<uint16_t>(y2);
  clamp(x1, kWidth), clamp(x2, kWidth), clamp(y1, kHeight), clamp(y2, kHeight);
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  x2++, y2++;
  if (d.x1 == d.x2 || d.y1 == d.y2) {
    d = {x1, y1, x2, y2};
    return;
  }
  d = {std::min(d.x1, x1), std::min(d.y1, y1), std::max(d.x2, x2), std::max(d.y2, y2)};
}

Model model(const fb_font* font, const std::string& text, int cursor_x, int cursor_y, int maxwidth,
            uint32_t fg, uint32_t bg, std::vector<uint8_t> mem, Damage damage) {
  auto glyph = [&](unsigned char c) {
    const fb_char* g = fb_font_get_char(font, c);
    return g ? g : fb_font_get_char(font, '?');
  };
  if (maxwidth < 0) {
    int total = 0;
    for (unsigned char c : text) {
      if (total > kWidth) break;
      if (const fb_char* g = glyph(c)) total += g->width;
    }
    if (kWidth >= total) cursor_x = (kWidth - total) / 2;
    maxwidth = kWidth;
  }
  const int x1 = cursor_x;
  const int x2 = static_cast<int>(
      std::max<int64_t>(-1, std::min<int64_t>(int64_t{x1} + maxwidth - 1, kWidth - 1)));
  const int y1 = std::max(0, cursor_y - font->ascent + 1);
  const int y2 = std::min(kHeight - 1, cursor_y - font->ascent + font->height);
  auto put = [](uint8_t& and_mask, uint8_t& or_mask, int bit, uint32_t colour) {
    if (colour == kTransparent) return;
    if (colour == kWhite) {
      and_mask = static_cast<uint8_t>(and_mask & ~(1 << bit));
    } else {
      or_mask = static_cast<uint8_t>(or_mask | 1 << bit);
    }
  };
  for (unsigned char c : text) {
    if (cursor_x > x2) break;
    const fb_char* g = glyph(c);
    if (!g) continue;
    int drawn = 0;
    for (int cx = 0; cx < g->width && cursor_x + cx <= x2; cx++, drawn++) {
      int pages = 0;
      for (int y = y1 & 0xFFF8; y <= y2 && pages < 3; y += 8, pages++) {
        uint8_t and_mask = 0xFF, or_mask = 0x00;
        for (int n = 0; n < 8; n++) {
          const int r = y + n;
          if (r < y1 || r > y2) continue;
          const int bx = cx - g->bbox_x;
          const int by = g->bbox_h + r + g->bbox_y - cursor_y - 1;
          const bool ink = bx >= 0 && bx < std::min<int>(g->bbox_w, 32) && by >= 0 &&
                           by < std::min<int>(g->bbox_h, 32) &&
                           ((g->data[by * ((g->bbox_w + 7) / 8) + bx / 8] >> (7 - bx % 8)) & 1);
          put(and_mask, or_mask, n, ink ? fg : bg);
        }
        uint8_t& b = mem[(y / 8) * kWidth + cursor_x + cx];
        b = static_cast<uint8_t>((b & and_mask) | or_mask);
      }
    }
    cursor_x += drawn;
  }
  model_damage(damage, x1, y1, cursor_x, y2);
  return {mem, cursor_x, cursor_x - x1, damage};
}

class TextReference : public FbTest {
 protected:
  // Draws with the renderer and with the model from the same start; a failure names the case.
  void compare(const TestFont& f, const std::string& text, int x, int y, int maxwidth, uint32_t fg,
               uint32_t bg, uint8_t fill_with, const std::string& what) {
    fill(fill_with);
    for (int i = 0; i < kMemBytes; i += 7) mem()[i] = static_cast<uint8_t>(mem()[i] ^ (i * 37));
    set_damage({3, 4, 5, 6});
    colours(fg, bg);
    framebuffer->cursor_x = static_cast<uint16_t>(x);
    framebuffer->cursor_y = static_cast<uint16_t>(y);
    const Model want = model(f.font(), text, x, y, maxwidth, fg, bg, snapshot(), damage());
    const int advance = fb_bw8_putstr_font(f.font(), text.c_str(), maxwidth);
    ASSERT_EQ(advance, want.advance) << what;
    ASSERT_EQ(framebuffer->cursor_x, want.cursor_x) << what;
    ASSERT_EQ(framebuffer->cursor_y, y) << what;
    ASSERT_EQ(damage(), want.damage) << what;
    const std::vector<uint8_t> got = snapshot();
    for (int i = 0; i < kMemBytes; i++) {
      ASSERT_EQ(got[i], want.mem[i])
          << what << ": byte " << i << " (column " << i % kWidth << ", page " << i / kWidth << ")";
    }
  }
};

struct TextCase {
  const char* what;
  int8_t height, ascent;
  std::string text;
  int x, y, maxwidth;
  uint32_t fg, bg;
};

const TextCase kTextCases[] = {
    {"ordinary letters, black on white", 10, 8, "aia", 3, 20, 96, kBlack, kWhite},
    {"white on black", 10, 8, "aia", 3, 20, 96, kWhite, kBlack},
    {"transparent background", 10, 8, "abcai", 3, 20, 96, kBlack, kTransparent},
    {"transparent foreground", 10, 8, "abcai", 3, 20, 96, kTransparent, kBlack},
    {"both transparent", 10, 8, "abcai", 3, 20, 96, kTransparent, kTransparent},
    {"both white", 16, 13, "abcai", 3, 20, 96, kWhite, kWhite},
    {"both black", 16, 13, "abcai", 3, 20, 96, kBlack, kBlack},
    {"bitmap left of the glyph, page-aligned line", 16, 16, "bbb", 0, 15, 96, kBlack, kWhite},
    {"bitmap left of the glyph at the left edge", 10, 8, "b", 0, 30, 96, kWhite, kBlack},
    {"bitmap past the advance", 10, 8, "cccc", 10, 40, 96, kBlack, kWhite},
    {"taller than the line", 16, 13, "ddad", 20, 30, 96, kBlack, kWhite},
    {"taller than 32, wider than 32", 24, 20, "e", 0, 30, 96, kBlack, kWhite},
    {"a line over four pages draws three", 24, 20, "daei", 5, 26, 96, kWhite, kBlack},
    {"no advance, no bitmap, bitmap above", 10, 8, "afgha", 2, 9, 96, kBlack, kWhite},
    {"three data bytes a row", 16, 13, "jjj", 1, 50, 96, kBlack, kWhite},
    {"cut mid-glyph by maxwidth", 16, 13, "bdj", 7, 30, 11, kBlack, kWhite},
    {"cut mid-glyph at the right edge", 16, 13, "ajbj", 80, 30, 96, kWhite, kBlack},
    {"rows above the display", 16, 13, "bdei", 4, 3, 96, kBlack, kWhite},
    {"rows below the display", 16, 13, "bdei", 4, 60, 96, kBlack, kTransparent},
    {"wholly below the display", 10, 8, "adj", 4, 74, 96, kBlack, kWhite},
    {"starts in the display's last page", 10, 8, "adj", 4, 71, 96, kWhite, kBlack},
    {"codes without a glyph draw \"?\"", 10, 8, std::string("a\x01zQ\xFF", 5), 0, 20, 96, kBlack,
     kWhite},
    {"centred", 16, 13, "abcd", 0, 20, -1, kBlack, kWhite},
    {"nothing fits", 10, 8, "aaa", 40, 20, 0, kBlack, kWhite},
};

TEST_F(TextReference, TheTableOfCases) {
  for (const TextCase& c : kTextCases) {
    const TestFont f(c.height, c.ascent, kGlyphs, 7);
    compare(f, c.text, c.x, c.y, c.maxwidth, c.fg, c.bg, 0x5A, c.what);
  }
  const TestFont no_question(10, 8, without_question_mark(), 7);
  compare(no_question, "a\x01z?a", 0, 20, 96, kBlack, kWhite, 0x5A,
          "codes without a glyph are skipped when there is no \"?\"");
}

// Every glyph at every bit offset of a page and many columns, in every pair of colours, over
// memory that is neither all white nor all black.
TEST_F(TextReference, EveryGlyphAtEveryRowAndColumn) {
  const uint32_t colours[] = {kBlack, kWhite, kTransparent};
  struct Metrics {
    int8_t height, ascent;
  };
  for (const Metrics m : {Metrics{10, 8}, Metrics{16, 13}, Metrics{8, 8}, Metrics{24, 20}}) {
    const TestFont f(m.height, m.ascent, kGlyphs, 1234);
    for (const GlyphSpec& g : kGlyphs) {
      const std::string text = std::string(1, static_cast<char>(g.code)) + "a";
      for (int y = 0; y < 90; y += 3) {
        for (int x : {0, 1, 5, 8, 13, 60, 89, 95}) {
          const uint32_t fg = colours[(x + y) % 3], bg = colours[(x + 2 * y + g.code) % 3];
          compare(f, text, x, y, 96, fg, bg, static_cast<uint8_t>(y * 29),
                  "glyph '" + std::string(1, static_cast<char>(g.code)) + "' at " +
                      std::to_string(x) + "," + std::to_string(y) + " line " +
                      std::to_string(m.height));
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmora::fbtest
