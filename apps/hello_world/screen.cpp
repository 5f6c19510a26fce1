// apps/hello_world/screen.cpp
#include "apps/hello_world/screen.h"

#include "battery/compal_e88.h"
#include "fb/font.h"
#include "lib/printf.h"

namespace velmora {
namespace {

void draw_line(uint16_t y, const char* fmt, int value) {
  char buf[128];
  snprintf(buf, sizeof buf, fmt, value);
  fb_gotoxy(8, y);
  fb_putstr(buf, framebuffer->width - 8);
}

}  // namespace

void draw_start_screen() {
  const uint16_t width = framebuffer->width;
  fb_clear();

  fb_gotoxy(2, 20);
  fb_setfont(FB_FONT_HELVB14);
  fb_setfg(0x000000);
  fb_setbg(0xFFFFFF);
  fb_putstr("Hello World!", width - 4);

  fb_gotoxy(2, 25);
  fb_setfg(0xFF0000);
  fb_setbg(0x0000FF);
  fb_boxto(static_cast<uint16_t>(width - 3), 38);

  fb_gotoxy(8, 33);
  fb_setfont(FB_FONT_HELVR08);
  fb_setfg(0xFFFFFF);  // the background stays black
  fb_putstr("velmora", width - 4);

  fb_flush();
}

// The background is left as the start screen set it (black), so the text is white on black.
void draw_battery_info() {
  fb_setfg(0xFFFFFF);
  fb_setfont(FB_FONT_C64);
  draw_line(41, "B: %04d mV", battery_info.bat_volt_mV);
  draw_line(49, "C: %04d mV", battery_info.charger_volt_mV);
  draw_line(57, "F: %08x", battery_info.flags);
  fb_flush();
}

}  // namespace velmora
