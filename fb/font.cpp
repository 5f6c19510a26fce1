// fb/font.cpp: the font table and the glyph lookup.
#include "fb/font.h"

#include "hw/ramcode.h"

namespace velmora {

// Turns a font id into a font and a character code into its glyph record, going through the font's
// offset table instead of searching.
const fb_font* const fb_fonts[4] = {&font_helvR08, &font_helvB14, &font_c64, &font_symbols};

VELMORA_RAMCODE VELMORA_ARM_CODE const fb_char* fb_font_get_char(const fb_font* fnt,
                                                                 unsigned char c) {
  if (c < fnt->firstchar || c > fnt->lastchar) return nullptr;
  // The table starts at firstchar: with firstchar 32, code 65 uses entry 33.
  const uint16_t offs = fnt->charoffs[c - fnt->firstchar];
  if (offs == FB_FONT_NO_CHAR) return nullptr;
  return reinterpret_cast<const fb_char*>(fnt->chardata + offs);
}

}  // namespace velmora
