// emulator/core/stacks.cpp
#include "emulator/core/stacks.h"

namespace velmora::emu {

// Measures how far each stack has grown by scanning SRAM downwards from the fixed top given here.
uint32_t stack_top(StackId id) {
  switch (id) {
    case StackId::Fiq:
      return 0x83FFF0;
    case StackId::Irq:
      return 0x83FBF0;
    default:
      return 0x83F7F0;
  }
}

uint32_t stack_low_water(StackId id, const uint8_t* ram, uint32_t ram_base, uint8_t fill,
                         uint32_t floor) {
  uint32_t top = stack_top(id);
  uint32_t bottom = id == StackId::Svc ? floor : top - 0x400;
  uint32_t low = top;
  // Goes on past fill bytes, since stack data may happen to equal fill; the last difference found
  // is the lowest.
  for (uint32_t a = top; a > bottom; a--)
    if (ram[a - 1 - ram_base] != fill) low = a - 1;
  return low;
}

}  // namespace velmora::emu
