// emulator/observe/line_table.h: which source line each instruction of an image comes from,
// from the DWARF line tables of its ELF file (elfutils' libdw). Only code the image holds
// counts: sequences of functions the linker dropped (left at address 0) are left out. Source
// files are named by absolute paths: a relative name (the build maps its source tree to ".")
// is found from the image's directory up, else taken from the working directory.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "emulator/core/elf_image.h"

namespace velmora::emu {

struct LineTableError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class LineTable {
 public:
  // [begin, end) of code from one line of one file.
  struct Range {
    uint32_t begin, end;
    uint32_t file;  // into files()
    uint32_t line;
  };

  // Throws LineTableError when the file has no line table (built without debug information).
  explicit LineTable(const ElfImage& elf);

  const std::vector<std::string>& files() const { return files_; }  // absolute paths
  const std::vector<Range>& ranges() const { return ranges_; }      // by address
  // The first range that ends after addr.
  size_t first_after(uint32_t addr) const;
  // The range that holds addr, or nullptr.
  const Range* at(uint32_t addr) const;

  // Where the function whose code begins at `start` is declared (the line of its name, as the
  // debug information gives it), or nullptr: code of assembly files has no such entry. The
  // line of its first instruction can be another function's, inlined there.
  struct Declared {
    uint32_t file;  // into files()
    uint32_t line;
  };
  const Declared* declared_at(uint32_t start) const;
  // Each copy of a function inlined into another: where the copy is entered, and the inlined
  // function's declaration and linkage name.
  struct Inlined {
    uint32_t entry;
    Declared declared;
    std::string name;
  };
  const std::vector<Inlined>& inlined() const { return inlined_; }

 private:
  std::vector<std::string> files_;
  std::vector<Range> ranges_;
  std::vector<std::pair<uint32_t, Declared>> declared_;  // by start
  std::vector<Inlined> inlined_;
};

}  // namespace velmora::emu
