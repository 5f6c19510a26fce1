// hw/target/cpsr.cpp: the status register for code compiled as Thumb, which has no
// instruction to reach it. ARM code uses the inline forms of hw/cpsr.h directly. Both live in
// SRAM next to the serial link's per-byte code, which masks interrupts for every byte.
#include "hw/cpsr.h"

#include "hw/ramcode.h"

namespace velmora::hw {

VELMORA_RAMCODE VELMORA_ARM_CODE uint32_t cpsr_read_arm() {
  uint32_t v;
  asm volatile("mrs %0, cpsr" : "=r"(v)::"memory");
  return v;
}

VELMORA_RAMCODE VELMORA_ARM_CODE void cpsr_write_c_arm(uint8_t c) {
  asm volatile("msr cpsr_c, %0" ::"r"(static_cast<uint32_t>(c)) : "memory");
}

}  // namespace velmora::hw
