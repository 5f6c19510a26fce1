// emulator/core/stacks.h: where the image's stacks are and how deep they have been, found from the
// power-on fill pattern of SRAM.
#pragma once
#include <cstdint>

namespace velmora::emu {

enum class StackId { Fiq, Irq, Svc };

// FIQ top 0x83FFF0 and IRQ top 0x83FBF0 (1 KiB each), supervisor top 0x83F7F0.
uint32_t stack_top(StackId id);
// The lowest address written below the top (the top itself when untouched), looked for down
// to `floor` for the supervisor stack, 1 KiB below the top for the others. ram is the host
// buffer of SRAM at ram_base, every byte `fill` at power-on.
uint32_t stack_low_water(StackId id, const uint8_t* ram, uint32_t ram_base, uint8_t fill,
                         uint32_t floor);

}  // namespace velmora::emu
