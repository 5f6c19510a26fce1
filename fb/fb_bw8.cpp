// fb/fb_bw8.cpp
#include "fb/fb_bw8.h"

namespace velmora {

void fb_bw8_clear() {}
void fb_bw8_set_p(uint16_t, uint16_t) {}
void fb_bw8_boxto(uint16_t, uint16_t) {}
void fb_bw8_lineto(uint16_t, uint16_t) {}
int fb_bw8_putstr(const char*, int) { return 0; }
void fb_bw8_set_pixel(uint16_t, uint16_t) {}

}  // namespace velmora
