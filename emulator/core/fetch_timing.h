// emulator/core/fetch_timing.h: what executing code costs, by where it is fetched from and in which
// state. Code runs in place from the NOR flash on nCS0 (16-bit bus, 3 wait states: four
// cycles a 16-bit access, so 2 cycles a byte: 8 for an ARM instruction, 4 for a Thumb one)
// or from internal SRAM (32 bits wide, no wait state: 1 cycle an instruction in either
// state). Data accesses add nothing.
#pragma once
#include <cstdint>

#include "emulator/core/time.h"

namespace velmora::emu {

constexpr uint32_t kFlashEnd = 0x200000;  // code below this is fetched from flash

// The instructions in `bytes` bytes of code.
constexpr uint32_t instructions_in(uint32_t bytes, bool thumb) { return bytes >> (thumb ? 1 : 2); }

// The cycles of executing `bytes` bytes of code fetched from addr on.
constexpr Cycles fetch_cycles(uint32_t addr, uint32_t bytes, bool thumb) {
  return addr < kFlashEnd ? Cycles{2} * bytes : Cycles{instructions_in(bytes, thumb)};
}

// How the block whose code ends with the word `last` (the 32 bits before its end: its last
// instruction in ARM state, its last instruction in the upper half in Thumb state) can leave
// the processor: in the same state and mode (None), maybe in the other state (ThumbBit: a BX,
// which changes nothing else), or with any CPSR (Cpsr: an instruction that writes it, an
// exception return or an MSR). Reading CPSR from the engine costs more than the rest of the
// block hook, and the state only changes at the end of a block; exception entries happen
// between slices, and a slice starts with CPSR unknown. ARMv4T does not switch state on a load
// of the PC.
enum class StateChange : uint8_t { None, ThumbBit, Cpsr };

constexpr StateChange state_change(uint32_t last, bool thumb) {
  if (thumb) return (last >> 16 & 0xFF80) == 0x4700 ? StateChange::ThumbBit : StateChange::None;
  const uint32_t w = last;
  if ((w & 0x0E000000) == 0x0A000000) return StateChange::None;      // B, BL: how most blocks end
  if ((w & 0x0FFFFFF0) == 0x012FFF10) return StateChange::ThumbBit;  // BX
  bool s_to_pc = (w & 0x0C10F000) == 0x0010F000;   // data processing with S, Rd = PC
  bool ldm_user = (w & 0x0E508000) == 0x08508000;  // LDM with ^ and PC: CPSR from SPSR
  bool msr = (w & 0x0DB0F000) == 0x0120F000;       // MSR to CPSR or SPSR
  return s_to_pc || ldm_user || msr ? StateChange::Cpsr : StateChange::None;
}

// What charging a block needs of the processor's state, one record a state, so the block
// hook takes no branch on it: the instruction size, and the last instructions that certainly
// keep the state, (last & plain_mask) == plain_value: ARM B and BL, Thumb's upper half of
// the encodings (B, B<cond>, BL, PUSH, POP, LDM, STM, SWI). Most blocks end in one; for the
// others state_change() decides.
struct CodeState {
  bool thumb;
  uint8_t insn_shift;  // log2 of an instruction's size
  uint32_t plain_mask;
  uint32_t plain_value;
  constexpr bool plain(uint32_t last) const { return (last & plain_mask) == plain_value; }
};
inline constexpr CodeState kArmState{false, 2, 0x0E000000, 0x0A000000};
inline constexpr CodeState kThumbState{true, 1, 0x80000000, 0x80000000};

}  // namespace velmora::emu
