// emulator/core/exceptions.h: processor exceptions entered as the ARM7TDMI enters them, between two
// instructions: SPSR of the new mode = CPSR, the new mode's banked registers, LR as the
// exception defines it, I set (and F for FIQ and reset), ARM state, PC at the vector.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "emulator/core/engine.h"

namespace velmora::emu {

// Unicorn's numbers for the exceptions it raises on ARM.
constexpr uint32_t kExcpUdef = 1, kExcpSwi = 2, kExcpPrefetchAbort = 3, kExcpDataAbort = 4;

void enter_exception(Engine& cpu, uint32_t mode, uint32_t vector, uint32_t lr, bool mask_fiq);

// Enters FIQ or IRQ when its line is asserted and CPSR does not mask it; FIQ comes first.
// `next` is the address of the instruction the interrupt comes before.
enum class InterruptTaken { None, Irq, Fiq };
InterruptTaken take_interrupt(Engine& cpu, bool irq_line, bool fiq_line, uint32_t next);

// The exceptions of an instruction at `at`.
inline void enter_undefined(Engine& cpu, uint32_t at, bool thumb) {
  enter_exception(cpu, kModeUnd, 0x04, at + (thumb ? 2 : 4), false);  // the next instruction
}
inline void enter_software_interrupt(Engine& cpu, uint32_t next) {
  enter_exception(cpu, kModeSvc, 0x08, next, false);
}
inline void enter_prefetch_abort(Engine& cpu, uint32_t at) {
  enter_exception(cpu, kModeAbt, 0x0C, at + 4, false);
}
inline void enter_data_abort(Engine& cpu, uint32_t at) {
  enter_exception(cpu, kModeAbt, 0x10, at + 8, false);
}

// Where the instruction at addr goes when it is an unconditional B or an LDR PC, [PC, #imm]
// (the links from a vector to its handler); nothing for any other instruction, or a load
// that `word` cannot read or that gives an unaligned address.
using CodeWordReader = std::function<bool(uint32_t addr, uint32_t* word)>;
std::optional<uint32_t> link_target(uint32_t addr, const CodeWordReader& word);

}  // namespace velmora::emu
