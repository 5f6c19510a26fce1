// Helpers shared by the driver and board unit tests: a compact form of the register accesses
// a test expects, and a trace that remembers whether IRQs were masked at each access.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "calypso/irq.h"
#include "hw/cpsr.h"
#include "hw/host/test_bus.h"

namespace velmora::test {

struct Reg {
  uint32_t addr;
  unsigned width;
  uint32_t value;
  bool operator==(const Reg&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Reg& r) {
  return os << "{0x" << std::hex << r.addr << ", " << std::dec << r.width << ", 0x" << std::hex
            << r.value << std::dec << "}";
}

inline std::vector<Reg> writes_of(const hw::TestBus& bus) {
  std::vector<Reg> out;
  for (const auto& a : bus.writes()) out.push_back({a.addr, a.width, a.value});
  return out;
}

inline std::vector<Reg> writes_in(const hw::TestBus& bus, uint32_t lo, uint32_t hi) {
  std::vector<Reg> out;
  for (const auto& a : bus.writes())
    if (a.addr >= lo && a.addr < hi) out.push_back({a.addr, a.width, a.value});
  return out;
}

// Every access, with the fake processor's IRQ mask at the moment it happened.
struct MaskedTrace {
  struct Entry {
    hw::Access access;
    bool irq_masked;
  };
  std::vector<Entry> entries;

  explicit MaskedTrace(hw::TestBus& bus) {
    bus.on_access([this, &bus](const hw::Access& a) {
      entries.push_back({a, (bus.cpsr & hw::CPSR_I) != 0});
    });
  }
};

// Processor status as the firmware runs after the interrupt controller was set up.
constexpr uint32_t kSvcUnmasked = 0x13;

inline void clear_irq_handlers() {
  for (auto& h : irq_handlers) h = nullptr;
}

}  // namespace velmora::test
