// tests/unit/fb_text_model.h: text on the 96 x 65 page memory as a pixel-by-pixel model, and
// made-up fonts to draw it with. Plain bytes only, so that the renderer built for the host
// (unit tests) and the one in the image on the virtual board (system tests) are held to the
// same model.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::fbmodel {

constexpr int kWidth = 96;
constexpr int kHeight = 65;
constexpr int kMemBytes = kWidth * ((kHeight + 7) / 8);  // 864

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kTransparent = 0x1FFFFFF;
constexpr uint16_t kNoGlyph = 0xFFFF;

struct GlyphSpec {
  unsigned char code;
  int8_t width, bbox_w, bbox_h, bbox_x, bbox_y;
};

// Glyph records (width, bbox_w, bbox_h, bbox_x, bbox_y, bitmap) back to back, with every bit
// of every data byte pseudo-random, padding bits included, and the offset of each code's
// record (kNoGlyph for none), for codes 0 to 255.
struct GlyphData {
  std::vector<uint8_t> records;
  std::vector<uint16_t> offsets;
};

inline GlyphData make_glyphs(const std::vector<GlyphSpec>& glyphs, uint32_t seed) {
  GlyphData d;
  d.offsets.assign(256, kNoGlyph);
  for (const GlyphSpec& g : glyphs) {
    d.offsets[g.code] = static_cast<uint16_t>(d.records.size());
    d.records.insert(d.records.end(),
                     {static_cast<uint8_t>(g.width), static_cast<uint8_t>(g.bbox_w),
                      static_cast<uint8_t>(g.bbox_h), static_cast<uint8_t>(g.bbox_x),
                      static_cast<uint8_t>(g.bbox_y)});
    const int bytes = g.bbox_h > 0 && g.bbox_w > 0 ? g.bbox_h * ((g.bbox_w + 7) / 8) : 0;
    for (int i = 0; i < bytes; i++) {
      seed = seed * 1103515245u + 12345u;
      d.records.push_back(static_cast<uint8_t>(seed >> 16));
    }
  }
  return d;
}

// Glyphs with bitmaps left of the glyph's first column (negative bbox_x) and past its advance,
// taller than a line and taller or wider than 32, none, empty, and "?".
inline const std::vector<GlyphSpec>& odd_glyphs() {
  static const std::vector<GlyphSpec> glyphs = {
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
  return glyphs;
}

struct TextCase {
  const char* what;
  int8_t height, ascent;
  std::string text;
  int x, y, maxwidth;
  uint32_t fg, bg;
};

// Lines of text drawn with odd_glyphs in a font of the given line height and ascent.
inline const std::vector<TextCase>& text_cases() {
  static const std::vector<TextCase> cases = {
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
  return cases;
}

// The record of a code, or null: a font's glyph lookup as bytes.
using GlyphLookup = std::function<const uint8_t*(unsigned char)>;

struct Damage {
  int x1, y1, x2, y2;
  bool operator==(const Damage&) const = default;
};

struct Drawn {
  std::vector<uint8_t> mem;
  int cursor_x;
  int advance;
  Damage damage;
};

inline void widen_damage(Damage& d, int x1, int y1, int x2, int y2) {
  auto clamp = [](int& v, int limit) {
    v = static_cast<uint16_t>(v);
    if (v >= limit) v = limit - 1;
  };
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

// fb_bw8_putstr as a model: the masks of each byte built one pixel at a time by the colour
// rule, the last of three pages at the most, no ink beyond 32 bitmap rows or columns, "?" for
// a code without a glyph and nothing when there is no "?" either.
inline Drawn draw_text(const GlyphLookup& lookup, int height, int ascent, const std::string& text,
                       int cursor_x, int cursor_y, int maxwidth, uint32_t fg, uint32_t bg,
                       std::vector<uint8_t> mem, Damage damage) {
  auto glyph = [&](unsigned char c) {
    const uint8_t* g = lookup(c);
    return g ? g : lookup('?');
  };
  auto field = [](const uint8_t* g, int i) { return static_cast<int>(static_cast<int8_t>(g[i])); };
  if (maxwidth < 0) {
    int total = 0;
    for (unsigned char c : text) {
      if (total > kWidth) break;
      if (const uint8_t* g = glyph(c)) total += field(g, 0);
    }
    if (kWidth >= total) cursor_x = (kWidth - total) / 2;
    maxwidth = kWidth;
  }
  const int x1 = cursor_x;
  const int x2 = static_cast<int>(
      std::max<int64_t>(-1, std::min<int64_t>(int64_t{x1} + maxwidth - 1, kWidth - 1)));
  const int y1 = std::max(0, cursor_y - ascent + 1);
  const int y2 = std::min(kHeight - 1, cursor_y - ascent + height);
  auto put = [&](uint8_t& and_mask, uint8_t& or_mask, int bit, uint32_t colour) {
    if (colour == kTransparent) return;
    if (colour == kWhite) {
      and_mask = static_cast<uint8_t>(and_mask & ~(1 << bit));
    } else {
      or_mask = static_cast<uint8_t>(or_mask | 1 << bit);
    }
  };
  for (unsigned char c : text) {
    if (cursor_x > x2) break;
    const uint8_t* g = glyph(c);
    if (!g) continue;
    const int width = field(g, 0), bbox_w = field(g, 1), bbox_h = field(g, 2);
    const int bbox_x = field(g, 3), bbox_y = field(g, 4);
    int drawn = 0;
    for (int cx = 0; cx < width && cursor_x + cx <= x2; cx++, drawn++) {
      int pages = 0;
      for (int y = y1 & 0xFFF8; y <= y2 && pages < 3; y += 8, pages++) {
        uint8_t and_mask = 0xFF, or_mask = 0x00;
        for (int n = 0; n < 8; n++) {
          const int r = y + n;
          if (r < y1 || r > y2) continue;
          const int bx = cx - bbox_x;
          const int by = bbox_h + r + bbox_y - cursor_y - 1;
          const bool ink = bx >= 0 && bx < std::min(bbox_w, 32) && by >= 0 &&
                           by < std::min(bbox_h, 32) &&
                           ((g[5 + by * ((bbox_w + 7) / 8) + bx / 8] >> (7 - bx % 8)) & 1);
          put(and_mask, or_mask, n, ink ? fg : bg);
        }
        uint8_t& b = mem[(y / 8) * kWidth + cursor_x + cx];
        b = static_cast<uint8_t>((b & and_mask) | or_mask);
      }
    }
    cursor_x += drawn;
  }
  widen_damage(damage, x1, y1, cursor_x, y2);
  return {mem, cursor_x, cursor_x - x1, damage};
}

}  // namespace velmora::fbmodel
