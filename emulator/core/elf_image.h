// emulator/core/elf_image.h: reading a 32-bit little-endian ARM ELF executable: its loadable
// segments, its sections and its symbol table.
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::emu {

struct ElfError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ElfSegment {
  uint32_t paddr;  // load (flash) address
  uint32_t vaddr;  // run address
  uint32_t memsz;
  std::vector<uint8_t> bytes;  // file contents, filesz bytes
};

struct ElfSection {
  std::string name;
  uint32_t addr;
  uint32_t size;
  uint32_t type;
  uint32_t offset;
};

struct ElfSymbol {
  std::string name;       // as stored (mangled for C++)
  std::string demangled;  // "velmora::jiffies" for _ZN7velmora7jiffiesE
  uint32_t value;
  uint32_t size;
  uint8_t type;  // STT_FUNC, STT_OBJECT, STT_NOTYPE, ...
};

class ElfImage {
 public:
  // Throws ElfError with a message naming the file and the problem.
  static ElfImage load(const std::string& path);
  // The same from the file's bytes, named `path` in messages.
  static ElfImage parse(std::vector<uint8_t> bytes, const std::string& path);

  const std::string& path() const { return path_; }
  uint32_t entry() const { return entry_; }
  const std::vector<ElfSegment>& segments() const { return segments_; }
  const std::vector<ElfSection>& sections() const { return sections_; }
  const std::vector<ElfSymbol>& symbols() const { return symbols_; }

  // By mangled or demangled name.
  std::optional<uint32_t> symbol(const std::string& name) const;
  uint32_t require_symbol(const std::string& name) const;
  const ElfSection* section(const std::string& name) const;

  // The bytes the image places at [addr, addr + size) in flash (by load address); bytes no
  // segment covers read as zero.
  std::vector<uint8_t> flash_bytes(uint32_t addr, uint32_t size) const;

 private:
  std::string path_;
  uint32_t entry_ = 0;
  std::vector<ElfSegment> segments_;
  std::vector<ElfSection> sections_;
  std::vector<ElfSymbol> symbols_;
};

}  // namespace velmora::emu
