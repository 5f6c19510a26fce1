// hw/host/test_bus.h: the host backend of the hardware seam.
//
// A TestBus records every register access the firmware makes, answers reads from
// per-address handlers (or with the value last written there), keeps a fake processor status
// word, maps host memory at physical addresses for code that reads flash in place, and turns
// the firmware's "stop for good" into a C++ exception that tests can catch.
//
// Constructing a TestBus makes it the current one for the firmware; destroying it restores the
// previous one. Without any TestBus, firmware register accesses abort the test.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace velmora::hw {

// Thrown by hw::halt() on the host: the firmware stopped for good.
struct Halted : std::runtime_error {
  Halted() : std::runtime_error("firmware stopped for good") {}
};

struct Access {
  enum Kind : uint8_t { READ, WRITE } kind;
  uint32_t addr;
  unsigned width;  // 8, 16 or 32
  uint32_t value;  // value read or written
};

class TestBus {
 public:
  using ReadHandler = std::function<uint32_t(uint32_t addr, unsigned width)>;
  using AccessHook = std::function<void(const Access&)>;

  TestBus();
  ~TestBus();
  TestBus(const TestBus&) = delete;
  TestBus& operator=(const TestBus&) = delete;

  static TestBus& current();

  // Reads of addr are answered by the handler (which may count calls, change state, ...).
  void on_read(uint32_t addr, ReadHandler handler);
  // Sets the value that reads of addr return while no handler is installed.
  void set(uint32_t addr, uint32_t value) { values_[addr] = value; }
  uint32_t value(uint32_t addr) const;
  // Called after every access, for tests that model a device or inject an "interrupt".
  void on_access(AccessHook hook) { hook_ = std::move(hook); }

  const std::vector<Access>& log() const { return log_; }
  void clear_log() { log_.clear(); }
  std::vector<Access> writes() const;
  std::vector<uint32_t> writes_to(uint32_t addr) const;
  std::vector<Access> accesses_to(uint32_t addr) const;
  std::optional<uint32_t> last_write(uint32_t addr) const;
  uint32_t last_write8(uint32_t addr) const { return last_write(addr).value_or(~0u); }
  uint32_t last_write16(uint32_t addr) const { return last_write(addr).value_or(~0u); }
  uint32_t last_write32(uint32_t addr) const { return last_write(addr).value_or(~0u); }

  // Fake processor status: starts in supervisor mode with IRQ and FIQ masked, as the firmware
  // runs after start-up. Every write of the control byte is recorded.
  uint32_t cpsr = 0xD3;
  std::vector<uint8_t> cpsr_writes;
  std::function<void(uint8_t)> on_cpsr_write;

  // Host memory seen at a physical address range by hw::phys (flash read in place).
  void map(uint32_t addr, const void* data, uint32_t size);

  // Interface for the backend functions.
  uint32_t do_read(uint32_t addr, unsigned width);
  void do_write(uint32_t addr, unsigned width, uint32_t value);
  const void* do_phys(uint32_t addr, uint32_t size) const;

 private:
  struct Mapping {
    uint32_t addr;
    const uint8_t* data;
    uint32_t size;
  };

  TestBus* previous_;
  std::map<uint32_t, ReadHandler> handlers_;
  std::map<uint32_t, uint32_t> values_;
  std::vector<Access> log_;
  AccessHook hook_;
  std::vector<Mapping> mappings_;
};

}  // namespace velmora::hw
