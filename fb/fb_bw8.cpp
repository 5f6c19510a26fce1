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

// What a colour does to the bits it is put on, as masks for line_paint: clear them (white,
// byte 0), set them (black, byte 2) or nothing (transparent).
inline __attribute__((always_inline)) uint32_t colour_effect(uint32_t color) {
  if (color == FB_COLOR_WHITE) return 0x000000FF;
  return color == FB_COLOR_TRANSP ? 0 : 0x00FF0000;
}

// How the cells of a line are painted, packed into one word that the column loop keeps in one
// register, each byte a mask of page bits: byte 0 the bits whose clearing ink toggles, byte 1
// those the background clears, byte 2 those whose setting ink toggles, byte 3 those the
// background sets. A page's paint keeps only the cell's rows in the page.
inline __attribute__((always_inline)) uint32_t line_paint(uint32_t fg, uint32_t bg) {
  const uint32_t background = colour_effect(bg);
  return (background ^ colour_effect(fg)) | background << 8;
}

// One page byte rewritten in one read-modify-write: the cell's bits in the foreground where
// ink (bits of the page byte, in bits 0..7 of ink) has them, in the background elsewhere. The
// OR comes last, so black wins over white.
inline __attribute__((always_inline)) void paint_byte(uint8_t* b, uint32_t ink, uint32_t paint) {
  const uint32_t clear = (ink & paint) ^ (paint >> 8);
  const uint32_t set = (ink & paint >> 16) ^ (paint >> 24);
  *b = static_cast<uint8_t>((*b & ~clear) | set);
}

// The masks of transpose8. It reaches them through a pointer, so that ARM code loads each
// with one instruction rather than building it from four immediates.
constexpr uint32_t kTransposeMasks[3] = {0x00AA00AAu, 0x0000CCCCu, 0xF0F0F0F0u};

// Transposes an 8 x 8 bit block: in, byte k of lo:hi (lo the low half) is bitmap row k with
// its leftmost pixel in bit 7; out, byte 7 - x is column x with bitmap row k in bit k.
inline __attribute__((always_inline)) void transpose8(uint32_t& lo, uint32_t& hi,
                                                      const uint32_t* masks) {
  uint32_t t = (lo ^ (lo >> 7)) & masks[0];
  lo ^= t ^ (t << 7);
  t = (hi ^ (hi >> 7)) & masks[0];
  hi ^= t ^ (t << 7);
  t = (lo ^ (lo >> 14)) & masks[1];
  lo ^= t ^ (t << 14);
  t = (hi ^ (hi >> 14)) & masks[1];
  hi ^= t ^ (t << 14);
  t = (lo ^ (hi << 4)) & masks[2];
  lo ^= t;
  hi ^= t >> 4;
}

// The glyph's bitmap as the renderer reads it: bitmaps are at most a line high (16 rows), and
// anything beyond 32 rows or columns is not ink.
constexpr int kMaxBitmap = 32;

// One page of a line of text.
struct TextPage {
  uint8_t* mem;    // the page's byte of column 0
  int row_offset;  // bit n shows bitmap row n + row_offset + bbox_h + bbox_y
  uint32_t paint;  // line_paint, keeping the cell's rows in the page
};

// What stays the same for every character of one line of text. A line is at most 16 rows
// high: it shows in three pages at the most.
struct TextLine {
  const fb_font* font;
  int x2;                 // the last column that may be drawn
  const TextPage* end;    // past the last page of the line on the display
  const uint32_t* masks;  // kTransposeMasks
  TextPage pages[3];
};

// The ink of the 8 bitmap columns from bx & ~7 on, in the bitmap rows that page bits 0..7 show
// (bitmap row k0 in bit 0): byte 7 - i of hi:lo is bitmap column (bx & ~7) + i, then shifted so
// that column bx is in the top byte. 0 <= bx < the bitmap's width.
inline __attribute__((always_inline)) void load_columns(const TextLine& line, const fb_char* g,
                                                        int k0, int bx, uint32_t& lo,
                                                        uint32_t& hi) {
  const int h = g->bbox_h < kMaxBitmap ? g->bbox_h : kMaxBitmap;
  const int byte_per_line = (g->bbox_w + 7) / 8;
  // `rows` bitmap rows from page bit `lift` (bitmap row k0 + lift) on.
  const int lift = k0 < 0 ? -k0 : 0;
  int rows = (h - k0 < 8 ? h - k0 : 8) - lift;
  if (rows <= 0) return;
  const uint8_t* d = g->data + (k0 + lift + rows - 1) * byte_per_line + bx / 8;
  for (; rows > 0; rows--, d -= byte_per_line) {
    hi = hi << 8 | lo >> 24;
    lo = lo << 8 | *d;
  }
  transpose8(lo, hi, line.masks);
  // At most 8 - lift rows: no bit is lifted into the next column's byte.
  lo <<= lift;
  hi <<= lift;
  for (int skip = bx & 7; skip > 0; skip--) {
    hi = hi << 8 | lo >> 24;
    lo <<= 8;
  }
}

// The columns of glyph g that are drawn from column cursor on: its advance, cut after x2.
inline __attribute__((always_inline)) int drawn_columns(const TextLine& line, const fb_char* g,
                                                        int cursor) {
  const int room = line.x2 - cursor + 1;
  return g->width < room ? g->width : room;
}

// Paints one run of the columns of a character cell in one page, from drawn column c on, and
// returns its length: columns left or right of the bitmap (no ink), or those within one data
// byte of it. b is the page byte of column c, *paint the page's paint. The ink of the run is
// built in registers from one data byte of each of the page's bitmap rows, and each column
// stored with one read-modify-write.
inline __attribute__((always_inline)) int paint_run(const TextLine& line, const fb_char* g,
                                                    uint8_t* b, int c, int n, int k0,
                                                    const uint32_t* paint) {
  // Drawn column c shows bitmap column bx.
  const int bx = c - g->bbox_x;
  const int w = g->bbox_w < kMaxBitmap ? g->bbox_w : kMaxBitmap;
  uint32_t lo = 0, hi = 0;
  int run = n - c;
  if (bx < 0) {
    if (-bx < run) run = -bx;
  } else if (bx < w) {
    const int in_byte = 8 - (bx & 7) < w - bx ? 8 - (bx & 7) : w - bx;
    if (in_byte < run) run = in_byte;
    load_columns(line, g, k0, bx, lo, hi);
  }
  int left = run;
  do {
    paint_byte(b++, hi >> 24, *paint);
    hi = hi << 8 | lo >> 24;
    lo <<= 8;
  } while (--left != 0);
  return run;
}

// The characters of str from column cursor on, while the cursor has not passed x2; returns
// the cursor past what was drawn. The renderer's inner loops: they run from SRAM. What the
// column loop does not need is read again from the glyph and the line after each run, rather
// than kept: the column loop takes nearly all the registers, and a value kept past it would be
// stored on the stack. Optimised for speed, not size: for size the register allocator weighs
// a spill inside the column loop no dearer than one outside it.
__attribute__((optimize("O2"))) VELMORA_RAMCODE VELMORA_ARM_CODE int draw_chars(
    const TextLine& line, const char* str, int cursor) {
  for (; *str && cursor <= line.x2; str++) {
    const fb_char* g = glyph_or_question(line.font, static_cast<unsigned char>(*str));
    if (!g) continue;  // neither the glyph nor "?": nothing to draw
    // On the display or not, the cursor advances by the columns drawn.
    if (drawn_columns(line, g, cursor) <= 0) continue;
    for (const TextPage* page = line.pages; page < line.end; page++) {
      for (int c = 0; c < drawn_columns(line, g, cursor);) {
        c += paint_run(line, g, page->mem + cursor + c, c, drawn_columns(line, g, cursor),
                       page->row_offset + g->bbox_h + g->bbox_y, &page->paint);
      }
    }
    cursor += drawn_columns(line, g, cursor);
  }
  return cursor;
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
  return fb_bw8_putstr_font(fb_fonts[framebuffer->font], str, maxwidth);
}

int fb_bw8_putstr_font(const fb_font* font, const char* str, int maxwidth) {
  const int width = framebuffer->width;

  if (maxwidth < 0) {
    const int total_w = text_width(font, str);
    if (width >= total_w) framebuffer->cursor_x = static_cast<uint16_t>((width - total_w) / 2);
    maxwidth = width;
  }

  // maxwidth is not negative here; compared with the room first, so that the sum cannot
  // overflow.
  const int x1 = framebuffer->cursor_x;
  const int x2 = maxwidth > width - x1 ? width - 1 : x1 + maxwidth - 1;

  int y1 = framebuffer->cursor_y - font->ascent + 1;
  if (y1 < 0) y1 = 0;
  int y2 = framebuffer->cursor_y - font->ascent + font->height;
  if (y2 > framebuffer->height - 1) y2 = framebuffer->height - 1;

  // The cells are rows y1..y2: each page gets the paint of the cell's rows in it.
  TextLine line;
  line.font = font;
  line.x2 = x2;
  line.masks = kTransposeMasks;
  const uint32_t paint = line_paint(framebuffer->fg_color, framebuffer->bg_color);
  TextPage* page = line.pages;
  for (int y = y1 & 0xFFF8; y <= y2 && page < line.pages + 3; y += 8, page++) {
    const int first = y < y1 ? y1 - y : 0;
    const int last = y2 - y < 7 ? y2 - y : 7;
    const uint32_t cell = (0xFFu << first) & (0xFFu >> (7 - last));
    page->mem = fb_bw8->mem + (y >> 3) * width;
    page->row_offset = y - framebuffer->cursor_y - 1;
    page->paint = paint & cell * 0x01010101u;
  }
  line.end = page;
  framebuffer->cursor_x = static_cast<uint16_t>(draw_chars(line, str, x1));

  fb_bw8_update_damage(static_cast<uint16_t>(x1), static_cast<uint16_t>(y1), framebuffer->cursor_x,
                       static_cast<uint16_t>(y2));
  return framebuffer->cursor_x - x1;
}

}  // namespace velmora
