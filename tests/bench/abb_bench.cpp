// make bench, analog baseband section: how long interrupts stay masked. Every register access
// of the TWL3025 (a page switch where needed and its transfers, each transfer with its 1 ms
// pause) runs with IRQ and FIQ masked, so that no handler's access lands inside it; the
// longest such span bounds how late the tick, the UARTs and a brown-out can be served. The
// image runs its start-up, a battery cycle with the charger plugged in and a power-key press;
// every call of the functions below is timed in virtual time from its first instruction to
// its return. The masked span is all of that but the few instructions of entry and exit; a
// call during which an interrupt was taken (in those few instructions, before the mask) is
// left out, as its time includes the handler's.
//
//   abb_bench [firmware.elf]
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "emulator/board.h"

namespace velmora::emu {
namespace {

struct Watched {
  const char* label;
  const char* symbol;
  uint32_t addr = 0;
  uint64_t calls = 0;
  uint64_t interrupted = 0;
  Cycles longest = 0;
};

// The scenario, the same for every function watched (virtual time is deterministic).
void start(Board& board) {
  board.plug_charger(5000);
  board.press_key_at(6_s, PhoneKey::KEY_POWER);
  board.release_key_at(6_s + 200_ms, PhoneKey::KEY_POWER);
}
constexpr Cycles kEnd = 7_s;

// Times every call of w on a board of its own; false if the image did not run as it should.
bool watch(const std::string& image, Watched& w) {
  Board board(image);
  Machine& m = board.machine();
  w.addr = m.symbol(w.symbol);
  start(board);
  while (m.now() < kEnd) {
    if (m.run_to(w.addr, kEnd - m.now()) != RunResult::Condition) break;
    const uint32_t ret = m.reg(14) & ~1u;
    const Cycles t0 = m.now();
    const uint64_t taken = m.counters().irqs + m.counters().fiqs;
    if (m.run_to(ret, 100_ms) != RunResult::Condition) break;
    w.calls++;
    if (m.counters().irqs + m.counters().fiqs != taken)
      w.interrupted++;
    else
      w.longest = std::max(w.longest, m.now() - t0);
  }
  if (m.stopped()) {
    std::fprintf(stderr, "abb_bench: %s\n", m.stop_report().text().c_str());
    return false;
  }
  if (board.console_text().find("CHARGER: Off --> Constant Current.") == std::string::npos) {
    std::fprintf(stderr, "abb_bench: no battery cycle with the charger ran\n");
    return false;
  }
  return true;
}

int run(const std::string& image) {
  std::vector<Watched> watched = {
      {"register read", "velmora::twl3025_reg_read(unsigned char)"},
      {"register write", "velmora::twl3025_reg_write(unsigned char, unsigned short)"},
      {"console print", "velmora::printf(char const*, ...)"},
  };
  // The baseband's event handler runs in IRQ mode (IRQ masked throughout) and reads the chip
  // once or twice; the multiplexer's receive FIFO holds 64 bytes, 5.5 ms at 115200 baud.
  Watched handler{"event handler (IRQ masked, FIQ open between its accesses)",
                  "velmora::(anonymous namespace)::twl3025_irq(velmora::irq_nr)"};
  if (!watch(image, handler)) return 1;
  for (auto& w : watched)
    if (!watch(image, w)) return 1;

  std::printf("== analog baseband (firmware %s)\n", image.c_str());
  const Watched* worst = &watched[0];
  for (const auto& w : watched) {
    std::printf(
        "%s, entry to return: longest %llu cycles (%.1f us) over %llu calls (%llu left "
        "out: interrupted before masking)\n",
        w.label, static_cast<unsigned long long>(w.longest), to_seconds(w.longest) * 1e6,
        static_cast<unsigned long long>(w.calls), static_cast<unsigned long long>(w.interrupted));
    if (w.longest > worst->longest) worst = &w;
  }
  std::printf("%s: longest %llu cycles (%.1f us) over %llu calls\n", handler.label,
              static_cast<unsigned long long>(handler.longest), to_seconds(handler.longest) * 1e6,
              static_cast<unsigned long long>(handler.calls));
  std::printf("longest span with IRQ and FIQ masked: %llu cycles (%.1f us), a %s\n",
              static_cast<unsigned long long>(worst->longest), to_seconds(worst->longest) * 1e6,
              worst->label);
  return 0;
}

}  // namespace
}  // namespace velmora::emu

int main(int argc, char** argv) {
  return velmora::emu::run(argc > 1 ? argv[1] : VELMORA_FIRMWARE_ELF);
}
