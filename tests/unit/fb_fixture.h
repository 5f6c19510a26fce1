// tests/unit/fb_fixture.h: the display's global state, saved and restored around each test,
// with the pixel memory in an exact-size heap block so that ASan catches any stray write.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fb/fb_bw8.h"
#include "fb/font.h"
#include "tests/unit/fb_text_model.h"

namespace velmora::fbtest {

// The page memory's geometry and the colours, as the pixel model has them.
using fbmodel::kBlack;
using fbmodel::kHeight;
using fbmodel::kMemBytes;
using fbmodel::kTransparent;
using fbmodel::kWhite;
using fbmodel::kWidth;
static_assert(kWhite == FB_COLOR_WHITE && kTransparent == FB_COLOR_TRANSP);

struct Damage {
  int x1, y1, x2, y2;
  bool operator==(const Damage&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Damage& d) {
  return os << "(" << d.x1 << ", " << d.y1 << ", " << d.x2 << ", " << d.y2 << ")";
}

class FbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_fb_ = *framebuffer;
    saved_bw8_ = *fb_bw8;
    mem_ = std::make_unique<uint8_t[]>(kMemBytes);
    *fb_bw8 = {mem_.get(), 0, 0, 0, 0};
    framebuffer->cursor_x = framebuffer->cursor_y = 0;
    framebuffer->fg_color = kBlack;
    framebuffer->bg_color = kWhite;
    framebuffer->font = FB_FONT_HELVR08;
  }
  void TearDown() override {
    *framebuffer = saved_fb_;
    *fb_bw8 = saved_bw8_;
  }

  uint8_t* mem() { return mem_.get(); }
  void fill(uint8_t v) { std::fill(mem_.get(), mem_.get() + kMemBytes, v); }
  std::vector<uint8_t> snapshot() const { return {mem_.get(), mem_.get() + kMemBytes}; }

  bool pixel(int x, int y) const { return (mem_[(y / 8) * kWidth + x] >> (y % 8)) & 1; }
  Damage damage() const {
    return {fb_bw8->damage_x1, fb_bw8->damage_y1, fb_bw8->damage_x2, fb_bw8->damage_y2};
  }
  void set_damage(Damage d) {
    fb_bw8->damage_x1 = static_cast<uint16_t>(d.x1);
    fb_bw8->damage_y1 = static_cast<uint16_t>(d.y1);
    fb_bw8->damage_x2 = static_cast<uint16_t>(d.x2);
    fb_bw8->damage_y2 = static_cast<uint16_t>(d.y2);
  }
  void colours(uint32_t fg, uint32_t bg) {
    framebuffer->fg_color = fg;
    framebuffer->bg_color = bg;
  }
  std::array<int, 2> cursor() const { return {framebuffer->cursor_x, framebuffer->cursor_y}; }

  // Every black pixel as (x, y).
  std::set<std::pair<int, int>> black() const {
    std::set<std::pair<int, int>> s;
    for (int y = 0; y < kHeight; y++) {
      for (int x = 0; x < kWidth; x++) {
        if (pixel(x, y)) s.insert({x, y});
      }
    }
    return s;
  }

  // Rows y0..y1 of columns x0..x1 as text art, '#' for black.
  std::string art(int x0, int y0, int x1, int y1) const {
    std::string s;
    for (int y = y0; y <= y1; y++) {
      for (int x = x0; x <= x1; x++) s += pixel(x, y) ? '#' : '.';
      s += '\n';
    }
    return s;
  }

 private:
  struct framebuffer saved_fb_;
  struct fb_bw8 saved_bw8_;
  std::unique_ptr<uint8_t[]> mem_;
};

}  // namespace velmora::fbtest
