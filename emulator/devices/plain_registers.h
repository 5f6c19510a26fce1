// emulator/devices/plain_registers.h: a block of plain registers that read back what was
// last written (clock module, DPLL, memory interface, RHEA bridge, DMA, PWL, pin
// configuration, I/O block). Any width, any offset inside the block; little-endian bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/devices/device.h"

namespace velmora::emu {

class PlainRegisters final : public Device {
 public:
  PlainRegisters(std::string name, uint32_t size) : name_(std::move(name)), bytes_(size, 0) {}

  const std::string& name() const override { return name_; }
  std::optional<uint32_t> read(uint32_t offset, unsigned width) override;
  bool quiet_read(uint32_t, unsigned) const override { return true; }
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  // Snapshots: the registers and everything in flight, with the pending events.
  void save(StateWriter& w) const override;
  void restore(StateReader& r) override;
  void reset() override;

  // Reset value of the register at offset (width bytes).
  void preset(uint32_t offset, unsigned width, uint32_t value);
  uint32_t peek(uint32_t offset, unsigned width) const;

 private:
  std::string name_;
  std::vector<uint8_t> bytes_;
};

// Read-only identification registers (0xFFFEF000 device ID and version, 0xFFFEF010 die ID,
// 0xFFFFFE00 ARM and cDSP ID): fixed values; writes are ignored.
class IdRegisters final : public Device {
 public:
  IdRegisters(std::string name, uint32_t size) : name_(std::move(name)), bytes_(size, 0) {}
  const std::string& name() const override { return name_; }
  std::optional<uint32_t> read(uint32_t offset, unsigned width) override;
  bool quiet_read(uint32_t, unsigned) const override { return true; }
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  // Snapshots: the registers and everything in flight, with the pending events.
  void save(StateWriter& w) const override;
  void restore(StateReader& r) override;
  void reset() override;
  void set(uint32_t offset, unsigned width, uint32_t value);

 private:
  std::string name_;
  std::vector<uint8_t> bytes_;
};

}  // namespace velmora::emu
