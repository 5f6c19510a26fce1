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
constexpr uint32_t instructions_in(uint32_t bytes, bool thumb) { return bytes >> (thumb ? 1 : 2); }

// The cycles of executing `bytes` bytes of code fetched from addr on.
constexpr Cycles fetch_cycles(uint32_t addr, uint32_t bytes, bool thumb) {
  return addr < kFlashEnd ? Cycles{2} * bytes : Cycles{instructions_in(bytes, thumb)};
}

// Whether the block of `size` bytes of code at `code` (its host copy; null when unknown) can
// leave the processor in another state. Reading CPSR from the engine costs more than the rest
// of the block hook, and the state only changes at the end of a block: by a BX, or by an
// instruction that writes CPSR (an exception return, an MSR). Exception entries happen between
// slices, and a slice starts with the state unknown.
inline bool may_switch_state(const uint8_t* code, uint32_t size, bool thumb) {
  uint32_t step = thumb ? 2 : 4;
  if (!code || size < step) return true;
  const uint8_t* at = code + size - step;
  if (thumb) return (uint16_t(at[0] | at[1] << 8) & 0xFF80) == 0x4700;  // BX
  uint32_t w =
      uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
  if ((w & 0x0E000000) == 0x0A000000) return false;  // B, BL: how most blocks end
  bool bx = (w & 0x0FFFFFF0) == 0x012FFF10;
  bool s_to_pc = (w & 0x0C10F000) == 0x0010F000;   // data processing with S, Rd = PC
  bool ldm_user = (w & 0x0E508000) == 0x08508000;  // LDM with ^ and PC: CPSR from SPSR
  bool msr = (w & 0x0DB0F000) == 0x0120F000;       // MSR to CPSR or SPSR
  return bx || s_to_pc || ldm_user || msr;
}

}  // namespace velmora::emu
