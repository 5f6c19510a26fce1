// make bench, display section: what one refresh of the battery lines costs on the real image,
// and how often the display timer fires while the phone is idle. Virtual time is
// deterministic, so the numbers are exact for a given image.
//
//   display_bench [firmware.elf]
#include <cstdio>
#include <string>

#include "emulator/board.h"

namespace velmora::emu {
namespace {

int run(const std::string& image) {
  Board board(image);
  Machine& m = board.machine();
  if (!board.run_until_console("entering interrupt loop\n", 5_s)) {
    std::fprintf(stderr, "display_bench: the image did not boot\n");
    return 1;
  }
  m.count_ram_stores(true);
  const uint32_t draw = m.symbol("velmora::draw_battery_info()");
  const uint32_t putstr = m.symbol("velmora::fb_bw8_putstr(char const*, int)");

  // Cost of one call from its entry to its return address.
  auto cost = [&](uint32_t fn, uint64_t& instructions, uint64_t& stores,
                  uint64_t& blocks) -> Cycles {
    if (m.run_to(fn, 1_s) != RunResult::Condition) return 0;
    const uint32_t back = m.reg(14);
    const Cycles t0 = m.now();
    const uint64_t i0 = m.counters().instructions, s0 = m.counters().ram_stores;
    const uint64_t b0 = m.counters().blocks;
    if (m.run_to(back, 1_s) != RunResult::Condition) return 0;
    instructions = m.counters().instructions - i0;
    stores = m.counters().ram_stores - s0;
    blocks = m.counters().blocks - b0;
    return m.now() - t0;
  };
  // One refresh, split into the drawing and the transfer of the damaged part to the LCD
  // (bound by the bus to the LCD, not by the processor).
  const uint32_t flush = m.symbol("velmora::fb_st7558_flush()");
  uint64_t draw_insns = 0, flush_insns = 0, putstr_insns = 0;
  uint64_t draw_stores = 0, flush_stores = 0, putstr_stores = 0;
  uint64_t draw_blocks = 0, flush_blocks = 0, putstr_blocks = 0;
  Cycles draw_cycles = 0, flush_cycles = 0;
  if (m.run_to(draw, 1_s) == RunResult::Condition) {
    const uint32_t back = m.reg(14);
    const Cycles t0 = m.now();
    const uint64_t i0 = m.counters().instructions, s0 = m.counters().ram_stores;
    const uint64_t b0 = m.counters().blocks;
    flush_cycles = cost(flush, flush_insns, flush_stores, flush_blocks);
    if (m.run_to(back, 1_s) == RunResult::Condition) {
      draw_cycles = m.now() - t0 - flush_cycles;
      draw_insns = m.counters().instructions - i0 - flush_insns;
      draw_stores = m.counters().ram_stores - s0 - flush_stores;
      draw_blocks = m.counters().blocks - b0 - flush_blocks;
    }
  }
  const Cycles putstr_cycles = cost(putstr, putstr_insns, putstr_stores, putstr_blocks);

  uint32_t first = 0, last = 0;
  const int periods = 20;
  for (int i = 0; i <= periods; i++) {
    if (m.run_to(draw, 1_s) != RunResult::Condition) return 1;
    last = board.read_symbol32("velmora::jiffies");
    if (i == 0) first = last;
    m.run_for(1_ms);
  }
  std::printf("== display (firmware %s)\n", image.c_str());
  std::printf(
      "battery lines: %.3f ms (%llu instructions, %llu stores to SRAM, %llu blocks) per refresh "
      "to draw, %.3f ms (%llu instructions, %llu stores, %llu blocks) to send to the LCD; one "
      "text line %.3f ms (%llu instructions, %llu stores, %llu blocks); a tick is 10 ms\n",
      to_seconds(draw_cycles) * 1e3, static_cast<unsigned long long>(draw_insns),
      static_cast<unsigned long long>(draw_stores), static_cast<unsigned long long>(draw_blocks),
      to_seconds(flush_cycles) * 1e3, static_cast<unsigned long long>(flush_insns),
      static_cast<unsigned long long>(flush_stores), static_cast<unsigned long long>(flush_blocks),
      to_seconds(putstr_cycles) * 1e3, static_cast<unsigned long long>(putstr_insns),
      static_cast<unsigned long long>(putstr_stores),
      static_cast<unsigned long long>(putstr_blocks));
  std::printf("battery display: every %.2f ticks while idle (11 when a refresh fits in a tick)\n",
              double(last - first) / periods);
  const double draw_ms = to_seconds(draw_cycles) * 1e3;
  std::printf("goal  one refresh of the battery lines (drawing): %.3f ms (goal <= 1 ms) %s\n",
              draw_ms, draw_cycles > 0 && draw_ms <= 1.0 ? "met" : "NOT MET");
  return 0;
}

}  // namespace
}  // namespace velmora::emu

int main(int argc, char** argv) {
  return velmora::emu::run(argc > 1 ? argv[1] : VELMORA_FIRMWARE_ELF);
}
