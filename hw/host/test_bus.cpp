// hw/host/test_bus.cpp: the host backend of hw/mmio.h and hw/cpsr.h.
#include "hw/host/test_bus.h"

#include <cstdio>
#include <cstdlib>

#include "hw/cpsr.h"
#include "hw/mmio.h"

namespace velmora::hw {
namespace {

// Stands in for the hardware on the host: the free functions at the end pass register accesses to
// the current bus, which answers them, logs them and then calls the test's hook. Reads and writes
// share one value map, so a register reads back what was last written or set unless a handler
// answers for it. Status register writes go to a list of their own, and in-place flash reads are
// not logged.
TestBus* g_current = nullptr;

TestBus& bus() {
  if (!g_current) {
    std::fprintf(stderr, "hw: firmware register access without a TestBus\n");
    std::abort();
  }
  return *g_current;
}

// Width 32 is handled apart because shifting a 32-bit value by 32 is undefined; width 8 gives
// 0x100 - 1 = 0xFF.
uint32_t mask_of(unsigned width) { return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1; }

}  // namespace

// Buses nest like a stack, so they must be destroyed in reverse order of construction.
TestBus::TestBus() : previous_(g_current) { g_current = this; }
TestBus::~TestBus() { g_current = previous_; }

TestBus& TestBus::current() { return bus(); }

void TestBus::on_read(uint32_t addr, ReadHandler handler) { handlers_[addr] = std::move(handler); }

uint32_t TestBus::value(uint32_t addr) const {
  auto it = values_.find(addr);
  return it == values_.end() ? 0 : it->second;
}

std::vector<Access> TestBus::writes() const {
  std::vector<Access> out;
  for (const auto& a : log_)
    if (a.kind == Access::WRITE) out.push_back(a);
  return out;
}

std::vector<uint32_t> TestBus::writes_to(uint32_t addr) const {
  std::vector<uint32_t> out;
  for (const auto& a : log_)
    if (a.kind == Access::WRITE && a.addr == addr) out.push_back(a.value);
  return out;
}

std::vector<Access> TestBus::accesses_to(uint32_t addr) const {
  std::vector<Access> out;
  for (const auto& a : log_)
    if (a.addr == addr) out.push_back(a);
  return out;
}

std::optional<uint32_t> TestBus::last_write(uint32_t addr) const {
  for (auto it = log_.rbegin(); it != log_.rend(); ++it)
    if (it->kind == Access::WRITE && it->addr == addr) return it->value;
  return std::nullopt;
}

void TestBus::map(uint32_t addr, const void* data, uint32_t size) {
  // Only the pointer is kept, so the caller's data must outlive its use through the bus.
  mappings_.push_back({addr, static_cast<const uint8_t*>(data), size});
}

uint32_t TestBus::do_read(uint32_t addr, unsigned width) {
  auto it = handlers_.find(addr);
  uint32_t v = (it != handlers_.end() ? it->second(addr, width) : value(addr)) & mask_of(width);
  log_.push_back({Access::READ, addr, width, v});
  if (hook_) hook_(log_.back());
  return v;
}

void TestBus::do_write(uint32_t addr, unsigned width, uint32_t value) {
  value &= mask_of(width);
  // The key is the exact address, not the bytes covered: after write32(A, 0x1234), read8(A) gives
  // 0x34, while read8(A + 1) looks up its own entry.
  values_[addr] = value;
  log_.push_back({Access::WRITE, addr, width, value});
  if (hook_) hook_(log_.back());
}

const void* TestBus::do_phys(uint32_t addr, uint32_t size) const {
  for (const auto& m : mappings_) {
    // The sums are 64-bit so that a range ending at the top of the address space, such as
    // 0xFFFFFFF0 + 0x10, does not wrap to 0.
    if (addr >= m.addr && uint64_t(addr) + size <= uint64_t(m.addr) + m.size)
      return m.data + (addr - m.addr);
  }
  std::fprintf(stderr, "hw: read in place of unmapped memory 0x%08x (%u bytes)\n", addr, size);
  std::abort();
}

uint8_t read8(uint32_t addr) { return static_cast<uint8_t>(bus().do_read(addr, 8)); }
uint16_t read16(uint32_t addr) { return static_cast<uint16_t>(bus().do_read(addr, 16)); }
uint32_t read32(uint32_t addr) { return bus().do_read(addr, 32); }
void write8(uint32_t addr, uint8_t v) { bus().do_write(addr, 8, v); }
void write16(uint32_t addr, uint16_t v) { bus().do_write(addr, 16, v); }
void write32(uint32_t addr, uint32_t v) { bus().do_write(addr, 32, v); }
const void* phys_bytes(uint32_t addr, uint32_t size) { return bus().do_phys(addr, size); }

uint32_t cpsr_read() { return bus().cpsr; }

void cpsr_write_c(uint8_t c) {
  TestBus& b = bus();
  // Only the low control byte is replaced; the bits above it survive, as with msr cpsr_c.
  b.cpsr = (b.cpsr & ~0xFFu) | c;
  b.cpsr_writes.push_back(c);
  if (b.on_cpsr_write) b.on_cpsr_write(c);
}

void halt() { throw Halted(); }

}  // namespace velmora::hw
