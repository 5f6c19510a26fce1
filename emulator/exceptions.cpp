// emulator/exceptions.cpp
#include "emulator/exceptions.h"

namespace velmora::emu {

// Performs the processor's side of an ARM exception entry, and takes a raised interrupt line if
// CPSR does not mask it, FIQ ahead of IRQ.
void enter_exception(Engine& cpu, uint32_t mode, uint32_t vector, uint32_t lr, bool mask_fiq) {
  uint32_t old = cpu.cpsr();
  uint32_t next = (old & 0xFFFFFF40u) | kCpsrIrqMask | mode;  // keep flags and F; clear T
  if (mask_fiq) next |= kCpsrFiqMask;
  // The mode changes first because SPSR and r14 are banked: the writes below must reach the new
  // mode's copies.
  cpu.set_cpsr(next);
  cpu.set_spsr(old);
  cpu.set_reg(14, lr);
  cpu.set_reg(15, vector);
}

InterruptTaken take_interrupt(Engine& cpu, bool irq_line, bool fiq_line, uint32_t next) {
  if (!irq_line && !fiq_line) return InterruptTaken::None;
  uint32_t c = cpu.cpsr();
  if (fiq_line && !(c & kCpsrFiqMask)) {
    // Handlers return with SUBS pc, lr, #4, which then resumes at next.
    enter_exception(cpu, kModeFiq, 0x1C, next + 4, true);
    return InterruptTaken::Fiq;
  }
  if (irq_line && !(c & kCpsrIrqMask)) {
    enter_exception(cpu, kModeIrq, 0x18, next + 4, false);
    return InterruptTaken::Irq;
  }
  return InterruptTaken::None;
}

}  // namespace velmora::emu
