// emulator/bench/bare_engine.h: the yardstick for the virtual board's own cost. Unicorn alone,
// on its C API, with the board's memory map as plain memory (flash, SRAM, and the peripheral
// window as RAM: no devices) and no hooks, or only an empty block hook (the least any board on
// the engine has), running code the benchmark hands it.
#pragma once
#include <unicorn/unicorn.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora::emu::bench {

class BareEngine {
 public:
  enum class Hooks { none, empty_block_hook };
  // flash: 2 MiB from address 0; ram: 256 KiB from 0x800000.
  BareEngine(const uint8_t* flash, const uint8_t* ram, Hooks hooks = Hooks::none);
  ~BareEngine();
  BareEngine(const BareEngine&) = delete;
  BareEngine& operator=(const BareEngine&) = delete;

  // SRAM contents (as Machine::write_ram), r0-r15 and CPSR (the current mode's registers).
  void write_ram(uint32_t addr, const void* data, size_t n);
  const uint8_t* ram() const { return ram_; }
  void set_state(const std::array<uint32_t, 16>& regs, uint32_t cpsr);

  // Runs from the current state until the processor reaches `until`, or for `timeout_us`
  // microseconds of host time when until is 0. Returns the host seconds taken; throws
  // std::runtime_error when the engine stops with an error.
  double run(uint32_t until, uint64_t timeout_us = 0);

  uint32_t reg(unsigned n) const;
  uint32_t read32(uint32_t addr) const;

 private:
  uc_engine* uc_ = nullptr;
  uint8_t* flash_ = nullptr;
  uint8_t* ram_ = nullptr;
  uint8_t* periph_ = nullptr;
};

}  // namespace velmora::emu::bench
