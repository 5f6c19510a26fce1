// emulator/memory_map.h: where everything sits in the Compal E88's address space, in one
// place: the flash and its areas, the internal SRAM, the peripheral window and every device
// block in it. The machine maps the memory; the board puts each device at its block.
#pragma once
#include <cstdint>

namespace velmora::emu {

// A range of addresses: [base, base + size).
struct Block {
  uint32_t base;
  uint32_t size;
  constexpr uint32_t end() const { return base + size; }
  constexpr bool holds(uint32_t addr) const { return addr >= base && addr - base < size; }
};

// NOR flash, 2 MiB, read and executed in place; the first 8 KiB are the boot loader's.
constexpr uint32_t kFlashBase = 0x000000;
constexpr uint32_t kFlashSize = 0x200000;
constexpr uint32_t kImageBase = 0x2000;     // the image's header
constexpr uint32_t kVectorBlock = 0x20A0;   // the image's exception vector block
constexpr uint32_t kImageEntry = 0x20F8;    // where the boot loader enters the image
constexpr Block kTiffsArea{0x1F0000, 6 * 0x2000};  // the flash file system: 6 sectors of 8 KiB

// Internal SRAM, 256 KiB; its first 256 bytes hold the exception slots.
constexpr uint32_t kRamBase = 0x800000;
constexpr uint32_t kRamSize = 0x40000;

// The on-chip peripherals; an address no device block answers is a bus error.
constexpr uint32_t kPeriphBase = 0xFFFE0000;
constexpr uint32_t kPeriphSize = 0x20000;

constexpr Block kRtcBlock{0xFFFE1800, 0x100};
constexpr Block kI2cBlock{0xFFFE2800, 10};
constexpr Block kSpiBlock{0xFFFE3000, 0x100};
constexpr Block kTimer1Block{0xFFFE3800, 0x100};
constexpr Block kIoBlock{0xFFFE4800, 0x0A};        // the I/O registers below the keypad's
constexpr Block kKeypadBlock{0xFFFE480A, 4};       // KEYPAD_ROW_REG, KEYPAD_COL_REG
constexpr Block kIoUpperBlock{0xFFFE480E, 0x12};   // the I/O registers above them
constexpr Block kTimer2Block{0xFFFE6800, 0x100};
constexpr Block kPwlBlock{0xFFFE8000, 2};          // backlight
constexpr Block kChipIdBlock{0xFFFEF000, 4};
constexpr Block kPinConfBlock{0xFFFEF008, 4};
constexpr Block kDieIdBlock{0xFFFEF010, 8};
constexpr Block kUartIrdaBlock{0xFFFF5000, 0x800};
constexpr Block kUartModemBlock{0xFFFF5800, 0x800};
constexpr Block kDpllBlock{0xFFFF9800, 2};
constexpr Block kRheaBlock{0xFFFFF900, 0x10};
constexpr Block kInthBlock{0xFFFFFA00, 0x100};
constexpr Block kMemifBlock{0xFFFFFB00, 0x20};
constexpr Block kDmaBlock{0xFFFFFC00, 0x100};
constexpr Block kClkmBlock{0xFFFFFD00, 0x10};
constexpr Block kArmIdBlock{0xFFFFFE00, 4};

}  // namespace velmora::emu
