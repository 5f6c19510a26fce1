// emulator/core/exceptions.cpp
#include "emulator/core/exceptions.h"

namespace velmora::emu {

// Enters exceptions by rewriting the core's registers, and works out where a vector's link leads.
// CPSR is switched first, so that SPSR and r14 land in the new mode's bank; take_interrupt()
// builds on this.
void enter_exception(Engine& cpu, uint32_t mode, uint32_t vector, uint32_t lr, bool mask_fiq) {
  uint32_t old = cpu.cpsr();
  uint32_t next = (old & 0xFFFFFF40u) | kCpsrIrqMask | mode;  // keep flags and F; clear T
  if (mask_fiq) next |= kCpsrFiqMask;
  cpu.set_cpsr(next);
  cpu.set_spsr(old);
  cpu.set_reg(14, lr);
  cpu.set_reg(15, vector);
}

InterruptTaken take_interrupt(Engine& cpu, bool irq_line, bool fiq_line, uint32_t next) {
  if (!irq_line && !fiq_line) return InterruptTaken::None;
  uint32_t c = cpu.cpsr();
  if (fiq_line && !(c & kCpsrFiqMask)) {
    // LR is next + 4 because handlers return with SUBS PC, LR, #4.
    enter_exception(cpu, kModeFiq, 0x1C, next + 4, true);
    return InterruptTaken::Fiq;
  }
  if (irq_line && !(c & kCpsrIrqMask)) {
    enter_exception(cpu, kModeIrq, 0x18, next + 4, false);
    return InterruptTaken::Irq;
  }
  return InterruptTaken::None;
}

std::optional<uint32_t> link_target(uint32_t addr, const CodeWordReader& word) {
  uint32_t w = 0;
  if (!word(addr, &w)) return std::nullopt;
  uint32_t to = 0;
  if ((w & 0xFF000000) == 0xEA000000) {
    // The signed shift extends the 24-bit offset and scales it by four: 0xEAFFFFFE gives -8, a
    // branch to itself.
    to = addr + 8 + (uint32_t(int32_t(w << 8) >> 6));
  } else if ((w & 0xFF7FF000) == 0xE51FF000) {
    uint32_t offset = w & 0xFFF;
    // Bit 23 selects adding: 0xE51FF004 at 0x18 loads from 0x1C.
    uint32_t from = (w & 0x00800000) ? addr + 8 + offset : addr + 8 - offset;
    if (!word(from, &to)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (to & 3) return std::nullopt;
  return to;
}

}  // namespace velmora::emu
