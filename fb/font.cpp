// fb/font.cpp
#include "fb/font.h"

namespace velmora {

const fb_font* const fb_fonts[4] = {};

const fb_char* fb_font_get_char(const fb_font*, unsigned char) { return nullptr; }

}  // namespace velmora
