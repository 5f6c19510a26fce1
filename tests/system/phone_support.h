// Helpers for the system tests of the phone in use: the tick count, waiting for the next
// tick, and the key and charger lines of the console.
#pragma once
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/system/boot_support.h"

namespace velmora::emu::test {

inline uint32_t jiffies(const Board& board) { return board.read_symbol32("velmora::jiffies"); }

// Runs to just after the next tick (the tick handler has run), plus `after`.
inline bool next_tick(Board& board, Cycles after = 1_ms) {
  const uint32_t j = jiffies(board);
  return board.run_until([&] { return jiffies(board) != j; }, 20_ms) && board.run_for(after);
}

// The console lines from position `from` on that start with `prefix`.
inline std::vector<std::string> lines_from(const Board& board, size_t from,
                                           const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(board.console_text().substr(from));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

inline bool keypad_irq_masked(Board& board) { return board.inth().mask_bits() & (1u << 8); }

}  // namespace velmora::emu::test
