// emulator/core/engine_version.h: which Unicorn the board runs on, and what the board does
// around the engine because of its version. Measured on 2.0.1 (Debian 12) and 2.1.1
// (Debian 13); emulator/README.md has the figures.
#pragma once
#include <compare>
#include <string>

namespace velmora::emu {

struct EngineVersion {
  unsigned major = 0, minor = 0, patch = 0;
  std::string text() const;  // "2.1.1"
  auto operator<=>(const EngineVersion&) const = default;
};

// The oldest engine the board runs on: the first with the TI925T model, memory-mapped I/O
// windows and the controls the machine uses.
constexpr EngineVersion kOldestEngine{2, 0, 1};

EngineVersion running_engine();  // the library's (uc_version)
EngineVersion built_engine();    // the headers' the board was compiled against

// The board runs on an engine no older than kOldestEngine, and on the release (major.minor)
// it was built for: what it does around the engine is chosen for that release. Throws
// std::runtime_error saying what is needed otherwise.
void check_engine(EngineVersion running, EngineVersion built);

// What the board does around an engine of a given version.
struct EngineNeeds {
  // From 2.1 the engine looks a memory hook up when it fills a page's TLB entry, not at each
  // access: a store hook added during a run (the fast-forward's store watch) saw none of the
  // stores of code that had run before, in that run or the next. So adding one flushes the
  // TLB. (2.0.1 takes every store through its slow path, where it finds the hook at once.)
  bool flush_tlb_after_memory_hook = false;
  // Before 2.1 the engine checks every store to a page it has translated code from against
  // that code, at several times the cost of a store: the machine follows the links from an
  // exception vector to the image's handler itself, so that the RAM slot's word is never
  // translated (the image's renderer ran a third slower for it). 2.1.1 gains 0.3 % of the
  // image's host instructions from it: the engine runs the links.
  bool machine_takes_vector_links = false;

  static EngineNeeds of(EngineVersion v);
};

}  // namespace velmora::emu
