// emulator/observe/coverage.cpp
#include "emulator/observe/coverage.h"

#include <algorithm>
#include <filesystem>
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

namespace {

struct FunctionRecord {
  std::string name;
  uint64_t entries;
};
using Functions = std::map<uint32_t, std::vector<FunctionRecord>>;  // by the line declared on

}  // namespace

// A function's record stands at its first line with code, from the line it is declared on up to
// the next function's (lcov 2 takes a function to reach from its record to the next one's, finds
// its lines under it and wants a line at its record); a function with no such line (folded into
// its callers, or all its code from what it inlines) has no record. It counts the entries of
// its code out of line and of every copy inlined elsewhere, and a function that is only ever
// inlined has a record of its own, so that its lines are not taken for those of the function
// before it. Sources that are not on this machine (the toolchain's libgcc and newlib, whose
// debug information names where they were built) are left out: no report can show them, and
// lcov 2's genhtml stops at them.
void Coverage::write(std::ostream& out) const {
  std::map<std::string, Functions> functions;  // by file
  for (const auto& f : functions_.all()) {
    const LineTable::Range* r = table_.at(f.start);
    if (!r) continue;  // code without lines: a veneer the linker made
    const LineTable::Declared* d = table_.declared_at(f.start);
    const uint32_t s = slot(f.start);
    functions[table_.files()[d ? d->file : r->file]][d ? d->line : r->line].push_back(
        {f.symbol, s < kSlots ? counts_[s] : 0});
  }
  const std::vector<uint64_t> counts = range_counts();
  for (const auto& copy : table_.inlined()) {
    const size_t r = table_.first_after(copy.entry);
    const uint64_t entries =
        r < counts.size() && table_.ranges()[r].begin <= copy.entry ? counts[r] : 0;
    auto& at = functions[table_.files()[copy.declared.file]][copy.declared.line];
    if (at.empty())
      at.push_back({copy.name, entries});
    else
      at.front().entries += entries;  // the function's own code, under its symbol's name
  }
  std::map<std::string, std::vector<LineCount>> by_file;
  for (auto& l : lines()) by_file[l.file].push_back(l);

  out << "TN:\n";
  for (const auto& [file, lines] : by_file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) continue;
    out << "SF:" << file << '\n';
    std::vector<std::pair<uint32_t, const FunctionRecord*>> fns;  // at their first line
    const Functions& declared = functions[file];
    for (auto it = declared.begin(); it != declared.end(); ++it) {
      const auto next = std::next(it);
      auto line = std::lower_bound(lines.begin(), lines.end(), it->first,
                                   [](const LineCount& l, uint32_t n) { return l.line < n; });
      if (line == lines.end() || (next != declared.end() && line->line >= next->first)) continue;
      for (const auto& f : it->second) fns.emplace_back(line->line, &f);
    }
    unsigned hit = 0;
    for (const auto& [line, f] : fns) out << "FN:" << line << ',' << f->name << '\n';
    for (const auto& [line, f] : fns) {
      out << "FNDA:" << f->entries << ',' << f->name << '\n';
      hit += f->entries > 0;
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
