// tools/fontgen/font_tables.h: bitmap fonts read from Debian's font packages, turned into the
// firmware's glyph records (advance, bitmap box, rows top first, MSB leftmost) and offset
// tables as C++ source.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace velmora::fontgen {

struct Glyph {
  int width = 0;  // advance
  int bbox_w = 0, bbox_h = 0, bbox_x = 0, bbox_y = 0;
  std::vector<uint8_t> rows;  // bbox_h rows of (bbox_w + 7) / 8 bytes
};

struct BitmapFont {
  int ascent = 0;
  int descent = 0;
  std::map<int, Glyph> glyphs;  // by code (BDF encoding, or Unicode code point for PSF)
};

// One of the firmware's generated fonts: where it comes from and what it holds.
struct FontSpec {
  enum Format { PCF_GZ, PSF_GZ };
  std::string name;   // font_<name>, written to fb/<name>.cpp
  std::string title;  // one line saying what the font is
  Format format;
  std::string source;   // the installed file it is made from
  std::string package;  // the Debian package that installs it
  std::string notice;   // the copyright and licence notice that travels with the glyphs
  int firstchar, lastchar;
  std::map<int, int> substitutes;  // table code -> source code, where they differ
};

const std::vector<FontSpec>& font_specs();
const FontSpec* find_font_spec(const std::string& name);

// Parsers; both throw std::runtime_error on malformed input.
BitmapFont parse_bdf(const std::string& text);
BitmapFont parse_psf(const std::vector<uint8_t>& bytes);

// Reads the font's source file (through gzip, and pcf2bdf for PCF); throws on failure.
BitmapFont load_font(const FontSpec& spec, const std::string& path);

// The complete C++ source of fb/<name>.cpp.
std::string font_source(const FontSpec& spec, const BitmapFont& font);

}  // namespace velmora::fontgen
