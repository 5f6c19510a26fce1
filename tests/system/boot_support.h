// Helpers for the system tests of the booted phone: booting, console text from a point on,
// the message buffer pool seen from outside, and byte strings.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "emulator/board.h"
#include "tests/system/support.h"

namespace velmora::emu::test {

inline std::vector<uint8_t> bytes(std::initializer_list<int> b) {
  std::vector<uint8_t> v;
  for (int c : b) v.push_back(static_cast<uint8_t>(c));
  return v;
}

inline std::vector<uint8_t> byte_values(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i < n; i++) v.push_back(static_cast<uint8_t>(first + i));
  return v;
}

inline std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Runs until the application has said "entering interrupt loop".
inline bool boot(Board& board) {
  return board.run_until(
      [&] { return board.console_text().find("entering interrupt loop\n") != std::string::npos; },
      5_s);
}

// The same booted phone from a snapshot (boot_snapshot.cpp), for tests that need a booted phone
// and nothing of its boot: what boot() gives, without running it again each time.
bool boot_from_snapshot(Board& board);

// Runs until text shows on the console at or after position from.
inline bool run_until_console_from(Board& board, size_t from, const std::string& text,
                                   Cycles timeout) {
  return board.run_until([&] { return board.console_text().find(text, from) != std::string::npos; },
                         timeout);
}

// Free slots of the message buffer pool, read from the firmware's memory: every slot begins
// with its "allocated" byte.
inline int free_message_buffers(const Board& board) {
  constexpr int kSlots = 32;
  for (const auto& s : board.machine().elf()->symbols()) {
    if (s.demangled != "velmora::(anonymous namespace)::msgs") continue;
    const uint32_t stride = s.size / kSlots;
    int free = 0;
    for (int i = 0; i < kSlots; i++) free += board.machine().read8(s.value + i * stride) == 0;
    return free;
  }
  ADD_FAILURE() << "no message buffer pool in the image";
  return -1;
}

// Frames the phone sent on a channel from index `from` of all its frames on.
inline std::vector<Frame> frames_since(Board& board, size_t from, int dlci) {
  std::vector<Frame> out;
  const auto& all = board.modem().frames();
  for (size_t i = from; i < all.size(); i++)
    if (dlci < 0 || all[i].dlci == dlci) out.push_back(all[i]);
  return out;
}

}  // namespace velmora::emu::test
