// The ELF reader: the firmware image read whole, and files it must refuse with a message
// that names the file and what is wrong with it.
#include "emulator/core/elf_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "support.h"

namespace velmora::emu::test {
namespace {

// The loader is tried on the real firmware image and on damaged copies of it. The fixture reads
// the image into memory and makes a temporary directory; a test changes a copy of the bytes,
// writes it there and gets the loader's exception back as text to compare. The little-endian
// helpers find and patch header fields at their fixed offsets in a 32-bit ELF file. Files written
// through the fixture are remembered, so that they and the directory can be removed afterwards.
std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Built byte by byte, so the host's own byte order does not matter. The caller must see to it that
// off + 3 is inside the vector.
uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
  return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
         uint32_t(b[off + 3]) << 24;
}

// Overwrites in place and never grows the vector: 0x2000 becomes the bytes 00 20 00 00.
void put_le32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; i++) b[off + i] = uint8_t(v >> (8 * i));
}

class ElfFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the Xs, so this has to be an array and not a pointer to
    // a literal.
    char tmpl[] = "/tmp/velmora-elf-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    image_ = file_bytes(firmware_image());
    ASSERT_GT(image_.size(), 4096u);
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the files go first.
    for (const auto& p : written_) unlink(p.c_str());
    rmdir(dir_.c_str());
  }
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir_ + "/" + name;
    // The stream is a temporary: it is flushed and closed at the end of the statement, before a
    // loader opens the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    written_.push_back(path);
    return path;
  }
  std::string load_error(const std::string& path) {
    try {
      ElfImage::load(path);
    } catch (const ElfError& e) {
      return e.what();
    }
    // No expected message matches this text, so a file that is wrongly accepted fails the
    // comparison.
    return "(loaded)";
  }

  std::string dir_;
  std::vector<uint8_t> image_;
  std::vector<std::string> written_;
};

TEST_F(ElfFiles, TheFirmwareImageIsReadWhole) {
  ElfImage img = ElfImage::load(firmware_image());
  EXPECT_EQ(img.entry(), 0x20F8u);
  ASSERT_FALSE(img.segments().empty());
  EXPECT_EQ(img.segments().front().paddr, 0x2000u);

  auto header = img.flash_bytes(0x2000, 8);
  EXPECT_EQ(std::string(header.begin(), header.begin() + 7), "VELMORA");
  EXPECT_EQ(img.flash_bytes(0x1FF0, 4), std::vector<uint8_t>(4, 0)) << "below the image";

  const ElfSection* text = img.section(".text");
  ASSERT_NE(text, nullptr);
  EXPECT_GE(text->addr, 0x2000u);
  EXPECT_EQ(img.section(".no-such-section"), nullptr);

  auto by_demangled = img.symbol("velmora::jiffies");
  ASSERT_TRUE(by_demangled);
  EXPECT_EQ(img.symbol("_ZN7velmora7jiffiesE"), by_demangled);
  EXPECT_GE(*by_demangled, 0x800000u);
  // The two lookups differ on an unknown name: symbol returns an empty optional, require_symbol
  // throws.
  EXPECT_EQ(img.symbol("velmora::no_such_symbol"), std::nullopt);
  EXPECT_THROW(img.require_symbol("velmora::no_such_symbol"), ElfError);
}

TEST_F(ElfFiles, BrokenFilesAreRefusedWithTheirFaultNamed) {
  auto with = [&](auto change) {
    std::vector<uint8_t> b = image_;
    change(b);
    return b;
  };
  uint32_t shoff = le32(image_, 32);
  // The file offset of the first loadable segment.
  size_t load_offset = 0;
  // Walks the program headers, 32 bytes each, to the first of type 1 (loadable); its file offset
  // is the second word. The loop has no other end, so it relies on the image having such a
  // segment.
  for (size_t ph = le32(image_, 28);; ph += 32) {
    if (le32(image_, ph) == 1) {
      load_offset = ph + 4;
      break;
    }
  }
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string says;
  };
  // The 40-byte file has the ELF magic but not the whole 52-byte header, hence "truncated". A
  // segment moved to the file's size starts exactly where the data ends.
  const Case cases[] = {
      {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, "not an ELF file"},
      {"empty", {}, "not an ELF file"},
      {"header-only", std::vector<uint8_t>(image_.begin(), image_.begin() + 40), "truncated"},
      {"cut-before-the-sections",
       std::vector<uint8_t>(image_.begin(), image_.begin() + image_.size() / 2), "truncated"},
      {"64-bit", with([](auto& b) { b[4] = 2; }), "not a 32-bit little-endian ELF file"},
      {"segment-past-the-end",
       with([&](auto& b) { put_le32(b, load_offset, uint32_t(image_.size())); }), "truncated"},
      {"sections-past-the-end", with([&](auto& b) { put_le32(b, 32, shoff + 0x100000); }),
       "truncated"},
  };
  for (const auto& c : cases) {
    std::string path = write(c.name, c.bytes);
    std::string error = load_error(path);
    // A match at position 0 means that the message begins with the path.
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << c.name << ": " << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
  }
}

TEST_F(ElfFiles, AHostExecutableIsNamedByItsMachine) {
  // Machine 62 is x86-64, so this expects such a host. A 64-bit file is named by its machine here,
  // so the machine is checked before the word size.
  std::string error = load_error("/bin/sh");
  EXPECT_EQ(error, "/bin/sh: not an ARM executable (machine 62)");
}

TEST_F(ElfFiles, AMissingFileSaysWhy) {
  std::string error = load_error(dir_ + "/missing.elf");
  EXPECT_EQ(error, dir_ + "/missing.elf: cannot open: No such file or directory");
}

}  // namespace
}  // namespace velmora::emu::test
