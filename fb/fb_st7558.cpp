// fb/fb_st7558.cpp
//
// The controller sits on the I2C bus; the address byte of each message is its control byte:
// commands follow 0x00, display data 0x40. Each data byte is one column of the current page
// and moves the controller's column on by one, so a page is sent as runs of columns, each run
// preceded by its own page and column address.
#include "fb/fb_st7558.h"

#include "calypso/clock.h"
#include "calypso/i2c.h"

namespace velmora {
namespace {

constexpr uint8_t kDevice = 0x3C;
constexpr uint8_t kControlCommands = 0x00;
constexpr uint8_t kControlData = 0x40;
constexpr uint8_t CMD_SET_Y = 0x40;  // | page, 0 to 8
constexpr uint8_t CMD_SET_X = 0x80;  // | column
constexpr int kChunk = 16;           // data bytes a message can carry

// 0x21 switches to the extended instruction set for the bias and contrast values that follow,
// 0x20 back to the basic set; 0x0C turns the display on in normal mode; the message ends on
// page 0, column 0.
constexpr uint8_t st7558_setup[] = {0x2E, 0x21, 0x12, 0xC0, 0x0B, 0x20,
                                    0x11, 0x00, 0x0C, 0x40, 0x80};

void send(uint8_t control, const uint8_t* bytes, int len) {
  i2c_write(kDevice, control, 1, bytes, len);
}

}  // namespace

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

void fb_st7558_init() {
  calypso_reset_set(RESET_EXT, 0);
  i2c_init(0, 0);
  send(kControlCommands, st7558_setup, sizeof st7558_setup);
}

void fb_st7558_flush() {
  struct fb_bw8& d = *fb_bw8;
  if (d.damage_y1 == d.damage_y2 || d.damage_x1 == d.damage_x2) return;

  const uint16_t width = framebuffer->width;
  // damage_y2 is exclusive: a box ending on a page boundary also resends the next page.
  for (unsigned page = d.damage_y1 / 8u; page <= d.damage_y2 / 8u; page++) {
    unsigned x = d.damage_x1;
    int nbytes = d.damage_x2 - d.damage_x1;
    const uint8_t* p = d.mem + page * width + x;
    while (nbytes > 0) {
      const uint8_t cmd[2] = {static_cast<uint8_t>(CMD_SET_Y | page),
                              static_cast<uint8_t>(CMD_SET_X | x)};
      send(kControlCommands, cmd, 2);
      const int chunk = nbytes < kChunk ? nbytes : kChunk;
      send(kControlData, p, chunk);
      x += kChunk;
      p += kChunk;
      nbytes -= chunk;
    }
  }
  d = {d.mem, 0, 0, 0, 0};
}

}  // namespace velmora
