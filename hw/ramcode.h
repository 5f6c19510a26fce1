// hw/ramcode.h: where and in which instruction set code runs.
//
// The image is Thumb code by default: from the 16-bit flash a Thumb instruction costs 4 cycles
// and an ARM one 8, and Thumb code is smaller. Internal SRAM costs 1 cycle for either.
//
// VELMORA_RAMCODE puts a function into the data image (section .ramtext), which the start-up
// code copies to SRAM before anything runs: the per-byte paths of the serial link and the
// renderer's inner loops live there (README, "Code in SRAM, Thumb and ARM"). Calls between
// flash and SRAM are far apart; the linker adds the veneers that long and interworking calls
// need.
//
// VELMORA_ARM_CODE compiles a function as ARM code where the processor or the start-up code
// enters it in ARM state without an interworking branch (a plain load of the program
// counter), or where its cycle count is part of what it does (the busy-wait delay).
#pragma once

#if defined(VELMORA_TARGET)
#define VELMORA_RAMCODE __attribute__((section(".ramtext"), noinline))
#define VELMORA_ARM_CODE __attribute__((target("arm")))
#else
#define VELMORA_RAMCODE
#define VELMORA_ARM_CODE
#endif
