// The flash image's layout contract, read from the built velmora.elf and velmora.bin.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "emulator/core/elf_image.h"
#include "velmora_revision.h"
#include "velmora_test_paths.h"

namespace {

using velmora::emu::ElfImage;

// Reads the built firmware through one ELF image, parsed on first use and shared by the tests.
// They fetch flash bytes by address and addresses by symbol, then compare both with a fixed map:
// header, exception vectors, start code, code and constants, and last the stored copy of what runs
// in RAM. Flash addresses and RAM addresses are kept apart throughout, since data and SRAM code
// have one of each.
const ElfImage& image() {
  static const ElfImage img = ElfImage::load(VELMORA_FIRMWARE_ELF);
  return img;
}

// Little-endian, whatever the host's byte order: the bytes 14 F0 9F E5 give 0xE59FF014. Indexing
// is unchecked, so off + 3 must lie inside b.
uint32_t word(const std::vector<uint8_t>& b, size_t off) {
  return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
         uint32_t(b[off + 3]) << 24;
}

// Stops at the first NUL or after max bytes. A result of exactly max characters therefore means
// that the field has no terminator.
std::string cstring_at(const std::vector<uint8_t>& b, size_t off, size_t max) {
  std::string s;
  for (size_t i = off; i < off + max && b[i]; i++) s += char(b[i]);
  return s;
}

TEST(ImageLayout, HeaderHoldsTheNameAndTheRevisionZeroPadded) {
  // 0xA0 bytes are the 32 of the name and the 128 of the revision.
  auto h = image().flash_bytes(0x2000, 0xA0);
  EXPECT_EQ(cstring_at(h, 0, 32), "VELMORA");
  for (size_t i = 7; i < 0x20; i++) EXPECT_EQ(h[i], 0) << "name padding at " << i;

  std::string rev = cstring_at(h, 0x20, 128);
  EXPECT_EQ(rev, VELMORA_REVISION);
  // A revision filling all 128 bytes would leave no NUL, and the padding loop below would have
  // nothing to check.
  ASSERT_LT(rev.size(), 128u);
  for (size_t i = 0x20 + rev.size(); i < 0xA0; i++) EXPECT_EQ(h[i], 0) << "padding at " << i;
}

TEST(ImageLayout, TheBannerShowsTheSameRevisionAsTheHeader) {
  auto h = image().flash_bytes(0x2000, 0xA0);
  // Built from the header's copy of the revision, so two places in the image are compared with
  // each other.
  std::string banner = "\n\nVelmora Hello World (revision " + cstring_at(h, 0x20, 128) + ")\n";
  const auto* ro = image().section(".rodata");
  ASSERT_NE(ro, nullptr);
  auto bytes = image().flash_bytes(ro->addr, ro->size);
  std::string text(bytes.begin(), bytes.end());
  // The added NUL makes the match reach the end of the stored string: a banner with more text
  // after its newline fails.
  EXPECT_NE(text.find(banner + std::string(1, '\0')), std::string::npos);
}

TEST(ImageLayout, VectorBlockHoldsTheRedirectWordsThenZeros) {
  // Seven vectors and seven slots take 0x38 bytes, the zeros another 0x20; the block ends at
  // 0x20F8, where _start lies.
  auto v = image().flash_bytes(0x20A0, 0x58);
  // The word is ldr pc, [pc, #0x14]. ARM reads pc as the instruction's address plus 8, so the
  // vector at offset 4 * i loads the word at 4 * i + 0x1C, its own slot below.
  for (int i = 0; i < 7; i++) EXPECT_EQ(word(v, 4 * i), 0xE59FF014u) << "vector " << i;
  // Each slot holds a RAM address, so the exception lands there: vector 6 goes to 0x00800034.
  for (int i = 0; i < 7; i++) EXPECT_EQ(word(v, 0x1C + 4 * i), 0x0080001Cu + 4 * i) << "slot " << i;
  for (size_t i = 0x38; i < 0x58; i++) EXPECT_EQ(v[i], 0) << "fill at 0x" << std::hex << 0x20A0 + i;
  EXPECT_EQ(image().require_symbol("_exceptions"), 0x20A0u);
}

TEST(ImageLayout, EntryPointIsStartAndCodeBeginsAt0x21E0AfterZeroFill) {
  EXPECT_EQ(image().entry(), 0x20F8u);
  EXPECT_EQ(image().require_symbol("_start"), 0x20F8u);

  // Stays 0 if _start is not among the symbols, which the first assertion below catches.
  uint32_t start_end = 0;
  for (const auto& s : image().symbols())
    if (s.name == "_start") start_end = s.value + s.size;
  ASSERT_GT(start_end, 0x20F8u);
  // Past 0x21E0 the unsigned length below would wrap to a huge number. Equality is fine: the fill
  // is then empty.
  ASSERT_LE(start_end, 0x21E0u);
  auto fill = image().flash_bytes(start_end, 0x21E0 - start_end);
  for (size_t i = 0; i < fill.size(); i++)
    EXPECT_EQ(fill[i], 0) << "fill at 0x" << std::hex << start_end + i;

  const auto* text = image().section(".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->addr, 0x21E0u);
}

TEST(ImageLayout, ConstructorTableIsTwoZeroWords) {
  uint32_t start = image().require_symbol("_ctor_start");
  uint32_t end = image().require_symbol("_ctor_end");
  ASSERT_EQ(end - start, 8u);
  auto t = image().flash_bytes(start, 8);
  EXPECT_EQ(word(t, 0), 0u);
  EXPECT_EQ(word(t, 4), 0u);
}

TEST(ImageLayout, RamMapAndLinkerSymbols) {
  const char* names[] = {"_compal_loader_start",
                         "_compal_loader_end",
                         "_compal_header_start",
                         "_compal_header_end",
                         "_exceptions",
                         "_start",
                         "_ctor_start",
                         "_ctor_end",
                         "__data_start",
                         "__data_end",
                         "__ramtext_start",
                         "__ramtext_end",
                         "_data_start",
                         "_ramtext_start",
                         "__bss_start",
                         "__bss_end",
                         "_end"};
  // Goes on after a missing name, so one run lists them all.
  for (const char* n : names) EXPECT_TRUE(image().symbol(n).has_value()) << n;
  EXPECT_EQ(image().require_symbol("_compal_loader_start"), 0x0u);
  EXPECT_EQ(image().require_symbol("_compal_loader_end"), 0x2000u);
  EXPECT_EQ(image().require_symbol("_compal_header_start"), 0x2000u);
  EXPECT_EQ(image().require_symbol("_compal_header_end"), 0x20A0u);
  EXPECT_EQ(image().require_symbol("_data_start"), 0x800100u);

  uint32_t data_len = image().require_symbol("__data_end") - image().require_symbol("__data_start");
  // SRAM code follows the data without a gap: 0x40 bytes of data put it at 0x800140.
  EXPECT_EQ(image().require_symbol("_ramtext_start"), 0x800100u + data_len);
  EXPECT_LE(image().require_symbol("_ramtext_start"), image().require_symbol("__bss_start"));
  EXPECT_EQ(image().require_symbol("_end"), image().require_symbol("__bss_end"));
  EXPECT_EQ(image().require_symbol("__bss_start") % 4, 0u);
  EXPECT_EQ(image().require_symbol("__bss_end") % 4, 0u);
  // The flash copy of the data follows the read-only data, still inside flash.
  EXPECT_LT(image().require_symbol("__ramtext_end"), 0x1F0000u);
}

// What a loader writes: flash from 0x2000 to the end of the constants, then the RAM part (data,
// SRAM code, zero-initialised data) stored right after it. Nothing else loads, the ELF headers
// least of all: at address 0 they would land on the boot loader's flash.
TEST(ImageLayout, TwoSegmentsLoadTheFlashFrom0x2000AndTheRamPartAfterIt) {
  const auto& segments = image().segments();
  ASSERT_EQ(segments.size(), 2u);
  const auto& flash = segments[0];
  const auto& ram = segments[1];
  // The flash address of the data; _data_start, with one underscore, is its address in RAM.
  uint32_t data_copy = image().require_symbol("__data_start");

  EXPECT_EQ(flash.paddr, 0x2000u);
  EXPECT_EQ(flash.vaddr, 0x2000u);
  EXPECT_EQ(flash.paddr + flash.bytes.size(), data_copy);
  EXPECT_EQ(flash.memsz, flash.bytes.size());

  EXPECT_EQ(ram.paddr, data_copy);
  EXPECT_EQ(ram.vaddr, 0x800100u);
  EXPECT_EQ(ram.paddr + ram.bytes.size(), image().require_symbol("__ramtext_end"));
  // memsz also counts the zero-initialised data, which takes RAM but has no bytes in the file.
  EXPECT_EQ(ram.vaddr + ram.memsz, image().require_symbol("__bss_end"));
}

TEST(ImageLayout, TheBinaryIsTheFlashImageFrom0x2000) {
  std::ifstream in(VELMORA_FIRMWARE_BIN, std::ios::binary);
  ASSERT_TRUE(in) << VELMORA_FIRMWARE_BIN;
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<uint8_t> bin((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint32_t end = image().require_symbol("__ramtext_end");
  // File offset 0 is address 0x2000: the boot loader's area is not in the file.
  ASSERT_EQ(bin.size(), end - 0x2000u);
  EXPECT_EQ(bin, image().flash_bytes(0x2000, end - 0x2000));
}

}  // namespace
