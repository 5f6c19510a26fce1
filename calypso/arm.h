// calypso/arm.h: processor-level interrupt unmasking and the RAM exception slots.
#pragma once
#include <cstdint>

namespace velmora {

// The seven RAM exception slots (undefined instruction .. FIQ). Each slot receives an
// instruction that loads the program counter from the word 0x1C bytes further on.
constexpr uint32_t EXCEPTION_SLOTS = 0x0080001C;
constexpr unsigned EXCEPTION_SLOT_COUNT = 7;
constexpr uint32_t EXCEPTION_TARGETS = EXCEPTION_SLOTS + 0x1C;  // 0x800038 .. 0x800050

void arm_enable_interrupts();
void calypso_exceptions_install();

}  // namespace velmora
