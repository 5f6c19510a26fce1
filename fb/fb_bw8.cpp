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

bool glyph_ink(const fb_char* g, int bitmap_x, int bitmap_y) {
  if (bitmap_x < 0 || bitmap_x >= g->bbox_w || bitmap_y < 0 || bitmap_y >= g->bbox_h) return false;
  const int byte_per_line = (g->bbox_w + 7) / 8;
  return (g->data[bitmap_y * byte_per_line + bitmap_x / 8] >> (7 - bitmap_x % 8)) & 1;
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

// Paints columns of one character cell, rows y1..y2 of the display, from column cursor_x on;
// returns the number of columns drawn.
int draw_char(const fb_char* g, int x2, int y1, int y2) {
  const int cursor_x = framebuffer->cursor_x;
  const int cursor_y = framebuffer->cursor_y;
  int char_x = 0;
  for (; char_x < g->width && cursor_x + char_x <= x2; char_x++) {
    const int bitmap_x = char_x - g->bbox_x;
    for (int y = y1 & 0xFFF8; y <= y2; y += 8) {
      Masks m;
      for (int n = 0; n < 8; n++) {
        const int r = y + n;
        if (r < y1 || r > y2) continue;
        const int bitmap_y = g->bbox_h + r + g->bbox_y - cursor_y - 1;
        if (glyph_ink(g, bitmap_x, bitmap_y)) {
          set_fg_pixel(m, n);
        } else {
          set_bg_pixel(m, n);
        }
      }
      uint8_t& b = pixel_byte(y / 8, cursor_x + char_x);
      b = m.apply(b);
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
