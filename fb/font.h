// fb/font.h: the framebuffer driver record with its drawing operations and state, and the
// font and glyph formats.
#pragma once
#include <cstdint>

namespace velmora {

enum fb_font_id : uint8_t {
  FB_FONT_HELVR08 = 0,
  FB_FONT_HELVB14 = 1,
  FB_FONT_C64 = 2,
  FB_FONT_SYMBOLS = 3,
};

// Colours: white clears a pixel, transparent leaves it, anything else sets it (black).
constexpr uint32_t FB_COLOR_WHITE = 0xFFFFFF;
constexpr uint32_t FB_COLOR_TRANSP = 0x1FFFFFF;

struct framebuffer {
  char name[8];
  void (*init)();
  void (*clear)();
  void (*set_p)(uint16_t x, uint16_t y);
  void (*boxto)(uint16_t x, uint16_t y);
  void (*lineto)(uint16_t x, uint16_t y);
  int (*putstr)(const char* str, int maxwidth);
  void (*flush)();
  uint16_t width;
  uint16_t height;
  uint16_t cursor_x;
  uint16_t cursor_y;  // for text: the baseline row
  uint32_t fg_color;
  uint32_t bg_color;
  fb_font_id font;
};

extern struct framebuffer* framebuffer;

struct fb_font {
  int8_t height;
  int8_t ascent;
  uint8_t firstchar;
  uint8_t lastchar;
  const uint8_t* chardata;
  const uint16_t* charoffs;
  const uint8_t* widths;
};

// A glyph record, stored unaligned at chardata + offset.
struct fb_char {
  int8_t width;
  int8_t bbox_w;
  int8_t bbox_h;
  int8_t bbox_x;
  int8_t bbox_y;
  uint8_t data[];
};
static_assert(sizeof(fb_char) == 5 && alignof(fb_char) == 1, "glyph records are packed bytes");

// The built-in fonts, each with its packed glyph records and its offset table.
extern const uint8_t font_helvR08_data[1002];
extern const uint16_t font_helvR08_offsets[96];
extern const fb_font font_helvR08;
extern const uint8_t font_helvB14_data[1594];
extern const uint16_t font_helvB14_offsets[96];
extern const fb_font font_helvB14;
extern const uint8_t font_c64_data[1248];
extern const uint16_t font_c64_offsets[96];
extern const fb_font font_c64;
extern const uint8_t font_symbols_data[117];
extern const uint16_t font_symbols_offsets[9];
extern const fb_font font_symbols;

// Indexed by fb_font_id.
extern const fb_font* const fb_fonts[4];

// An offset table entry for a code without a glyph.
constexpr uint16_t FB_FONT_NO_CHAR = 0xFFFF;

// The glyph record of code c, or null when the font has none.
const fb_char* fb_font_get_char(const fb_font* fnt, unsigned char c);

inline void fb_init() { framebuffer->init(); }
inline void fb_clear() { framebuffer->clear(); }
inline void fb_boxto(uint16_t x, uint16_t y) { framebuffer->boxto(x, y); }
inline int fb_putstr(const char* str, int maxwidth) { return framebuffer->putstr(str, maxwidth); }
inline void fb_flush() { framebuffer->flush(); }
inline void fb_gotoxy(uint16_t x, uint16_t y) {
  framebuffer->cursor_x = x;
  framebuffer->cursor_y = y;
}
inline void fb_setfg(uint32_t color) { framebuffer->fg_color = color; }
inline void fb_setbg(uint32_t color) { framebuffer->bg_color = color; }
inline void fb_setfont(fb_font_id fid) { framebuffer->font = fid; }

}  // namespace velmora
