// fb/fb_st7558.cpp
#include "fb/fb_st7558.h"

namespace velmora {

uint8_t fb_st7558_mem[864];
struct fb_bw8 fb_st7558_bw8 = {fb_st7558_mem, 0, 0, 0, 0};

struct framebuffer fb_st7558_framebuffer = {
    .name = "st7558",
    .init = fb_st7558_init,
    .clear = fb_bw8_clear,
    .set_p = fb_bw8_set_p,
    .boxto = fb_bw8_boxto,
    .lineto = fb_bw8_lineto,
    .putstr = fb_bw8_putstr,
    .flush = fb_st7558_flush,
    .width = 96,
    .height = 65,
    .cursor_x = 0,
    .cursor_y = 0,
    .fg_color = 0,
    .bg_color = 0,
    .font = FB_FONT_HELVR08,
};

struct framebuffer* framebuffer = &fb_st7558_framebuffer;
struct fb_bw8* fb_bw8 = &fb_st7558_bw8;

void fb_st7558_init() {}
void fb_st7558_flush() {}

}  // namespace velmora
