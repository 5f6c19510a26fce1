// The committed font tables are exactly what the generator makes from the installed font
// packages; and the generator reads BDF and PSF the way the firmware's glyph format needs.
#include "tools/fontgen/font_tables.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace velmora::fontgen {
namespace {

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// The first line that differs, with a little context, for the failure message.
std::string first_difference(const std::string& want, const std::string& got) {
  const auto a = lines(want), b = lines(got);
  for (size_t i = 0; i < std::max(a.size(), b.size()); i++) {
    const std::string l = i < a.size() ? a[i] : "<end of file>";
    const std::string r = i < b.size() ? b[i] : "<end of file>";
    if (l != r) {
      return "line " + std::to_string(i + 1) + ":\n  committed:   " + l + "\n  regenerated: " + r;
    }
  }
  return "same lines, different bytes (line endings?)";
}

class Regenerate : public ::testing::TestWithParam<std::string> {};

TEST_P(Regenerate, CommittedTableMatchesThePackage) {
  const FontSpec* spec = find_font_spec(GetParam());
  ASSERT_NE(spec, nullptr);
  // VELMORA_FONT_ROOT points at an unpacked package tree (dpkg-deb -x PACKAGE.deb DIR) for
  // checking against a package that is not installed.
  const char* root = std::getenv("VELMORA_FONT_ROOT");
  const std::string source = (root ? std::string(root) : std::string()) + spec->source;
  if (!exists(source)) {
    GTEST_SKIP() << source << " is not installed (Debian package " << spec->package << ")";
  }
  const std::string committed =
      read_file(std::string(VELMORA_SOURCE_DIR) + "/fb/" + spec->name + ".cpp");
  const std::string regenerated = font_source(*spec, load_font(*spec, source));
  EXPECT_TRUE(committed == regenerated)
      << "fb/" << spec->name << ".cpp differs from the output of `velmora-fontgen " << spec->name
      << "`, " << first_difference(committed, regenerated);
}

INSTANTIATE_TEST_SUITE_P(Fonts, Regenerate, ::testing::Values("helvR08", "helvB14", "c64"));

TEST(ParseBdf, TakesMetricsBoxesAndRowsOfEncodedGlyphs) {
  const BitmapFont f = parse_bdf(
      "STARTFONT 2.1\nFONT_DESCENT 2\nFONT_ASCENT 8\nCHARS 3\n"
      "STARTCHAR defaultchar\nENCODING -1\nDWIDTH 5 0\nBBX 1 1 0 0\nBITMAP\n80\nENDCHAR\n"
      "STARTCHAR A\nENCODING 65\nDWIDTH 6 0\nBBX 5 6 1 0\nBITMAP\n20\n20\n50\n70\n88\n88\n"
      "ENDCHAR\n"
      "STARTCHAR W\nENCODING 87\nDWIDTH 10 0\nBBX 10 2 0 -1\nBITMAP\nC0C0\n3F00\nENDCHAR\n"
      "ENDFONT\n");
  EXPECT_EQ(f.ascent, 8);
  EXPECT_EQ(f.descent, 2);
  ASSERT_EQ(f.glyphs.size(), 2u);  // the unencoded glyph is dropped
  const Glyph& a = f.glyphs.at(65);
  EXPECT_EQ(a.width, 6);
  EXPECT_EQ(a.bbox_w, 5);
  EXPECT_EQ(a.bbox_x, 1);
  EXPECT_EQ(a.rows, (std::vector<uint8_t>{0x20, 0x20, 0x50, 0x70, 0x88, 0x88}));
  const Glyph& w = f.glyphs.at(87);
  EXPECT_EQ(w.bbox_y, -1);
  EXPECT_EQ(w.rows, (std::vector<uint8_t>{0xC0, 0xC0, 0x3F, 0x00}));
  EXPECT_THROW(parse_bdf("STARTCHAR x\nENCODING 1\nBBX 8 2 0 0\nBITMAP\nFF\n"), std::runtime_error);
}

TEST(ParsePsf, MapsGlyphsByTheirFirstCodePointsAndSkipsSequences) {
  // 256 glyphs of 2 rows; glyph n has rows n, 0xFF.
  std::vector<uint8_t> psf = {0x36, 0x04, 0x02, 2};
  for (int n = 0; n < 256; n++) psf.insert(psf.end(), {static_cast<uint8_t>(n), 0xFF});
  auto u16 = [&](int v) {
    psf.insert(psf.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
  };
  u16(0x41), u16(0x391), u16(0xFFFF);               // glyph 0: A and Greek Alpha
  u16(0xFFFE), u16(0x42), u16(0x300), u16(0xFFFF);  // glyph 1: only a sequence
  u16(0x41), u16(0x2192), u16(0xFFFF);              // glyph 2: A again (ignored), arrow
  const BitmapFont f = parse_psf(psf);
  EXPECT_EQ(f.ascent, 2);
  EXPECT_EQ(f.glyphs.at(0x41).rows, (std::vector<uint8_t>{0, 0xFF}));
  EXPECT_EQ(f.glyphs.at(0x391).rows, (std::vector<uint8_t>{0, 0xFF}));
  EXPECT_EQ(f.glyphs.at(0x2192).rows, (std::vector<uint8_t>{2, 0xFF}));
  EXPECT_EQ(f.glyphs.count(0x42), 0u);
  EXPECT_EQ(f.glyphs.at(0x2192).bbox_w, 8);
  EXPECT_THROW(parse_psf({0x72, 0xB5, 0x4A, 0x86}), std::runtime_error);
}

}  // namespace
}  // namespace velmora::fontgen
