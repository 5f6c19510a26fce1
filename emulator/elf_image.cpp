// emulator/elf_image.cpp
#include "emulator/elf_image.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace velmora::emu {
namespace {

// Reads an ARM ELF file whole into memory and turns it into segments, sections and symbols. load()
// checks the header first, then walks the program headers, the section headers and the symbol
// tables, in that order because a symbol table names its string table by section index. A
// malformed file ends in an ElfError that carries the path. Later lookups scan the stored vectors
// in file order, and flash_bytes() rebuilds a memory window from the segments.
constexpr uint16_t kMachineArm = 40;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShtNobits = 8;

// Does no bounds check: the range has to pass need() first. The bytes 28 00 give 40.
uint16_t le16(const std::vector<uint8_t>& b, size_t off) {
  return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}
uint32_t le32(const std::vector<uint8_t>& b, size_t off) {
  return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
         uint32_t(b[off + 3]) << 24;
}

// A name that is not a mangled C++ one, such as main, comes back unchanged.
std::string demangle(const std::string& name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !d) return name;
  std::string out(d);
  // __cxa_demangle allocates its result with malloc, so it is released with free, not delete.
  std::free(d);
  return out;
}

}  // namespace

ElfImage ElfImage::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ElfError(path + ": cannot open: " + std::strerror(errno));
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto fail = [&](const std::string& why) { return ElfError(path + ": " + why); };
  // The sum is taken in 64 bits, so two large 32-bit header values cannot wrap round and pass.
  auto need = [&](uint64_t off, uint64_t len) {
    if (off + len > b.size()) throw fail("truncated ELF file");
  };

  // The ELF32 header is 52 bytes long, which covers the fixed offsets read below, the last being
  // 50 and 51.
  need(0, 52);
  if (std::memcmp(b.data(),
                  "\x7f"
                  "ELF",
                  4) != 0)
    throw fail("not an ELF file");
  // The machine field sits at the same place in 32- and 64-bit files: name it first, it is
  // what tells a wrong file apart.
  uint16_t machine = b[5] == 2 ? uint16_t(b[18] << 8 | b[19]) : le16(b, 18);
  if (machine != kMachineArm)
    throw fail("not an ARM executable (machine " + std::to_string(machine) + ")");
  // Byte 4 is the class and byte 5 the byte order; the little-endian reads that follow depend on
  // both.
  if (b[4] != 1 || b[5] != 1) throw fail("not a 32-bit little-endian ELF file");

  ElfImage img;
  img.path_ = path;
  img.entry_ = le32(b, 24);
  uint32_t phoff = le32(b, 28), shoff = le32(b, 32);
  uint16_t phentsize = le16(b, 42), phnum = le16(b, 44);
  uint16_t shentsize = le16(b, 46), shnum = le16(b, 48), shstrndx = le16(b, 50);

  for (unsigned i = 0; i < phnum; i++) {
    size_t ph = phoff + size_t(i) * phentsize;
    need(ph, 32);
    if (le32(b, ph) != kPtLoad) continue;
    uint32_t offset = le32(b, ph + 4), filesz = le32(b, ph + 16);
    need(offset, filesz);
    // The order is physical address, virtual address, size in memory, bytes from the file. The
    // size in memory may exceed the bytes held, as with zero-initialised data.
    ElfSegment seg{le32(b, ph + 12), le32(b, ph + 8), le32(b, ph + 20),
                   std::vector<uint8_t>(b.begin() + offset, b.begin() + offset + filesz)};
    img.segments_.push_back(std::move(seg));
  }

  // A file without section headers is still accepted: it has segments and an entry point, but
  // symbol lookups find nothing.
  if (shoff == 0 || shnum == 0) return img;
  need(shoff, uint64_t(shnum) * shentsize);
  auto sh = [&](unsigned i) { return shoff + size_t(i) * shentsize; };
  // An index outside the table gives an empty string, and strnlen stops an unterminated last
  // string at the table's end.
  auto cstr = [&](uint32_t table_off, uint32_t table_size, uint32_t idx) {
    if (idx >= table_size) return std::string();
    const char* s = reinterpret_cast<const char*>(b.data() + table_off + idx);
    return std::string(s, strnlen(s, table_size - idx));
  };
  uint32_t shstr_off = shstrndx < shnum ? le32(b, sh(shstrndx) + 16) : 0;
  uint32_t shstr_size = shstrndx < shnum ? le32(b, sh(shstrndx) + 20) : 0;
  need(shstr_off, shstr_size);

  for (unsigned i = 0; i < shnum; i++) {
    ElfSection s{cstr(shstr_off, shstr_size, le32(b, sh(i))), le32(b, sh(i) + 12),
                 le32(b, sh(i) + 20), le32(b, sh(i) + 4), le32(b, sh(i) + 16)};
    // A NOBITS section takes no room in the file, so checking its size would reject a valid file
    // with a large .bss.
    if (s.type != kShtNobits) need(s.offset, s.size);
    img.sections_.push_back(s);
  }

  for (unsigned i = 0; i < shnum; i++) {
    const ElfSection& symtab = img.sections_[i];
    if (symtab.type != kShtSymtab) continue;
    uint32_t link = le32(b, sh(i) + 24);
    if (link >= shnum) throw fail("symbol table without a string table");
    const ElfSection& strtab = img.sections_[link];
    // Entries are 16 bytes and entry 0 is the reserved null symbol, so a table of 48 bytes yields
    // those at 16 and 32.
    for (uint32_t off = 16; off + 16 <= symtab.size; off += 16) {
      size_t e = symtab.offset + off;
      std::string name = cstr(strtab.offset, strtab.size, le32(b, e));
      if (name.empty()) continue;
      img.symbols_.push_back({name, demangle(name), le32(b, e + 4), le32(b, e + 8)});
    }
  }
  return img;
}

std::optional<uint32_t> ElfImage::symbol(const std::string& name) const {
  // Either form of the name matches. With duplicates the first in file order wins.
  for (const auto& s : symbols_)
    if (s.name == name || s.demangled == name) return s.value;
  return std::nullopt;
}

uint32_t ElfImage::require_symbol(const std::string& name) const {
  auto v = symbol(name);
  if (!v) throw ElfError(path_ + ": no symbol " + name);
  return *v;
}

// The pointer leads into sections_, so it must not outlive the image.
const ElfSection* ElfImage::section(const std::string& name) const {
  for (const auto& s : sections_)
    if (s.name == name) return &s;
  return nullptr;
}

// Places bytes by physical address. Bytes that no segment covers stay zero, and where segments
// overlap the later one wins.
std::vector<uint8_t> ElfImage::flash_bytes(uint32_t addr, uint32_t size) const {
  std::vector<uint8_t> out(size, 0);
  for (const auto& seg : segments_) {
    for (uint32_t i = 0; i < seg.bytes.size(); i++) {
      // 64 bits keep a range that ends at the top of the address space from wrapping. With addr
      // 0x1000 and a segment at 0x0FFC, its byte 4 lands in out[0].
      uint64_t a = uint64_t(seg.paddr) + i;
      if (a >= addr && a < uint64_t(addr) + size) out[a - addr] = seg.bytes[i];
    }
  }
  return out;
}

}  // namespace velmora::emu
