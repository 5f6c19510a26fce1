// emulator/observe/functions.h: the image's functions, from the FUNC symbols of its ELF
// symbol table: where each one lies and the name a person reads in a profile.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/core/elf_image.h"

namespace velmora::emu {

struct Function {
  uint32_t start, end;  // [start, end), the Thumb bit of the symbol cleared
  std::string symbol;   // as stored (mangled)
  // Demangled, without namespaces velmora:: and (anonymous namespace):: and without its
  // parameters unless another function has the same name: "velmora_timers_update". An
  // interworking veneer the linker made (__name_from_thumb, __name_from_arm) has the name of its
  // target.
  std::string name;
};

class FunctionTable {
 public:
  explicit FunctionTable(const ElfImage& elf);
  bool empty() const { return functions_.empty(); }
  const std::vector<Function>& all() const { return functions_; }
  // The index of the function that holds addr, or -1.
  int find(uint32_t addr) const;

 private:
  std::vector<Function> functions_;  // by start, none overlapping
};

}  // namespace velmora::emu
