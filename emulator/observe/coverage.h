// emulator/observe/coverage.h: which source lines of the firmware ran (velmora-emu
// --coverage, make coverage), as an lcov tracefile that genhtml turns into the usual report.
// Every block the processor runs is counted at its start; a line's count is the count of the
// block that ran it most often, and a function's the count of blocks at its first instruction.
// The rounds of an idle loop that fast-forward skipped are counted too (idle_rounds.h), so the
// counts are the same with fast-forward on or off.
//
// One Coverage collects what every machine watched with it ran of one image (make coverage
// merges the boards of a test run that way).
#pragma once
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/core/machine.h"
#include "emulator/observe/functions.h"
#include "emulator/observe/idle_rounds.h"
#include "emulator/observe/line_table.h"

namespace velmora::emu {

class Coverage {
 public:
  // Throws LineTableError for an image without a line table.
  explicit Coverage(const ElfImage& elf);
  Coverage(const Coverage&) = delete;
  Coverage& operator=(const Coverage&) = delete;

  // Counts what runs on the machine (which runs this image) while the watch lives.
  class Watch final : public RunObserver {
   public:
    Watch(Coverage& c, Machine& m);
    ~Watch() override;
    void block(uint32_t addr, uint32_t size, bool thumb, Cycles from, Cycles to) override;
    void idle_rounds(Cycles round, uint64_t rounds) override;

   private:
    Coverage& coverage_;
    Machine& machine_;
    IdleRounds<uint32_t> rounds_;
  };
  std::unique_ptr<Watch> watch(Machine& m) { return std::make_unique<Watch>(*this, m); }

  struct LineCount {
    std::string file;
    uint32_t line;
    uint64_t count;
  };
  // Every line with code in the image, by file and line.
  std::vector<LineCount> lines() const;
  // The lcov tracefile: a record for each source file, its functions and lines.
  void write(std::ostream& out) const;
  const std::string& image() const { return image_; }

 private:
  // Counters by halfword of flash and SRAM, where blocks may start.
  static constexpr uint32_t kSlots = (kFlashSize + kRamSize) / 2;
  static uint32_t slot(uint32_t addr) {
    if (addr < kFlashSize) return addr / 2;
    if (addr - kRamBase < kRamSize) return (kFlashSize + addr - kRamBase) / 2;
    return kSlots;
  }
  static uint32_t address(uint32_t slot) {
    return slot < kFlashSize / 2 ? slot * 2 : kRamBase + slot * 2 - kFlashSize;
  }
  // The count of each range of the line table.
  std::vector<uint64_t> range_counts() const;

  std::string image_;
  LineTable table_;
  FunctionTable functions_;
  std::vector<uint64_t> counts_;  // blocks run from each slot
  std::vector<uint16_t> sizes_;   // the longest of them, in bytes
};

}  // namespace velmora::emu
