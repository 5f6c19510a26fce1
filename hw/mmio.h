// hw/mmio.h: the one way firmware code reaches memory-mapped registers and flash.
//
// On the target these are volatile accesses at fixed addresses. On the host they forward to
// the recording test bus (hw/host/test_bus.h), which logs every access and answers reads.
#pragma once
#include <cstdint>

namespace velmora::hw {

#if defined(VELMORA_TARGET)

inline uint8_t read8(uint32_t addr) { return *reinterpret_cast<volatile uint8_t*>(addr); }
inline uint16_t read16(uint32_t addr) { return *reinterpret_cast<volatile uint16_t*>(addr); }
inline uint32_t read32(uint32_t addr) { return *reinterpret_cast<volatile uint32_t*>(addr); }
inline void write8(uint32_t addr, uint8_t v) { *reinterpret_cast<volatile uint8_t*>(addr) = v; }
inline void write16(uint32_t addr, uint16_t v) { *reinterpret_cast<volatile uint16_t*>(addr) = v; }
inline void write32(uint32_t addr, uint32_t v) { *reinterpret_cast<volatile uint32_t*>(addr) = v; }

// Memory read in place (flash): a plain pointer to the bytes at a physical address.
template <typename T>
inline const T* phys(uint32_t addr) {
  return reinterpret_cast<const T*>(addr);
}

// The address of a register block chosen at run time (one of two UARTs), held in a register
// as it is: the registers are then reached at small offsets from it. Left to itself, GCC 14
// folds each register's offset into a constant of its own and loads one per register.
inline uint32_t block_base(uint32_t addr) {
  asm("" : "+r"(addr));
  return addr;
}

#else

uint8_t read8(uint32_t addr);
uint16_t read16(uint32_t addr);
uint32_t read32(uint32_t addr);
void write8(uint32_t addr, uint8_t v);
void write16(uint32_t addr, uint16_t v);
void write32(uint32_t addr, uint32_t v);

// Host: the test bus maps host memory at physical addresses; an unmapped address fails the test.
const void* phys_bytes(uint32_t addr, uint32_t size);
inline uint32_t block_base(uint32_t addr) { return addr; }
template <typename T>
inline const T* phys(uint32_t addr) {
  return static_cast<const T*>(phys_bytes(addr, sizeof(T)));
}

#endif

}  // namespace velmora::hw
