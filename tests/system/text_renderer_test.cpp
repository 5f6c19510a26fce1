// The image's own text renderer (ARM code in SRAM, built by the cross compiler) against the
// pixel-by-pixel model that the host build's renderer is held to: made-up fonts written into
// free SRAM, fb_bw8_putstr_font called on the virtual board, and the page memory, cursor and
// damage box read back. What the host's unit tests cannot see shows here: the target's char
// signedness, its shifts, the code the cross compiler makes of the column loop.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/core/engine.h"
#include "tests/system/support.h"
#include "tests/unit/fb_text_model.h"

namespace velmora::emu {
namespace {

using namespace test;
using namespace fbmodel;

// Free SRAM far above the image's data and below its stacks, for the fonts and the text.
constexpr uint32_t kScratch = 0x820000;
// The target's layout of the framebuffer record (eight bytes of name, seven code pointers)
// and of fb_bw8.
constexpr uint32_t kCursorX = 40, kCursorY = 42, kFg = 44, kBg = 48;
constexpr uint32_t kDamage = 4;

class ImageText : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(board_.run_until_console("entering interrupt loop\n", 5_s));
    Machine& m = board_.machine();
    record_ = m.read_symbol32("velmora::framebuffer");
    bw8_ = m.read_symbol32("velmora::fb_bw8");
    mem_ = m.read32(bw8_);
    putstr_font_ =
        m.symbol("velmora::fb_bw8_putstr_font(velmora::fb_font const*, char const*, int)");
    // Any Thumb function's entry serves as the return address the call is run to.
    back_ = m.symbol("velmora::fb_bw8_clear()");
    sp_ = m.banked_sp(0x13) - 64;
  }

  // A font of `glyphs` in the target's layout at kScratch: the fb_font record, the offset
  // table (codes 0 to 255), the glyph records; returns the record's address.
  uint32_t write_font(int8_t height, int8_t ascent, const GlyphData& g) {
    Machine& m = board_.machine();
    const uint32_t offsets = kScratch + 16, records = offsets + 512;
    m.write_ram(offsets, g.offsets.data(), 512);
    m.write_ram(records, g.records.data(), g.records.size());
    const uint8_t head[4] = {static_cast<uint8_t>(height), static_cast<uint8_t>(ascent), 0, 255};
    const uint32_t pointers[3] = {records, offsets, 0};
    m.write_ram(kScratch, head, 4);
    m.write_ram(kScratch + 4, pointers, 12);
    text_ = records + static_cast<uint32_t>(g.records.size() + 3) / 4 * 4;
    return kScratch;
  }

  // Draws on the board and in the model from the same picture, and compares.
  void compare(uint32_t font, const GlyphData& g, int8_t height, int8_t ascent,
               const std::string& text, int x, int y, int maxwidth, uint32_t fg, uint32_t bg,
               const std::string& what) {
    Machine& m = board_.machine();
    std::vector<uint8_t> picture(kMemBytes);
    for (int i = 0; i < kMemBytes; i++) picture[i] = static_cast<uint8_t>(i * 29 + y);
    m.write_ram(mem_, picture.data(), picture.size());
    const uint16_t damage[4] = {3, 4, 5, 6};
    m.write_ram(bw8_ + kDamage, damage, sizeof damage);
    const uint16_t cursor[2] = {static_cast<uint16_t>(x), static_cast<uint16_t>(y)};
    m.write_ram(record_ + kCursorX, cursor, sizeof cursor);
    m.write_ram(record_ + kFg, &fg, 4);
    m.write_ram(record_ + kBg, &bg, 4);
    m.write_ram(text_, text.c_str(), text.size() + 1);

    // fb_bw8_putstr_font(font, text, maxwidth), Thumb code, in supervisor mode with
    // interrupts masked, returning to back_.
    m.set_cpsr(0x13 | kCpsrIrqMask | kCpsrFiqMask | kCpsrThumb);
    m.set_reg(0, font);
    m.set_reg(1, text_);
    m.set_reg(2, static_cast<uint32_t>(maxwidth));
    m.set_reg(13, sp_);
    m.set_reg(14, back_);
    m.set_reg(15, putstr_font_);
    ASSERT_EQ(m.run_to(back_ & ~1u, 100_ms), RunResult::Condition) << what;

    const GlyphLookup lookup = [&g](unsigned char c) -> const uint8_t* {
      return g.offsets[c] == kNoGlyph ? nullptr : g.records.data() + g.offsets[c];
    };
    const Drawn want =
        draw_text(lookup, height, ascent, text, x, y, maxwidth, fg, bg, picture, {3, 4, 5, 6});
    ASSERT_EQ(static_cast<int>(m.reg(0)), want.advance) << what;
    ASSERT_EQ(m.read16(record_ + kCursorX), want.cursor_x) << what;
    const Damage got{m.read16(bw8_ + kDamage), m.read16(bw8_ + kDamage + 2),
                     m.read16(bw8_ + kDamage + 4), m.read16(bw8_ + kDamage + 6)};
    ASSERT_TRUE(got == want.damage) << what;
    const std::vector<uint8_t> mem = m.read_bytes(mem_, kMemBytes);
    for (int i = 0; i < kMemBytes; i++) {
      ASSERT_EQ(mem[i], want.mem[i])
          << what << ": byte " << i << " (column " << i % kWidth << ", page " << i / kWidth << ")";
    }
  }

  Board board_{firmware_image()};
  uint32_t record_ = 0, bw8_ = 0, mem_ = 0, putstr_font_ = 0, back_ = 0, sp_ = 0, text_ = 0;
};

TEST_F(ImageText, TheTableOfCases) {
  const GlyphData g = make_glyphs(odd_glyphs(), 7);
  for (const TextCase& c : text_cases()) {
    const uint32_t font = write_font(c.height, c.ascent, g);
    compare(font, g, c.height, c.ascent, c.text, c.x, c.y, c.maxwidth, c.fg, c.bg, c.what);
  }
}

TEST_F(ImageText, EveryGlyphAtEveryRowOfAPage) {
  const uint32_t colours[] = {kBlack, kWhite, kTransparent};
  struct Metrics {
    int8_t height, ascent;
  };
  const GlyphData g = make_glyphs(odd_glyphs(), 1234);
  for (const Metrics mt : {Metrics{10, 8}, Metrics{16, 13}, Metrics{24, 20}}) {
    const uint32_t font = write_font(mt.height, mt.ascent, g);
    for (const GlyphSpec& s : odd_glyphs()) {
      const std::string text = std::string(1, static_cast<char>(s.code)) + "ai";
      for (int y = 0; y < 80; y += 5) {
        const int x = (y * 7) % 90;
        const uint32_t fg = colours[(x + y) % 3], bg = colours[(x + 2 * y + s.code) % 3];
        compare(font, g, mt.height, mt.ascent, text, x, y, 96, fg, bg,
                "glyph '" + std::string(1, static_cast<char>(s.code)) + "' at " +
                    std::to_string(x) + "," + std::to_string(y) + " line " +
                    std::to_string(mt.height));
      }
    }
  }
}

}  // namespace
}  // namespace velmora::emu
