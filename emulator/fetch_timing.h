// emulator/fetch_timing.h: what executing code costs, by where it is fetched from. Code runs
// in place from the NOR flash on nCS0 (16-bit bus, 3 wait states: four cycles a 16-bit access)
// or from internal SRAM (32 bits wide, no wait state). Data accesses add nothing.
#pragma once
#include <cstdint>

#include "emulator/time.h"

namespace velmora::emu {

constexpr uint32_t kFlashEnd = 0x200000;  // code below this is fetched from flash

// The instructions in `bytes` bytes of ARM code.
constexpr uint32_t instructions_in(uint32_t bytes) { return bytes / 4; }

// The cycles of executing `bytes` bytes of ARM code fetched from addr on: 8 an instruction
// from flash, 1 from SRAM.
constexpr Cycles fetch_cycles(uint32_t addr, uint32_t bytes) {
  return addr < kFlashEnd ? Cycles{8} * instructions_in(bytes) : Cycles{instructions_in(bytes)};
}

}  // namespace velmora::emu
