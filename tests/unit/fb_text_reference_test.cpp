// Text against a pixel-by-pixel model of the renderer, on fonts made for the purpose: bitmaps
// left of the glyph's first column (negative bbox_x) and past its advance, taller than a line
// and taller or wider than 32, set padding bits, transparent colours, clipping mid-glyph and
// lines that straddle or leave the display. The model puts one pixel at a time as the colour
// rule says; the renderer builds whole columns, so any slip in its bit juggling shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fb/fb_bw8.h"
#include "fb/font.h"
#include "tests/unit/fb_fixture.h"
#include "tests/unit/fb_text_model.h"

namespace velmora::fbtest {
namespace {

using fbmodel::GlyphSpec;

// A made-up font with its tables; the glyph records are in an exact-size block, so that ASan
// catches a read past the last one.
class TestFont {
 public:
  TestFont(int8_t height, int8_t ascent, const std::vector<GlyphSpec>& glyphs, uint32_t seed)
      : glyphs_(fbmodel::make_glyphs(glyphs, seed)) {
    chardata_.reset(new uint8_t[glyphs_.records.size()]);
    std::copy(glyphs_.records.begin(), glyphs_.records.end(), chardata_.get());
    font_ = {height, ascent, 0, 255, chardata_.get(), glyphs_.offsets.data(), nullptr};
  }
  const fb_font* font() const { return &font_; }

 private:
  fbmodel::GlyphData glyphs_;
  std::unique_ptr<uint8_t[]> chardata_;
  fb_font font_{};
};

const std::vector<GlyphSpec>& kGlyphs = fbmodel::odd_glyphs();

std::vector<GlyphSpec> without_question_mark() {
  std::vector<GlyphSpec> g;
  for (const GlyphSpec& s : kGlyphs) {
    if (s.code != '?') g.push_back(s);
  }
  return g;
}

class TextReference : public FbTest {
 protected:
  // Draws with the renderer and with the model from the same start; a failure names the case.
  void compare(const TestFont& f, const std::string& text, int x, int y, int maxwidth, uint32_t fg,
               uint32_t bg, uint8_t fill_with, const std::string& what) {
    fill(fill_with);
    for (int i = 0; i < kMemBytes; i += 7) mem()[i] = static_cast<uint8_t>(mem()[i] ^ (i * 37));
    set_damage({3, 4, 5, 6});
    colours(fg, bg);
    framebuffer->cursor_x = static_cast<uint16_t>(x);
    framebuffer->cursor_y = static_cast<uint16_t>(y);
    const fb_font* font = f.font();
    const fbmodel::GlyphLookup lookup = [font](unsigned char c) {
      return reinterpret_cast<const uint8_t*>(fb_font_get_char(font, c));
    };
    const Damage before = damage();
    const fbmodel::Drawn want =
        fbmodel::draw_text(lookup, font->height, font->ascent, text, x, y, maxwidth, fg, bg,
                           snapshot(), {before.x1, before.y1, before.x2, before.y2});
    const int advance = fb_bw8_putstr_font(f.font(), text.c_str(), maxwidth);
    ASSERT_EQ(advance, want.advance) << what;
    ASSERT_EQ(framebuffer->cursor_x, want.cursor_x) << what;
    ASSERT_EQ(framebuffer->cursor_y, y) << what;
    ASSERT_EQ(damage(), (Damage{want.damage.x1, want.damage.y1, want.damage.x2, want.damage.y2}))
        << what;
    const std::vector<uint8_t> got = snapshot();
    for (int i = 0; i < kMemBytes; i++) {
      ASSERT_EQ(got[i], want.mem[i])
          << what << ": byte " << i << " (column " << i % kWidth << ", page " << i / kWidth << ")";
    }
  }
};

TEST_F(TextReference, TheTableOfCases) {
  for (const fbmodel::TextCase& c : fbmodel::text_cases()) {
    const TestFont f(c.height, c.ascent, kGlyphs, 7);
    compare(f, c.text, c.x, c.y, c.maxwidth, c.fg, c.bg, 0x5A, c.what);
  }
  const TestFont no_question(10, 8, without_question_mark(), 7);
  compare(no_question, "a\x01z?a", 0, 20, 96, kBlack, kWhite, 0x5A,
          "codes without a glyph are skipped when there is no \"?\"");
}

// Every glyph at every bit offset of a page and many columns, in every pair of colours, over
// memory that is neither all white nor all black.
TEST_F(TextReference, EveryGlyphAtEveryRowAndColumn) {
  const uint32_t colours[] = {kBlack, kWhite, kTransparent};
  struct Metrics {
    int8_t height, ascent;
  };
  for (const Metrics m : {Metrics{10, 8}, Metrics{16, 13}, Metrics{8, 8}, Metrics{24, 20}}) {
    const TestFont f(m.height, m.ascent, kGlyphs, 1234);
    for (const GlyphSpec& g : kGlyphs) {
      const std::string text = std::string(1, static_cast<char>(g.code)) + "a";
      for (int y = 0; y < 90; y += 3) {
        for (int x : {0, 1, 5, 8, 13, 60, 89, 95}) {
          const uint32_t fg = colours[(x + y) % 3], bg = colours[(x + 2 * y + g.code) % 3];
          compare(f, text, x, y, 96, fg, bg, static_cast<uint8_t>(y * 29),
                  "glyph '" + std::string(1, static_cast<char>(g.code)) + "' at " +
                      std::to_string(x) + "," + std::to_string(y) + " line " +
                      std::to_string(m.height));
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmora::fbtest
