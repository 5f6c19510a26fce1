// emulator/observe/coverage.cpp
#include "emulator/observe/coverage.h"

#include <algorithm>
#include <map>

namespace velmora::emu {

Coverage::Coverage(const ElfImage& elf)
    : image_(elf.path()), table_(elf), functions_(elf), counts_(kSlots, 0), sizes_(kSlots, 0) {}

Coverage::Watch::Watch(Coverage& c, Machine& m) : coverage_(c), machine_(m) {
  m.add_run_observer(*this, true);
}

Coverage::Watch::~Watch() { machine_.remove_run_observer(*this); }

void Coverage::Watch::block(uint32_t addr, uint32_t size, bool, Cycles from, Cycles to) {
  auto skipped = rounds_.take(addr);
  const uint32_t s = slot(addr);
  if (s >= kSlots) return;
  coverage_.counts_[s]++;
  uint16_t& longest = coverage_.sizes_[s];
  longest = std::max<uint16_t>(longest, uint16_t(std::min<uint32_t>(size, 0xFFFF)));
  for (const auto& b : skipped.round) coverage_.counts_[b.tag] += skipped.rounds;
  rounds_.add(addr, to - from - skipped.cycles, s);
}

void Coverage::Watch::idle_rounds(Cycles round, uint64_t rounds) {
  rounds_.skipping(round, rounds);
}

std::vector<uint64_t> Coverage::range_counts() const {
  const auto& ranges = table_.ranges();
  std::vector<uint64_t> counts(ranges.size(), 0);
  for (uint32_t s = 0; s < kSlots; s++) {
    if (!counts_[s]) continue;
    uint32_t begin = address(s), end = begin + sizes_[s];
    for (size_t r = table_.first_after(begin); r < ranges.size() && ranges[r].begin < end; r++)
      counts[r] = std::max(counts[r], counts_[s]);
  }
  return counts;
}

std::vector<Coverage::LineCount> Coverage::lines() const {
  std::map<std::pair<uint32_t, uint32_t>, uint64_t> by_line;  // file, line
  const auto counts = range_counts();
  for (size_t r = 0; r < counts.size(); r++) {
    const auto& range = table_.ranges()[r];
    uint64_t& c = by_line[{range.file, range.line}];
    c = std::max(c, counts[r]);
  }
  std::vector<LineCount> out;
  for (const auto& [at, count] : by_line)
    out.push_back({table_.files()[at.first], at.second, count});
  std::sort(out.begin(), out.end(), [](const LineCount& a, const LineCount& b) {
    return a.file != b.file ? a.file < b.file : a.line < b.line;
  });
  return out;
}

void Coverage::write(std::ostream& out) const {
  struct FunctionRecord {
    uint32_t line;
    std::string name;
    uint64_t count;
  };
  std::map<std::string, std::vector<FunctionRecord>> functions;  // by file
  for (const auto& f : functions_.all()) {
    const LineTable::Range* r = table_.at(f.start);
    if (!r) continue;  // code without lines: a veneer the linker made
    const uint32_t s = slot(f.start);
    functions[table_.files()[r->file]].push_back({r->line, f.symbol, s < kSlots ? counts_[s] : 0});
  }
  std::map<std::string, std::vector<LineCount>> by_file;
  for (auto& l : lines()) by_file[l.file].push_back(l);

  out << "TN:\n";
  for (const auto& [file, lines] : by_file) {
    out << "SF:" << file << '\n';
    auto fns = functions[file];
    std::sort(fns.begin(), fns.end(), [](const FunctionRecord& a, const FunctionRecord& b) {
      return a.line != b.line ? a.line < b.line : a.name < b.name;
    });
    unsigned hit = 0;
    for (const auto& f : fns) out << "FN:" << f.line << ',' << f.name << '\n';
    for (const auto& f : fns) {
      out << "FNDA:" << f.count << ',' << f.name << '\n';
      hit += f.count > 0;
    }
    out << "FNF:" << fns.size() << "\nFNH:" << hit << '\n';
    unsigned lines_hit = 0;
    for (const auto& l : lines) {
      out << "DA:" << l.line << ',' << l.count << '\n';
      lines_hit += l.count > 0;
    }
    out << "LF:" << lines.size() << "\nLH:" << lines_hit << "\nend_of_record\n";
  }
  out.flush();
}

}  // namespace velmora::emu
