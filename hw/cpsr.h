// hw/cpsr.h: the processor status seam: reading the status register, writing its control
// byte, masking interrupts for a scope, and stopping for good.
#pragma once
#include <cstdint>

namespace velmora::hw {

constexpr uint8_t CPSR_I = 0x80;  // IRQ masked
constexpr uint8_t CPSR_F = 0x40;  // FIQ masked

#if defined(VELMORA_TARGET) && defined(__thumb__)

// Thumb code cannot reach the status register: these two run in ARM state (hw/target/cpsr.cpp).
uint32_t cpsr_read_arm();
void cpsr_write_c_arm(uint8_t c);
__attribute__((always_inline)) inline uint32_t cpsr_read() { return cpsr_read_arm(); }
__attribute__((always_inline)) inline void cpsr_write_c(uint8_t c) { cpsr_write_c_arm(c); }

[[noreturn]] inline void halt() {
  for (;;) asm volatile("" ::: "memory");
}

#elif defined(VELMORA_TARGET)

inline uint32_t cpsr_read() {
  uint32_t v;
  asm volatile("mrs %0, cpsr" : "=r"(v)::"memory");
  return v;
}

inline void cpsr_write_c(uint8_t c) {
  asm volatile("msr cpsr_c, %0" ::"r"(static_cast<uint32_t>(c)) : "memory");
}

// Stop for good, in whatever mode and with whatever mask is in force.
[[noreturn]] inline void halt() {
  for (;;) asm volatile("" ::: "memory");
}

#else

uint32_t cpsr_read();
void cpsr_write_c(uint8_t c);
[[noreturn]] void halt();  // host: throws hw::Halted (hw/host/test_bus.h)

#endif

// Masks the given interrupt bits for the lifetime of the guard and then writes back the exact
// control byte it found, so guards nest and may be used inside handlers.
class InterruptMask {
 public:
  // Always inline: a mask is a few instructions, and the serial link takes one per byte.
  __attribute__((always_inline)) explicit InterruptMask(uint8_t bits = CPSR_I | CPSR_F)
      : saved_(static_cast<uint8_t>(cpsr_read())) {
    cpsr_write_c(static_cast<uint8_t>(saved_ | bits));
  }
  __attribute__((always_inline)) ~InterruptMask() { cpsr_write_c(saved_); }
  InterruptMask(const InterruptMask&) = delete;
  InterruptMask& operator=(const InterruptMask&) = delete;

  uint8_t saved() const { return saved_; }

 private:
  uint8_t saved_;
};

}  // namespace velmora::hw
