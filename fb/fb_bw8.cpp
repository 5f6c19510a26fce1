// fb/fb_bw8.cpp: drawing into the page-organised pixel memory.
//
// Every byte is rewritten once per operation as (old AND and_mask) OR or_mask, the masks built
// for all eight rows of the page first. White clears a bit of the AND mask, any other colour
// but transparent sets a bit of the OR mask, so black wins where both are asked for.
#include "fb/fb_bw8.h"

#include "fb/font.h"
#include "hw/ramcode.h"

namespace velmora {
namespace {

struct Masks {
  uint8_t and_mask = 0xFF;
  uint8_t or_mask = 0x00;

  uint8_t apply(uint8_t old) const { return static_cast<uint8_t>((old & and_mask) | or_mask); }
};

void set_pixel(Masks& m, int bitnum, uint32_t color) {
  if (color == FB_COLOR_TRANSP) return;
  if (color == FB_COLOR_WHITE) {
    m.and_mask = static_cast<uint8_t>(m.and_mask & ~(1u << bitnum));
  } else {
    m.or_mask = static_cast<uint8_t>(m.or_mask | (1u << bitnum));
  }
}

void set_fg_pixel(Masks& m, int bitnum) { set_pixel(m, bitnum, framebuffer->fg_color); }
void set_bg_pixel(Masks& m, int bitnum) { set_pixel(m, bitnum, framebuffer->bg_color); }

uint8_t& pixel_byte(int page, int column) {
  return fb_bw8->mem[page * framebuffer->width + column];
}

void fb_limit_fb_range(uint16_t* x, uint16_t* y) {
  if (*x >= framebuffer->width) *x = static_cast<uint16_t>(framebuffer->width - 1);
  if (*y >= framebuffer->height) *y = static_cast<uint16_t>(framebuffer->height - 1);
}

template <typename T>
void order(T& a, T& b) {
  if (a > b) {
    const T t = a;
    a = b;
    b = t;
  }
}

void fb_sanitize_box(uint16_t* x1, uint16_t* y1, uint16_t* x2, uint16_t* y2) {
  fb_limit_fb_range(x1, y1);
  fb_limit_fb_range(x2, y2);
  order(*x1, *x2);
  order(*y1, *y2);
}

bool damage_empty() {
  return fb_bw8->damage_x1 == fb_bw8->damage_x2 || fb_bw8->damage_y1 == fb_bw8->damage_y2;
}

// The corners are inclusive and may come in any order.
void fb_bw8_update_damage(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
  fb_sanitize_box(&x1, &y1, &x2, &y2);
  x2 = static_cast<uint16_t>(x2 + 1);
  y2 = static_cast<uint16_t>(y2 + 1);
  if (damage_empty()) {
    fb_bw8->damage_x1 = x1;
    fb_bw8->damage_y1 = y1;
    fb_bw8->damage_x2 = x2;
    fb_bw8->damage_y2 = y2;
    return;
  }
  if (x1 < fb_bw8->damage_x1) fb_bw8->damage_x1 = x1;
  if (y1 < fb_bw8->damage_y1) fb_bw8->damage_y1 = y1;
  if (x2 > fb_bw8->damage_x2) fb_bw8->damage_x2 = x2;
  if (y2 > fb_bw8->damage_y2) fb_bw8->damage_y2 = y2;
}

bool inside_display(uint16_t x, uint16_t y) {
  return x < framebuffer->width && y < framebuffer->height;
}

void fb_bw8_box(uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
  fb_sanitize_box(&x1, &y1, &x2, &y2);
  fb_bw8_update_damage(x1, y1, x2, y2);
  for (int y = y1 & 0xFFF8; y <= y2; y += 8) {
    Masks fill, side;
    for (int n = 0; n < 8; n++) {
      const int r = y + n;
      if (r < y1 || r > y2) continue;
      set_bg_pixel(fill, n);
      set_fg_pixel(side, n);
      // After the background, so a black background keeps the top and bottom rows black.
      if (r == y1 || r == y2) set_fg_pixel(fill, n);
    }
    const int page = y / 8;
    for (int c = x1; c <= x2; c++) {
      uint8_t& b = pixel_byte(page, c);
      b = (c == x1 || c == x2) ? side.apply(b) : fill.apply(b);
    }
  }
}

int16_t abs16(int16_t v) { return static_cast<int16_t>(v < 0 ? -v : v); }
int16_t add16(int a, int b) { return static_cast<int16_t>(a + b); }

void fb_bw8_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  const int16_t dx = abs16(add16(x2, -x1));
  const int16_t dy = static_cast<int16_t>(-abs16(add16(y2, -y1)));
  const int16_t sx = x1 < x2 ? 1 : -1;
  const int16_t sy = y1 < y2 ? 1 : -1;
  int16_t err = add16(dx, dy);
  for (;;) {
    fb_bw8_set_pixel(static_cast<uint16_t>(x1), static_cast<uint16_t>(y1));
    if (x1 == x2 && y1 == y2) break;
    const int16_t e2 = add16(err, err);
    if (e2 > dy) {
      err = add16(err, dy);
      x1 = add16(x1, sx);
    }
    if (e2 < dx) {
      err = add16(err, dx);
      y1 = add16(y1, sy);
    }
  }
}

// The glyph of c, or that of "?" in its place; null when the font has neither.
inline __attribute__((always_inline)) const fb_char* glyph_or_question(const fb_font* font,
                                                                       unsigned char c) {
  const fb_char* g = fb_font_get_char(font, c);
  return g ? g : fb_font_get_char(font, '?');
}

// The advance of the whole text, counted only as far as it can still fit on the display.
int text_width(const fb_font* font, const char* str) {
  int total_w = 0;
  for (const char* p = str; *p && total_w <= framebuffer->width; p++) {
    const fb_char* g = glyph_or_question(font, static_cast<unsigned char>(*p));
    if (g) total_w += g->width;
  }
  return total_w;
}

// What a colour does to the bits it is put on: clear them (white), set them (black) or
// nothing (transparent), as an AND-clear mask and an OR mask.
struct ColorBits {
  uint8_t clear;
  uint8_t set;
};

inline __attribute__((always_inline)) ColorBits color_bits(uint32_t color) {
  if (color == FB_COLOR_TRANSP) return {0x00, 0x00};
  if (color == FB_COLOR_WHITE) return {0xFF, 0x00};
  return {0x00, 0xFF};
}

// The part of a character cell that lies in one page: its first row and its rows there (as
// bits of the page byte).
struct PageSpan {
  int top;
  uint8_t cell;
};

// The glyph's bitmap turned into columns: bit k of column x is ink in bitmap row k. Glyph
// bitmaps are at most a line high (16 rows); anything beyond 32 rows or columns is not ink.
constexpr int kMaxBitmap = 32;

// Transposes an 8 x 8 bit block in place: in, byte k is bitmap row k with its leftmost pixel in
// bit 7; out, byte 7 - x is column x with bitmap row k in bit k.
inline __attribute__((always_inline)) void transpose8(uint8_t (&block)[8]) {
  uint32_t lo = block[0] | block[1] << 8 | block[2] << 16 | uint32_t{block[3]} << 24;
  uint32_t hi = block[4] | block[5] << 8 | block[6] << 16 | uint32_t{block[7]} << 24;
  uint32_t t = (lo ^ (lo >> 7)) & 0x00AA00AAu;
  lo ^= t ^ (t << 7);
  t = (hi ^ (hi >> 7)) & 0x00AA00AAu;
  hi ^= t ^ (t << 7);
  t = (lo ^ (lo >> 14)) & 0x0000CCCCu;
  lo ^= t ^ (t << 14);
  t = (hi ^ (hi >> 14)) & 0x0000CCCCu;
  hi ^= t ^ (t << 14);
  t = (lo ^ (hi << 4)) & 0xF0F0F0F0u;
  lo ^= t;
  hi ^= t >> 4;
  for (int i = 0; i < 4; i++) {
    block[i] = static_cast<uint8_t>(lo >> (8 * i));
    block[4 + i] = static_cast<uint8_t>(hi >> (8 * i));
  }
}

// The ink of the first n drawn columns of a character: cols[char_x] holds bitmap column
// char_x - bbox_x (bitmap row k in bit k), or nothing where that column is not in the bitmap.
// The bitmap is turned in blocks of 8 rows by 8 columns (one data byte of each of 8 rows).
inline __attribute__((always_inline)) void glyph_columns(const fb_char* g, uint32_t* cols, int n) {
  const int w = g->bbox_w < kMaxBitmap ? g->bbox_w : kMaxBitmap;
  const int h = g->bbox_h < kMaxBitmap ? g->bbox_h : kMaxBitmap;
  const int byte_per_line = (g->bbox_w + 7) / 8;
  for (int x = 0; x < n; x++) cols[x] = 0;
  for (int k0 = 0; k0 < h; k0 += 8) {
    const int rows = h - k0 < 8 ? h - k0 : 8;
    for (int x0 = 0; x0 < w; x0 += 8) {
      uint8_t block[8] = {};
      const uint8_t* d = g->data + k0 * byte_per_line + x0 / 8;
      for (int i = 0; i < rows; i++, d += byte_per_line) block[i] = *d;
      transpose8(block);
      // Bitmap column x0 + i is drawn column x0 + i + bbox_x.
      const int last = w - x0 < 8 ? w - x0 : 8;
      for (int i = 0; i < last; i++) {
        const int char_x = x0 + i + g->bbox_x;
        if (char_x >= 0 && char_x < n) cols[char_x] |= uint32_t{block[7 - i]} << k0;
      }
    }
  }
}

// Paints one page of a character cell: the page byte of each of the n drawn columns gets the
// cell's rows in it (cell), the foreground's bits where the column has ink and the
// background's elsewhere, in one read-modify-write. Bit 0 of the page byte shows bitmap row
// k0.
inline __attribute__((always_inline)) void paint_page(uint8_t* b, const uint32_t* cols, int n,
                                                      int k0, unsigned cell, ColorBits fg,
                                                      ColorBits bg) {
  const unsigned bg_clear = bg.clear & cell, ink_clear = bg.clear ^ fg.clear;
  const unsigned bg_set = bg.set & cell, ink_set = bg.set ^ fg.set;
  // Bit n of the page byte is bit n + k0 of the column: shifted left for rows above the
  // bitmap, right below its top; a page that shows no bitmap row has no ink.
  const unsigned ink_cell = k0 >= 32 || k0 <= -8 ? 0 : cell;
  const int left = k0 < 0 ? -k0 : 0, right = k0 > 0 && k0 < 32 ? k0 : 0;
  for (uint8_t* const end = b + n; b < end; b++) {
    const unsigned ink = ((*cols++ << left) >> right) & ink_cell;
    *b = static_cast<uint8_t>((*b & ~(bg_clear ^ (ink_clear & ink))) | (bg_set ^ (ink_set & ink)));
  }
}

// Paints columns of one character cell, rows y1..y2 of the display, from column cursor_x on;
// returns the number of columns drawn. Each page byte of a column is built whole (the cell's
// rows in it, and of those the ones with ink), then stored with one read-modify-write.
inline __attribute__((always_inline)) int draw_char(const fb_char* g, int x2, int y1, int y2,
                                                    ColorBits fg, ColorBits bg) {
  const int cursor_x = framebuffer->cursor_x;
  const int room = x2 - cursor_x + 1;
  // Nothing of the line is on the display: the character only advances the cursor.
  if ((y1 & 0xFFF8) > y2) return room <= 0 ? 0 : (g->width < room ? g->width : room);
  const int ndrawn = room <= 0 || g->width <= 0 ? 0 : (g->width < room ? g->width : room);
  if (ndrawn == 0) return 0;

  uint32_t cols[128];  // a glyph is at most 127 columns wide
  glyph_columns(g, cols, ndrawn);

  // Display row r shows bitmap row r + row_offset. A line is at most 16 rows high: three
  // pages at the most.
  const int row_offset = g->bbox_h + g->bbox_y - framebuffer->cursor_y - 1;
  uint8_t* b = fb_bw8->mem + (y1 / 8) * framebuffer->width + cursor_x;
  int pages = 0;
  for (int y = y1 & 0xFFF8; y <= y2 && pages < 3; y += 8, pages++, b += framebuffer->width) {
    const int first = y < y1 ? y1 : y;
    const int last = y + 7 > y2 ? y2 : y + 7;
    const unsigned cell = ((1u << (last - first + 1)) - 1) << (first - y);
    paint_page(b, cols, ndrawn, y + row_offset, cell, fg, bg);
  }
  return ndrawn;
}

// The characters of str from the cursor on, while the cursor has not passed x2; moves the
// cursor past what was drawn. The renderer's inner loops: they run from SRAM.
VELMORA_RAMCODE void draw_chars(const fb_font* font, const char* str, int x2, int y1, int y2) {
  const ColorBits fg = color_bits(framebuffer->fg_color);
  const ColorBits bg = color_bits(framebuffer->bg_color);
  for (const char* p = str; *p && framebuffer->cursor_x <= x2; p++) {
    const fb_char* g = glyph_or_question(font, static_cast<unsigned char>(*p));
    if (!g) continue;  // neither the glyph nor "?": nothing to draw
    framebuffer->cursor_x =
        static_cast<uint16_t>(framebuffer->cursor_x + draw_char(g, x2, y1, y2, fg, bg));
  }
}

}  // namespace

void fb_bw8_clear() {
  const int bytes = framebuffer->width * ((framebuffer->height + 7) / 8);
  for (int i = 0; i < bytes; i++) fb_bw8->mem[i] = 0;
  fb_bw8->damage_x1 = 0;
  fb_bw8->damage_y1 = 0;
  fb_bw8->damage_x2 = framebuffer->width;
  fb_bw8->damage_y2 = framebuffer->height;
}

void fb_bw8_set_pixel(uint16_t x, uint16_t y) {
  if (!inside_display(x, y)) return;
  Masks m;
  set_fg_pixel(m, y % 8);
  uint8_t& b = pixel_byte(y / 8, x);
  b = m.apply(b);
}

void fb_bw8_set_p(uint16_t x, uint16_t y) {
  if (!inside_display(x, y)) return;
  fb_bw8_update_damage(x, y, static_cast<uint16_t>(x + 1), static_cast<uint16_t>(y + 1));
  fb_bw8_set_pixel(x, y);
}

void fb_bw8_boxto(uint16_t x, uint16_t y) {
  fb_bw8_box(framebuffer->cursor_x, framebuffer->cursor_y, x, y);
  framebuffer->cursor_x = x;
  framebuffer->cursor_y = y;
}

void fb_bw8_lineto(uint16_t x, uint16_t y) {
  uint16_t x1 = framebuffer->cursor_x, y1 = framebuffer->cursor_y;
  uint16_t x2 = x, y2 = y;
  fb_limit_fb_range(&x1, &y1);
  fb_limit_fb_range(&x2, &y2);
  fb_bw8_update_damage(x1, y1, x2, y2);
  fb_bw8_line(static_cast<int16_t>(x1), static_cast<int16_t>(y1), static_cast<int16_t>(x2),
              static_cast<int16_t>(y2));
  framebuffer->cursor_x = x;
  framebuffer->cursor_y = y;
}

int fb_bw8_putstr(const char* str, int maxwidth) {
  const fb_font* font = fb_fonts[framebuffer->font];
  const int width = framebuffer->width;

  if (maxwidth < 0) {
    const int total_w = text_width(font, str);
    if (width >= total_w) framebuffer->cursor_x = static_cast<uint16_t>((width - total_w) / 2);
    maxwidth = width;
  }

  // In 64 bits: the cursor plus any maxwidth must neither wrap nor overflow.
  const int x1 = framebuffer->cursor_x;
  int64_t x2_wide = int64_t{x1} + maxwidth - 1;
  if (x2_wide > width - 1) x2_wide = width - 1;
  const int x2 = static_cast<int>(x2_wide < -1 ? -1 : x2_wide);

  int y1 = framebuffer->cursor_y - font->ascent + 1;
  if (y1 < 0) y1 = 0;
  int y2 = framebuffer->cursor_y - font->ascent + font->height;
  if (y2 > framebuffer->height - 1) y2 = framebuffer->height - 1;

  draw_chars(font, str, x2, y1, y2);

  fb_bw8_update_damage(static_cast<uint16_t>(x1), static_cast<uint16_t>(y1), framebuffer->cursor_x,
                       static_cast<uint16_t>(y2));
  return framebuffer->cursor_x - x1;
}

}  // namespace velmora
