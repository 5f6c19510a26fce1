// board/compal_e88/exceptions.h: where the processor's exceptions go on this board.
#pragma once
#include <cstdint>

namespace velmora {

// Kinds of the exceptions that are reported and stop the system.
enum exception_kind : uint8_t {
  EXC_UNDEFINED_INSTRUCTION = 0,
  EXC_SOFTWARE_INTERRUPT = 1,
  EXC_PREFETCH_ABORT = 2,
  EXC_DATA_ABORT = 3,
  EXC_RESERVED = 4,
};

// Stores the addresses of the entry routines in the words the RAM exception slots load
// from: the five report routines at 0x800038..0x800048, IRQ at 0x80004C, FIQ at 0x800050.
// Must run before interrupts are unmasked.
void exception_entries_install();

}  // namespace velmora

// Called from the assembly entry routines.
extern "C" {
void velmora_irq_dispatch();
void velmora_fiq_dispatch();
// Reports the exception on the console UART, without buffering, and stops for good.
[[noreturn]] void velmora_exception_report(uint32_t kind, uint32_t addr, uint32_t spsr);
}
