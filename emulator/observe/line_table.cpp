// emulator/observe/line_table.cpp
#include "emulator/observe/line_table.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

namespace velmora::emu {
namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

struct Dw {
  Dwarf* dw;
  ~Dw() {
    if (dw) dwarf_end(dw);
  }
};

std::string normal(std::string path) {
  // "/a/b/../c" -> "/a/c", "/a/./b" -> "/a/b": one name for one file.
  std::vector<std::string> parts;
  size_t from = 0;
  while (from <= path.size()) {
    size_t slash = path.find('/', from);
    if (slash == std::string::npos) slash = path.size();
    std::string p = path.substr(from, slash - from);
    if (p == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!p.empty() && p != ".") {
      parts.push_back(p);
    }
    from = slash + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// A relative name in the line table is relative to where the compiler ran, as a debug prefix
// map leaves it (the build maps the source tree to "."): the file is looked for from the
// image's own directory up, then from the working directory.
class SourceFinder {
 public:
  explicit SourceFinder(const std::string& elf_path) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::absolute(elf_path, ec).parent_path();
    for (int up = 0; up < 8 && !dir.empty(); up++, dir = dir.parent_path()) {
      bases_.push_back(dir.string());
      if (dir == dir.root_path()) break;
    }
    bases_.push_back(std::filesystem::current_path(ec).string());
  }
  std::string absolute(const std::string& name) {
    if (!name.empty() && name[0] == '/') return normal(name);
    auto known = found_.find(name);
    if (known != found_.end()) return known->second;
    std::string path = normal(bases_.back() + "/" + name);
    for (const auto& base : bases_) {
      std::error_code ec;
      if (std::filesystem::exists(base + "/" + name, ec)) {
        path = normal(base + "/" + name);
        break;
      }
    }
    return found_[name] = path;
  }

 private:
  std::vector<std::string> bases_;
  std::map<std::string, std::string> found_;
};

// A function's code in the image, out of line (a subprogram with its own start) or inlined
// into another (its entry there): where it starts, its linkage name (or its plain name), and
// where it is declared (followed to the abstract function an inlined copy comes from).
struct FunctionCode {
  Dwarf_Addr start;
  bool inlined;
  const char* name;
  const char* file;
  int line;
};

const char* linkage_name(Dwarf_Die* die) {
  Dwarf_Attribute a;
  for (unsigned name : {unsigned(DW_AT_linkage_name), unsigned(DW_AT_MIPS_linkage_name)})
    if (dwarf_attr_integrate(die, name, &a))
      if (const char* s = dwarf_formstring(&a)) return s;
  return dwarf_diename(die);
}

// Where an inlined copy is entered: its entry address, or where its code begins (a copy whose
// code lies in several pieces may name no entry).
bool entry_of(Dwarf_Die* copy, Dwarf_Addr& entry) {
  if (dwarf_entrypc(copy, &entry) == 0) return true;
  Dwarf_Addr base = 0, begin = 0, end = 0;
  bool any = false;
  for (ptrdiff_t at = 0; (at = dwarf_ranges(copy, at, &base, &begin, &end)) > 0;)
    if (!any || begin < entry) {
      entry = begin;
      any = true;
    }
  return any;
}

// Every function's code under `die`: namespaces, classes, function bodies, their blocks and
// what is inlined into them looked into.
template <typename Found>
void each_function(Dwarf_Die* die, Found&& found) {
  Dwarf_Die child;
  if (dwarf_child(die, &child) != 0) return;
  do {
    const int tag = dwarf_tag(&child);
    if (tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine) {
      const bool inlined = tag == DW_TAG_inlined_subroutine;
      Dwarf_Addr start = 0;
      int line = 0;
      const char* file = dwarf_decl_file(&child);
      const char* name = linkage_name(&child);
      const bool at = inlined ? entry_of(&child, start) : dwarf_lowpc(&child, &start) == 0;
      if (at && file && name && dwarf_decl_line(&child, &line) == 0 && line > 0)
        found(FunctionCode{start, inlined, name, file, line});
    }
    switch (tag) {
      case DW_TAG_subprogram:
      case DW_TAG_inlined_subroutine:
      case DW_TAG_lexical_block:
      case DW_TAG_namespace:
      case DW_TAG_class_type:
      case DW_TAG_structure_type:
        each_function(&child, found);
        break;
      default:
        break;
    }
  } while (dwarf_siblingof(&child, &child) == 0);
}

}  // namespace

LineTable::LineTable(const ElfImage& elf) {
  const std::string& path = elf.path();
  auto no_table = [&] {
    return LineTableError(path +
                          ": no line table (DWARF .debug_line); build the image with debug "
                          "information (-g)");
  };
  Fd f{open(path.c_str(), O_RDONLY)};
  if (f.fd < 0) throw LineTableError(path + ": cannot open: " + std::strerror(errno));
  Dw d{dwarf_begin(f.fd, DWARF_C_READ)};
  if (!d.dw) throw no_table();

  // The image's code lies in its loaded segments (at their run addresses).
  auto in_image = [&](uint64_t a) {
    for (const auto& s : elf.segments())
      if (a >= s.vaddr && a < uint64_t(s.vaddr) + s.memsz) return true;
    return false;
  };
  std::map<std::string, uint32_t> file_index;
  SourceFinder sources(path);
  auto index_of = [&](const char* src) {
    auto [it, added] = file_index.emplace(sources.absolute(src), uint32_t(files_.size()));
    if (added) files_.push_back(it->first);
    return it->second;
  };
  Dwarf_Off off = 0, next = 0;
  size_t header = 0;
  while (dwarf_nextcu(d.dw, off, &next, &header, nullptr, nullptr, nullptr) == 0) {
    Dwarf_Die cu;
    Dwarf_Lines* lines = nullptr;
    size_t n = 0;
    if (dwarf_offdie(d.dw, off + header, &cu) && dwarf_getsrclines(&cu, &lines, &n) == 0) {
      for (size_t i = 0; i + 1 < n; i++) {
        Dwarf_Line* l = dwarf_onesrcline(lines, i);
        Dwarf_Line* after = dwarf_onesrcline(lines, i + 1);
        Dwarf_Addr a = 0, b = 0;
        bool end = false;
        int line = 0;
        if (!l || !after || dwarf_lineendsequence(l, &end) != 0 || end) continue;
        if (dwarf_lineaddr(l, &a) != 0 || dwarf_lineaddr(after, &b) != 0 || b <= a) continue;
        if (dwarf_lineno(l, &line) != 0 || line <= 0 || !in_image(a)) continue;
        const char* src = dwarf_linesrc(l, nullptr, nullptr);
        if (!src) continue;
        ranges_.push_back({uint32_t(a), uint32_t(b), index_of(src), uint32_t(line)});
      }
      each_function(&cu, [&](const FunctionCode& f) {
        if (!in_image(f.start)) return;
        const Declared d{index_of(f.file), uint32_t(f.line)};
        if (f.inlined)
          inlined_.push_back({uint32_t(f.start), d, f.name});
        else
          declared_.push_back({uint32_t(f.start), d});
      });
    }
    off = next;
  }
  if (ranges_.empty()) throw no_table();
  std::sort(ranges_.begin(), ranges_.end(),
            [](const Range& x, const Range& y) { return x.begin < y.begin; });
  std::sort(declared_.begin(), declared_.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
}

size_t LineTable::first_after(uint32_t addr) const {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), addr,
                             [](uint32_t a, const Range& r) { return a < r.begin; });
  if (it != ranges_.begin() && std::prev(it)->end > addr) --it;
  return size_t(it - ranges_.begin());
}

const LineTable::Range* LineTable::at(uint32_t addr) const {
  size_t i = first_after(addr);
  if (i < ranges_.size() && ranges_[i].begin <= addr && addr < ranges_[i].end) return &ranges_[i];
  return nullptr;
}

const LineTable::Declared* LineTable::declared_at(uint32_t start) const {
  auto it = std::lower_bound(declared_.begin(), declared_.end(), start,
                             [](const auto& d, uint32_t a) { return d.first < a; });
  return it != declared_.end() && it->first == start ? &it->second : nullptr;
}

}  // namespace velmora::emu
