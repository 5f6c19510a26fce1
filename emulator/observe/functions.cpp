// emulator/observe/functions.cpp
#include "emulator/observe/functions.h"

#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace velmora::emu {
namespace {

// A symbol that does not demangle, such as a plain C or assembly name, comes back unchanged. The
// buffer is allocated with malloc, hence the free.
std::string demangled(const std::string& symbol) {
  int status = 0;
  char* d = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !d) return symbol;
  std::string out(d);
  std::free(d);
  return out;
}

void erase_all(std::string& s, const std::string& what) {
  for (size_t at; (at = s.find(what)) != std::string::npos;) s.erase(at, what.size());
}

// "velmora::(anonymous namespace)::draw_chars(velmora::(anonymous namespace)::TextLine const&,
// char const*, int)" -> "draw_chars" (short) and "draw_chars(TextLine const&, char const*, int)".
struct Names {
  std::string brief, full;
  bool veneer;
};
Names names_of(const std::string& symbol) {
  std::string s = symbol;
  // An interworking veneer the linker made: __<target>_from_thumb, __<target>_from_arm.
  bool veneer = false;
  // The wrapping comes off before demangling, since a mangled name inside it would not be
  // recognised. "__foo_from_thumb" has 16 characters, so 16 - 2 - 11 = 3 are kept: "foo". At most
  // one suffix is removed.
  for (const std::string suffix : {"_from_thumb", "_from_arm", "_veneer"}) {
    if (veneer || s.size() <= 2 + suffix.size() || s.compare(0, 2, "__") != 0 ||
        s.compare(s.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    veneer = true;
    s = s.substr(2, s.size() - 2 - suffix.size());
  }
  s = demangled(s);
  erase_all(s, "(anonymous namespace)::");
  erase_all(s, "velmora::");
  std::string clone;
  if (size_t at = s.find(" [clone "); at != std::string::npos && s.back() == ']') {
    // " [clone " is 8 characters long and the closing bracket one more: "f(int) [clone .part.0]"
    // gives ".part.0". With it cut off, the text can end in ")" for the parameter search below.
    clone = s.substr(at + 8, s.size() - at - 9);
    s.erase(at);
  }
  Names n{s, s + clone, veneer};
  if (!s.empty() && s.back() == ')') {
    int depth = 0;
    // Matching from the right finds the bracket that opens the parameter list even when parameters
    // have their own: "f(void (*)(int))" becomes "f". A name that ends otherwise, as a const
    // method's does, keeps its parameters in the brief form too.
    for (size_t i = s.size(); i-- > 0;) {
      if (s[i] == ')') depth++;
      if (s[i] == '(' && --depth == 0) {
        n.brief = s.substr(0, i) + clone;
        break;
      }
    }
  }
  return n;
}

}  // namespace

FunctionTable::FunctionTable(const ElfImage& elf) {
  std::vector<ElfSymbol> syms;
  for (const auto& s : elf.symbols())
    if (s.type == STT_FUNC) syms.push_back(s);
  // At one address the largest symbol comes first and is the one kept below; the name settles
  // ties, so the result does not depend on the symbol table's order.
  std::sort(syms.begin(), syms.end(), [](const ElfSymbol& a, const ElfSymbol& b) {
    uint32_t x = a.value & ~1u, y = b.value & ~1u;
    return x != y ? x < y : a.size != b.size ? a.size > b.size : a.name < b.name;
  });
  std::vector<Names> names;
  for (size_t i = 0; i < syms.size(); i++) {
    uint32_t start = syms[i].value & ~1u;
    if (!functions_.empty() && start < functions_.back().end) continue;  // an alias, or inside
    uint32_t end = start + std::max<uint32_t>(syms[i].size, 2);
    // A symbol without a size reaches to the next symbol: size 0 at 0x100 with the next at 0x120
    // gives [0x100, 0x120). The last one keeps the 2-byte minimum.
    if (syms[i].size == 0 && i + 1 < syms.size()) end = std::max(end, syms[i + 1].value & ~1u);
    functions_.push_back({start, end, syms[i].name, ""});
    names.push_back(names_of(syms[i].name));
  }
  std::map<std::string, unsigned> uses;  // veneers take their target's name
  for (const auto& n : names)
    if (!n.veneer) uses[n.brief]++;
  // names and functions_ grew together, so they share an index. A veneer looks up its target's
  // count and so gets the full form exactly when the target does.
  for (size_t i = 0; i < functions_.size(); i++)
    functions_[i].name = uses[names[i].brief] > 1 ? names[i].full : names[i].brief;
}

int FunctionTable::find(uint32_t addr) const {
  // Because the ranges are sorted and do not overlap, only the last one starting at or before addr
  // can hold it; an address in a gap gives -1.
  auto it = std::upper_bound(functions_.begin(), functions_.end(), addr,
                             [](uint32_t a, const Function& f) { return a < f.start; });
  if (it == functions_.begin()) return -1;
  --it;
  return addr < it->end ? int(it - functions_.begin()) : -1;
}

}  // namespace velmora::emu
