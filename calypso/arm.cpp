// calypso/arm.cpp
#include "calypso/arm.h"

#include "hw/cpsr.h"
#include "hw/mmio.h"

#if defined(VELMORA_TARGET)
extern "C" const uint32_t _exceptions[];  // the image's exception redirect block (linker)
#endif

namespace velmora {
namespace {

#if defined(VELMORA_TARGET)
uint32_t redirect_block() { return reinterpret_cast<uint32_t>(_exceptions); }
#else
// Host builds see the block where the image keeps it; tests map memory there.
uint32_t redirect_block() { return 0x000020A0; }
#endif

}  // namespace

void arm_enable_interrupts() {
  const uint32_t c = hw::cpsr_read();
  hw::cpsr_write_c(static_cast<uint8_t>(c & ~static_cast<uint32_t>(hw::CPSR_I | hw::CPSR_F)));
}

void calypso_exceptions_install() {
  const uint32_t src = redirect_block();
  for (unsigned i = 0; i < EXCEPTION_SLOT_COUNT; i++)
    hw::write32(EXCEPTION_SLOTS + 4 * i, *hw::phys<uint32_t>(src + 4 * i));
}

}  // namespace velmora
