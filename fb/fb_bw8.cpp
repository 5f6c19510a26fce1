// fb/fb_bw8.cpp: drawing into the page-organised pixel memory.
//
// Every byte is rewritten once per operation as (old AND and_mask) OR or_mask, the masks built
// for all eight rows of the page first. White clears a bit of the AND mask, any other colour
// but transparent sets a bit of the OR mask, so black wins where both are asked for.
#include "fb/fb_bw8.h"

#include "fb/font.h"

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
const fb_char* glyph_or_question(const fb_font* font, unsigned char c) {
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

ColorBits color_bits(uint32_t color) {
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

// Returns the number of columns filled in.
int glyph_columns(const fb_char* g, uint32_t (&cols)[kMaxBitmap]) {
  const int w = g->bbox_w < kMaxBitmap ? g->bbox_w : kMaxBitmap;
  const int h = g->bbox_h < kMaxBitmap ? g->bbox_h : kMaxBitmap;
  const int byte_per_line = (g->bbox_w + 7) / 8;
  for (int x = 0; x < w; x++) cols[x] = 0;
  for (int k = 0; k < h; k++) {
    const uint8_t* row = g->data + k * byte_per_line;
    for (int x0 = 0; x0 < w; x0 += 8) {
      unsigned d = row[x0 / 8];
      for (int x = x0; d && x < w; x++, d = (d << 1) & 0xFF)
        if (d & 0x80) cols[x] |= 1u << k;
    }
  }
  return w < 0 ? 0 : w;
}

// Paints columns of one character cell, rows y1..y2 of the display, from column cursor_x on;
// returns the number of columns drawn. Each page byte of a column is built whole (the cell's
// rows in it, and of those the ones with ink), then stored with one read-modify-write.
int draw_char(const fb_char* g, int x2, int y1, int y2) {
  const int cursor_x = framebuffer->cursor_x;
  const ColorBits fg = color_bits(framebuffer->fg_color);
  const ColorBits bg = color_bits(framebuffer->bg_color);
  const int width = framebuffer->width;
  uint8_t* const mem = fb_bw8->mem;
  // Display row r shows bitmap row r + row_offset.
  const int row_offset = g->bbox_h + g->bbox_y - framebuffer->cursor_y - 1;

  PageSpan spans[3];  // a line is at most 16 rows high: three pages at the most
  int nspans = 0;
  for (int y = y1 & 0xFFF8; y <= y2 && nspans < 3; y += 8) {
    const int first = y < y1 ? y1 : y;
    const int last = y + 7 > y2 ? y2 : y + 7;
    spans[nspans++] = {y, static_cast<uint8_t>(((1u << (last - first + 1)) - 1) << (first - y))};
  }
  if (nspans == 0) {
    // Nothing of the line is on the display: the character only advances the cursor.
    const int room = x2 - cursor_x + 1;
    return room <= 0 ? 0 : (g->width < room ? g->width : room);
  }

  uint32_t cols[kMaxBitmap];
  const int ncols = glyph_columns(g, cols);

  int char_x = 0;
  for (; char_x < g->width && cursor_x + char_x <= x2; char_x++) {
    const int bitmap_x = char_x - g->bbox_x;
    const uint32_t col = bitmap_x >= 0 && bitmap_x < ncols ? cols[bitmap_x] : 0;
    for (int i = 0; i < nspans; i++) {
      const PageSpan& sp = spans[i];
      const int k0 = sp.top + row_offset;  // bitmap row shown in bit 0 of the page byte
      uint32_t window = 0;
      if (k0 >= 0 && k0 < 32)
        window = col >> k0;
      else if (k0 < 0 && k0 > -8)
        window = col << -k0;
      const unsigned ink = window & sp.cell;
      const unsigned background = sp.cell & ~ink;
      const unsigned clear = (background & bg.clear) | (ink & fg.clear);
      const unsigned set = (background & bg.set) | (ink & fg.set);
      uint8_t& b = mem[(sp.top / 8) * width + cursor_x + char_x];
      b = static_cast<uint8_t>((b & ~clear) | set);
    }
  }
  return char_x;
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

  for (const char* p = str; *p && framebuffer->cursor_x <= x2; p++) {
    const fb_char* g = glyph_or_question(font, static_cast<unsigned char>(*p));
    if (!g) continue;  // neither the glyph nor "?": nothing to draw
    framebuffer->cursor_x = static_cast<uint16_t>(framebuffer->cursor_x + draw_char(g, x2, y1, y2));
  }

  fb_bw8_update_damage(static_cast<uint16_t>(x1), static_cast<uint16_t>(y1), framebuffer->cursor_x,
                       static_cast<uint16_t>(y2));
  return framebuffer->cursor_x - x1;
}

}  // namespace velmora
