// Fuzz target: the reader of ELF images (through libelf), as velmora-emu loads one. Any bytes:
// refused with an ElfError, or read into segments, sections and symbols whose bytes all lie
// within the file. Checked: no segment holds more bytes than the file (segments may share
// bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "emulator/core/elf_image.h"

using namespace velmora::emu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    ElfImage img = ElfImage::parse(std::vector<uint8_t>(data, data + size), "fuzz.elf");
    for (const auto& seg : img.segments())
      if (seg.bytes.size() > size) abort();
    for (const auto& s : img.symbols()) (void)img.symbol(s.name);
    (void)img.flash_bytes(0x2000, 256);
  } catch (const ElfError&) {
  }
  return 0;
}
