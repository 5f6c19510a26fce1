// tools/fontgen/font_tables.cpp
#include "tools/fontgen/font_tables.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace velmora::fontgen {
namespace {

// From /usr/share/doc/xfonts-75dpi/copyright, section font-adobe-75dpi.
constexpr const char kAdobeNotice[] = R"(Copyright 1984-1989, 1994 Adobe Systems Incorporated.
Copyright 1988, 1994 Digital Equipment Corporation.

Adobe is a trademark of Adobe Systems Incorporated which may be
registered in certain jurisdictions.
Permission to use these trademarks is hereby granted only in
association with the images described in this file.

Permission to use, copy, modify, distribute and sell this software
and its documentation for any purpose and without fee is hereby
granted, provided that the above copyright notices appear in all
copies and that both those copyright notices and this permission
notice appear in supporting documentation, and that the names of
Adobe Systems and Digital Equipment Corporation not be used in
advertising or publicity pertaining to distribution of the software
without specific, written prior permission.  Adobe Systems and
Digital Equipment Corporation make no representations about the
suitability of this software for any purpose.  It is provided "as
is" without express or implied warranty.)";

// From /usr/share/doc/keyboard-configuration/copyright (source package console-setup), which
// covers the console fonts of console-setup-linux.
constexpr const char kConsoleNotice[] = R"(All console fonts are public domain by nature.
(console-setup, Debian package console-setup-linux))";

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::vector<int> ints(std::istringstream& in, int n, const std::string& what) {
  std::vector<int> v(n);
  for (auto& x : v) {
    if (!(in >> x)) throw std::runtime_error("BDF: bad " + what + " line");
  }
  return v;
}

std::string run(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run: " + cmd);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) throw std::runtime_error("failed: " + cmd);
  return out;
}

std::string quoted(const std::string& path) {
  if (path.find('\'') != std::string::npos) {
    throw std::runtime_error(path + ": a quote in the path is not supported");
  }
  return "'" + path + "'";
}

std::string hex2(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02X", v & 0xFF);
  return b;
}

std::string hex4(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%04X", v & 0xFFFF);
  return b;
}

// A signed 8-bit record field: negative values as their byte.
std::string field(int v) {
  if (v < -128 || v > 127) throw std::runtime_error("glyph metric out of the 8-bit range");
  return v < 0 ? hex2(v) : std::to_string(v);
}

std::string char_name(int code) {
  if (code == 0x20) return "space";
  if (code > 0x20 && code < 0x7F) return std::string("'") + static_cast<char>(code) + "'";
  return "";
}

std::string row_art(const Glyph& g, int row) {
  const int bpl = (g.bbox_w + 7) / 8;
  std::string s;
  for (int x = 0; x < g.bbox_w; x++) {
    s += (g.rows[row * bpl + x / 8] >> (7 - x % 8)) & 1 ? '#' : '.';
  }
  return s;
}

std::string commented(const std::string& text) {
  std::istringstream in(text);
  std::string out, line;
  while (std::getline(in, line)) out += line.empty() ? "//\n" : "// " + line + "\n";
  return out;
}

}  // namespace

const std::vector<FontSpec>& font_specs() {
  static const std::vector<FontSpec> specs = {
      {"helvR08",
       "8-point Helvetica regular, 75 dpi",
       FontSpec::PCF_GZ,
       "/usr/share/fonts/X11/75dpi/helvR08-ISO8859-1.pcf.gz",
       "xfonts-75dpi",
       kAdobeNotice,
       0x20,
       0x7F,
       {}},
      {"helvB14",
       "14-point Helvetica bold, 75 dpi",
       FontSpec::PCF_GZ,
       "/usr/share/fonts/X11/75dpi/helvB14-ISO8859-1.pcf.gz",
       "xfonts-75dpi",
       kAdobeNotice,
       0x20,
       0x7F,
       {}},
      // 0x7F carries the font's right arrow (U+2192).
      {"c64",
       "8 x 8 VGA console character set, two-pixel strokes",
       FontSpec::PSF_GZ,
       "/usr/share/consolefonts/Lat15-VGA8.psf.gz",
       "console-setup-linux",
       kConsoleNotice,
       0x20,
       0x7F,
       {{0x7F, 0x2192}}},
  };
  return specs;
}

const FontSpec* find_font_spec(const std::string& name) {
  for (const auto& s : font_specs()) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

BitmapFont parse_bdf(const std::string& text) {
  BitmapFont font;
  std::istringstream in(text);
  std::string line;
  bool in_char = false;
  int encoding = -1;
  Glyph g;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "FONT_ASCENT") {
      font.ascent = ints(words, 1, key)[0];
    } else if (key == "FONT_DESCENT") {
      font.descent = ints(words, 1, key)[0];
    } else if (key == "STARTCHAR") {
      in_char = true;
      encoding = -1;
      g = Glyph{};
    } else if (in_char && key == "ENCODING") {
      encoding = ints(words, 1, key)[0];
    } else if (in_char && key == "DWIDTH") {
      g.width = ints(words, 2, key)[0];
    } else if (in_char && key == "BBX") {
      const auto v = ints(words, 4, key);
      g.bbox_w = v[0], g.bbox_h = v[1], g.bbox_x = v[2], g.bbox_y = v[3];
      if (g.bbox_w < 0 || g.bbox_h < 0) throw std::runtime_error("BDF: negative bitmap box");
    } else if (in_char && key == "BITMAP") {
      const size_t bpl = (g.bbox_w + 7) / 8;
      for (int r = 0; r < g.bbox_h; r++) {
        if (!std::getline(in, line)) throw std::runtime_error("BDF: bitmap ends early");
        const std::string hex = trim(line);
        if (hex.size() < 2 * bpl) throw std::runtime_error("BDF: short bitmap row: " + hex);
        for (size_t i = 0; i < bpl; i++) {
          g.rows.push_back(static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16)));
        }
      }
    } else if (in_char && key == "ENDCHAR") {
      in_char = false;
      if (encoding >= 0) font.glyphs[encoding] = g;
    }
  }
  if (font.glyphs.empty()) throw std::runtime_error("BDF: no glyphs");
  return font;
}

BitmapFont parse_psf(const std::vector<uint8_t>& bytes) {
  constexpr uint8_t kMode512 = 0x01, kModeHasTab = 0x02, kModeSeq = 0x04;
  if (bytes.size() < 4 || bytes[0] != 0x36 || bytes[1] != 0x04) {
    throw std::runtime_error("PSF: not a version 1 PC screen font");
  }
  const int mode = bytes[2], height = bytes[3];
  const size_t count = (mode & kMode512) ? 512 : 256;
  const size_t table = 4 + count * height;
  if (bytes.size() < table) throw std::runtime_error("PSF: glyphs cut short");
  if (!(mode & (kModeHasTab | kModeSeq))) throw std::runtime_error("PSF: no Unicode table");

  BitmapFont font;
  font.ascent = height;
  font.descent = 0;
  size_t glyph = 0;
  bool in_sequence = false;
  for (size_t i = table; i + 1 < bytes.size() && glyph < count; i += 2) {
    const int u = bytes[i] | bytes[i + 1] << 8;
    if (u == 0xFFFF) {
      glyph++;
      in_sequence = false;
    } else if (u == 0xFFFE) {
      in_sequence = true;
    } else if (!in_sequence && !font.glyphs.count(u)) {
      Glyph g;
      g.width = 8, g.bbox_w = 8, g.bbox_h = height, g.bbox_x = 0, g.bbox_y = 0;
      g.rows.assign(bytes.begin() + 4 + glyph * height, bytes.begin() + 4 + (glyph + 1) * height);
      font.glyphs[u] = g;
    }
  }
  return font;
}

BitmapFont load_font(const FontSpec& spec, const std::string& path) {
  if (spec.format == FontSpec::PCF_GZ) {
    return parse_bdf(run("gzip -dc " + quoted(path) + " | pcf2bdf"));
  }
  const std::string raw = run("gzip -dc " + quoted(path));
  return parse_psf(std::vector<uint8_t>(raw.begin(), raw.end()));
}

std::string font_source(const FontSpec& spec, const BitmapFont& font) {
  std::string data, offsets;
  int size = 0, offsets_on_line = 0;
  const int codes = spec.lastchar - spec.firstchar + 1;
  for (int code = spec.firstchar; code <= spec.lastchar; code++) {
    const auto sub = spec.substitutes.find(code);
    const auto it = font.glyphs.find(sub == spec.substitutes.end() ? code : sub->second);
    offsets += offsets_on_line == 0 ? "    " : " ";
    if (it == font.glyphs.end()) {
      offsets += hex4(0xFFFF) + ",";
    } else {
      const Glyph& g = it->second;
      offsets += hex4(size) + ",";
      const std::string name = char_name(code);
      data += "    // " + hex2(code) + (name.empty() ? "" : " " + name) + ": advance " +
              std::to_string(g.width) + ", bitmap " + std::to_string(g.bbox_w) + "x" +
              std::to_string(g.bbox_h) + " at (" + std::to_string(g.bbox_x) + ", " +
              std::to_string(g.bbox_y) + ")\n";
      data += "    " + field(g.width) + ", " + field(g.bbox_w) + ", " + field(g.bbox_h) + ", " +
              field(g.bbox_x) + ", " + field(g.bbox_y) + ",\n";
      const int bpl = (g.bbox_w + 7) / 8;
      for (int r = 0; r < g.bbox_h; r++) {
        std::string line = "   ";
        for (int b = 0; b < bpl; b++) line += " " + hex2(g.rows[r * bpl + b]) + ",";
        data += line + "  // " + row_art(g, r) + "\n";
      }
      size += 5 + g.bbox_h * bpl;
    }
    if (++offsets_on_line == 8 || code == spec.lastchar) {
      offsets += "\n";
      offsets_on_line = 0;
    }
  }

  const std::string id = "font_" + spec.name;
  std::string out;
  out += "// fb/" + spec.name + ".cpp: " + id + ", " + spec.title + ", codes " +
         hex2(spec.firstchar) + " to " + hex2(spec.lastchar) + ".\n";
  out += "// Generated by tools/fontgen (velmora-fontgen " + spec.name +
         "), do not edit; from\n// " + spec.source + " of Debian's " + spec.package +
         " package.\n//\n";
  out += commented(spec.notice);
  out += "#include \"fb/font.h\"\n\nnamespace velmora {\n\n";
  out += "const uint8_t " + id + "_data[" + std::to_string(size) + "] = {\n" + data + "};\n\n";
  out +=
      "const uint16_t " + id + "_offsets[" + std::to_string(codes) + "] = {\n" + offsets + "};\n\n";
  out += "const fb_font " + id + " = {\n    " + std::to_string(font.ascent + font.descent) + ", " +
         std::to_string(font.ascent) + ", " + hex2(spec.firstchar) + ", " + hex2(spec.lastchar) +
         ", " + id + "_data, " + id + "_offsets, nullptr,\n};\n\n";
  out += "}  // namespace velmora\n";
  return out;
}

}  // namespace velmora::fontgen
