// emulator/fetch_timing.h: what executing code costs, by where it is fetched from and in which
// state. Code runs in place from the NOR flash on nCS0 (16-bit bus, 3 wait states: four
// cycles a 16-bit access, so 2 cycles a byte: 8 for an ARM instruction, 4 for a Thumb one)
// or from internal SRAM (32 bits wide, no wait state: 1 cycle an instruction in either
// state). Data accesses add nothing.
#pragma once
#include <cstdint>

#include "emulator/time.h"

namespace velmora::emu {

constexpr uint32_t kFlashEnd = 0x200000;  // code below this is fetched from flash

// The instructions in `bytes` bytes of code.
constexpr uint32_t instructions_in(uint32_t bytes, bool thumb) {
  return thumb ? bytes / 2 : bytes / 4;
}

// The cycles of executing `bytes` bytes of code fetched from addr on.
constexpr Cycles fetch_cycles(uint32_t addr, uint32_t bytes, bool thumb) {
  return addr < kFlashEnd ? Cycles{2} * bytes : Cycles{instructions_in(bytes, thumb)};
}

}  // namespace velmora::emu
