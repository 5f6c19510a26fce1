// fb/fb_st7558.cpp
#include "fb/fb_st7558.h"

namespace velmora {

uint8_t fb_st7558_mem[864];
struct fb_bw8 fb_st7558_bw8 = {fb_st7558_mem, 0, 0, 0, 0};

struct framebuffer fb_st7558_framebuffer = {
    "st7558",       fb_st7558_init, fb_bw8_clear,    fb_bw8_set_p, fb_bw8_boxto,
    fb_bw8_lineto,  fb_bw8_putstr,  fb_st7558_flush, 96,           65,
    0,              0,              0,               0,            FB_FONT_HELVR08,
};

struct framebuffer* framebuffer = &fb_st7558_framebuffer;
struct fb_bw8* fb_bw8 = &fb_st7558_bw8;

void fb_st7558_init() {}
void fb_st7558_flush() {}

}  // namespace velmora
