// board/compal_e88/exceptions.cpp: interrupt dispatch and the exception report.
//
// The controller names the source being serviced in IRQ_NUM (FIQ_NUM for the FIQ); reading it
// marks the service as started, and writing IRQ_CTRL ends it so that the next interrupt can
// be presented.
#include "board/compal_e88/exceptions.h"

#include "calypso/arm.h"
#include "calypso/irq.h"
#include "calypso/uart.h"
#include "hw/cpsr.h"
#include "hw/mmio.h"
#include "hw/ramcode.h"
#include "lib/console.h"

#if defined(VELMORA_TARGET)
extern "C" {
void velmora_irq_entry();
void velmora_fiq_entry();
void velmora_undef_entry();
void velmora_swi_entry();
void velmora_prefetch_abort_entry();
void velmora_data_abort_entry();
void velmora_reserved_entry();
}
#endif

namespace velmora {
namespace {

inline __attribute__((always_inline)) void dispatch(uint32_t num_reg, uint16_t end_of_service) {
  const uint8_t nr = static_cast<uint8_t>(hw::read16(num_reg) & IRQ_NUM_MASK);
  if (irq_handler h = irq_handlers[nr]) h(static_cast<irq_nr>(nr));
  hw::write16(IRQ_CTRL_REG, end_of_service);
}

#if defined(VELMORA_TARGET)
using entry_fn = void (*)();
uint32_t entry(entry_fn f) { return reinterpret_cast<uint32_t>(f); }
#endif

// The entry words, in slot order: undefined instruction .. FIQ.
void entry_addresses(uint32_t (&out)[EXCEPTION_SLOT_COUNT]) {
#if defined(VELMORA_TARGET)
  const uint32_t words[EXCEPTION_SLOT_COUNT] = {
      entry(velmora_undef_entry),
      entry(velmora_swi_entry),
      entry(velmora_prefetch_abort_entry),
      entry(velmora_data_abort_entry),
      entry(velmora_reserved_entry),
      entry(velmora_irq_entry),
      entry(velmora_fiq_entry),
  };
#else
  // Host builds carry no assembly; these stand-ins only mark which word is which.
  const uint32_t words[EXCEPTION_SLOT_COUNT] = {0xE0000000, 0xE0000004, 0xE0000008, 0xE000000C,
                                                0xE0000010, 0xE0000018, 0xE000001C};
#endif
  for (unsigned i = 0; i < EXCEPTION_SLOT_COUNT; i++) out[i] = words[i];
}

// Unbuffered output: the system is stopping and interrupts are off.
void put_text(uint8_t uart, const char* s) {
  while (*s) uart_putchar_wait(uart, *s++);
}

void put_hex32(uint8_t uart, uint32_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  put_text(uart, "0x");
  for (int shift = 28; shift >= 0; shift -= 4) uart_putchar_wait(uart, kDigits[(v >> shift) & 0xF]);
}

const char* kind_name(uint32_t kind) {
  switch (kind) {
    case EXC_UNDEFINED_INSTRUCTION:
      return "undefined instruction";
    case EXC_SOFTWARE_INTERRUPT:
      return "software interrupt";
    case EXC_PREFETCH_ABORT:
      return "prefetch abort";
    case EXC_DATA_ABORT:
      return "data abort";
    case EXC_RESERVED:
      return "reserved vector";
    default:
      return "unknown exception";
  }
}

const char* mode_name(uint32_t psr) {
  switch (psr & 0x1F) {
    case 0x10:
      return "user";
    case 0x11:
      return "fiq";
    case 0x12:
      return "irq";
    case 0x13:
      return "supervisor";
    case 0x17:
      return "abort";
    case 0x1B:
      return "undefined";
    case 0x1F:
      return "system";
    default:
      return "invalid";
  }
}

}  // namespace

void exception_entries_install() {
  uint32_t words[EXCEPTION_SLOT_COUNT];
  entry_addresses(words);
  for (unsigned i = 0; i < EXCEPTION_SLOT_COUNT; i++)
    hw::write32(EXCEPTION_TARGETS + 4 * i, words[i]);
}

}  // namespace velmora

using namespace velmora;

// ARM code: the IRQ entry calls it with an ARM branch, and it runs for every interrupt.
extern "C" VELMORA_RAMCODE VELMORA_ARM_CODE void velmora_irq_dispatch() {
  dispatch(IRQ_NUM_REG, IRQ_CTRL_NEW_IRQ);
}

extern "C" void velmora_fiq_dispatch() { dispatch(FIQ_NUM_REG, IRQ_CTRL_NEW_FIQ); }

extern "C" void velmora_exception_report(uint32_t kind, uint32_t addr, uint32_t spsr) {
  hw::cpsr_write_c(static_cast<uint8_t>(hw::cpsr_read() | hw::CPSR_I | hw::CPSR_F));
  const uint8_t uart = static_cast<uint8_t>(cons_get_uart());
  put_text(uart, "\nEXCEPTION: ");
  put_text(uart, kind_name(kind));
  put_text(uart, " at ");
  put_hex32(uart, addr);
  put_text(uart, " in ");
  put_text(uart, mode_name(spsr));
  put_text(uart, " mode (spsr ");
  put_hex32(uart, spsr);
  put_text(uart, "), system stopped\n");
  hw::halt();
}
