// emulator/core/fault_report.h: why a run stopped, in a form for tests and for people: the access
// and the instruction that made it, the processor mode, the time and the blocks executed last.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "emulator/core/time.h"

namespace velmora::emu {

enum class StopKind {
  None,
  BusError,       // a peripheral address no device answers (or a width it refuses)
  FlashWrite,     // a store to flash
  Unmapped,       // a data access outside the memory map
  FetchUnmapped,  // an instruction fetch outside the memory map (prefetch abort)
  UndefinedInstruction,
  Halted,         // a device stopped the board (e.g. switched off)
  FirmwareError,  // a device found the firmware driving it wrongly (see FaultSink)
  EngineError,    // the CPU engine refused to go on
};

struct StopReport {
  StopKind kind = StopKind::None;
  uint32_t address = 0;
  unsigned size = 0;
  bool write = false;
  uint32_t value = 0;
  uint32_t pc = 0;
  bool pc_exact = false;  // false: the start of the block the access was made in
  uint32_t cpsr = 0;
  Cycles time = 0;
  std::vector<uint32_t> recent_blocks;  // oldest first: start addresses of executed blocks
  std::string message;                  // one line, for people

  std::string text() const;  // the message with the recent blocks
};

// The start addresses of the last blocks executed.
class RecentBlocks {
 public:
  RecentBlocks() { ring_.fill(kNone); }
  // Once a block: the ring is indexed by a byte that wraps by itself.
  void add(uint32_t addr) { ring_[pos_++] = addr; }
  uint32_t last() const { return ring_[uint8_t(pos_ - 1)]; }
  std::vector<uint32_t> oldest_first() const;  // the last kShown blocks

  static constexpr unsigned kShown = 16;

  // The ring as it stands, for saving a board (the reports made after a restore name the
  // same blocks).
  const std::array<uint32_t, 256>& ring() const { return ring_; }
  uint8_t position() const { return pos_; }
  void set(const std::array<uint32_t, 256>& ring, uint8_t pos) {
    ring_ = ring;
    pos_ = pos;
  }

 private:
  static constexpr uint32_t kNone = 1;  // odd: no block starts there
  std::array<uint32_t, 256> ring_;
  uint8_t pos_ = 0;
};

// The instruction of the block [block, block + size) (ARM or Thumb code) that accesses addr,
// found by decoding its loads and stores against the registers (up to date at an access): the
// one that hits addr exactly (in ARM code also a later byte of its width, as an unaligned store
// reaches the bus byte by byte), else the first that reaches its 32-bit word (byte registers
// share words). Nothing when no instruction of the block can have made it.
using WordReader = std::function<bool(uint32_t addr, uint32_t* word)>;
using RegReader = std::function<uint32_t(unsigned n)>;
std::optional<uint32_t> find_access_pc(const WordReader& word, const RegReader& reg, uint32_t block,
                                       uint32_t size, bool thumb, uint32_t addr);

// The report's one-line message for an access fault (kind, address, size, write, value, pc,
// pc_exact, cpsr and time filled in), after `what` happened.
std::string fault_message(const StopReport& r, const std::string& what);

std::string hex32(uint32_t v);  // "0x0000abcd"

}  // namespace velmora::emu
