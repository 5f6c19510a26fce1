// fb/fb_st7558.h: the ST7558 LCD driver: the system's one framebuffer instance.
#pragma once
#include <cstdint>

#include "fb/fb_bw8.h"
#include "fb/font.h"

namespace velmora {

extern uint8_t fb_st7558_mem[864];
extern struct fb_bw8 fb_st7558_bw8;
extern struct framebuffer fb_st7558_framebuffer;

void fb_st7558_init();
void fb_st7558_flush();

}  // namespace velmora
