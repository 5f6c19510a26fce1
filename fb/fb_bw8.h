// fb/fb_bw8.h: the monochrome page renderer: eight rows to a byte, with a damage box.
//
// Pixel (x, y) is bit (y mod 8) of byte (y / 8) * width + x of the pixel memory; a set bit is
// black. The damage box is half-open and empty when x1 == x2 or y1 == y2; drawing only widens
// it, the LCD driver's flush empties it.
#pragma once
#include <cstdint>

namespace velmora {

struct fb_font;

struct fb_bw8 {
  uint8_t* mem;
  uint16_t damage_x1;  // inclusive
  uint16_t damage_y1;
  uint16_t damage_x2;  // exclusive
  uint16_t damage_y2;
};

extern struct fb_bw8* fb_bw8;

// The slots of the framebuffer record; they draw on the global framebuffer and fb_bw8.
void fb_bw8_clear();
void fb_bw8_set_p(uint16_t x, uint16_t y);
void fb_bw8_boxto(uint16_t x, uint16_t y);
void fb_bw8_lineto(uint16_t x, uint16_t y);
int fb_bw8_putstr(const char* str, int maxwidth);

// fb_bw8_putstr with the given font in place of the current one.
int fb_bw8_putstr_font(const fb_font* font, const char* str, int maxwidth);

// One pixel in the foreground colour, without damage. A point outside the display is ignored.
void fb_bw8_set_pixel(uint16_t x, uint16_t y);

}  // namespace velmora
