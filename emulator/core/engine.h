// emulator/core/engine.h: the ARM core. Unicorn's TI925T model (ARMv4T) with host buffers mapped as
// memory, a window of memory-mapped I/O, the registers and the engine's hooks. It knows
// nothing of the board: the machine decides what is mapped where and what the hooks do.
#pragma once
#include <unicorn/unicorn.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "emulator/core/engine_version.h"

namespace velmora::emu {

// Processor modes (CPSR bits 0-4) and the CPSR bits the machine looks at.
constexpr uint32_t kModeUser = 0x10, kModeFiq = 0x11, kModeIrq = 0x12, kModeSvc = 0x13,
                   kModeAbt = 0x17, kModeUnd = 0x1B, kModeSys = 0x1F;
constexpr uint32_t kCpsrThumb = 0x20, kCpsrFiqMask = 0x40, kCpsrIrqMask = 0x80;

const char* mode_name(uint32_t cpsr);

class Engine {
 public:
  // Throws std::runtime_error when Unicorn cannot provide the core, or is not an engine the
  // board runs on (check_engine).
  Engine();
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  uc_engine* uc() const { return uc_; }
  EngineVersion version() const { return version_; }
  const EngineNeeds& needs() const { return needs_; }

  // Memory: a host buffer (4 KiB aligned) at a guest address, or a window whose accesses go
  // to callbacks. Throw std::runtime_error.
  void map(uint32_t base, uint32_t size, uint32_t prot, void* host);
  void map_mmio(uint32_t base, uint32_t size, uc_cb_mmio_read_t read, uc_cb_mmio_write_t write,
                void* user);
  // Hooks on [begin, end] (begin > end: everywhere); returns the handle for remove_hook(). A
  // memory hook sees every access from the next instruction on, also when added during a run.
  uc_hook add_hook(int type, void* callback, void* user, uint64_t begin = 1, uint64_t end = 0);
  void remove_hook(uc_hook h);
  // A hook that comes and goes: slot holds its handle while it is on, 0 while it is off.
  void set_hook(uc_hook& slot, bool on, int type, void* callback, void* user, uint64_t begin,
                uint64_t end);
  // Code translated from [begin, end) is thrown away (new contents, or new hooks there).
  void forget_code(uint32_t begin, uint32_t end);

  uc_err start(uint32_t pc, uint64_t until) { return uc_emu_start(uc_, pc, until, 0, 0); }
  // A hook removed while the engine runs is freed when the run returns. Until then a removed
  // store hook costs every store of the run (2.0.1 walks past it; 2.1.1 keeps every store on
  // its slow path, at 18 times the cost of its fast one), so whoever runs the engine is told
  // at once and can end the run early.
  void on_removal(void (*notify)(void*), void* user) {
    removal_notify_ = notify;
    removal_user_ = user;
  }
  void stop() { uc_emu_stop(uc_); }

  // Registers of the current mode; writing CPSR with another mode switches the banked
  // registers, as an MSR does.
  uint32_t reg(unsigned n) const;
  void set_reg(unsigned n, uint32_t value);
  // The program counter and the state the processor runs in there (the engine takes the state
  // from bit 0, as a BX does).
  void set_pc(uint32_t addr, bool thumb) { set_reg(15, (addr & ~1u) | (thumb ? 1 : 0)); }
  uint32_t cpsr() const { return read_id(UC_ARM_REG_CPSR); }
  // CPSR's T bit alone, at a third of the cost of reading CPSR.
  bool thumb() const {
    size_t mode = 0;
    uc_query(uc_, UC_QUERY_MODE, &mode);
    return mode & UC_MODE_THUMB;
  }
  void set_cpsr(uint32_t value) { write_id(UC_ARM_REG_CPSR, value); }
  uint32_t spsr() const { return read_id(UC_ARM_REG_SPSR); }
  void set_spsr(uint32_t value) { write_id(UC_ARM_REG_SPSR, value); }
  // r13 of another mode (0x11 FIQ, 0x12 IRQ, ...); the current mode is left as it was.
  uint32_t banked_sp(uint32_t mode) const;

  // r0-r15, CPSR and SPSR of the current mode in one call.
  using RegSet = std::array<uint32_t, 18>;
  RegSet regset() const;
  // Part of a RegSet: the general registers (0, 16) or the status registers (16, 18), which
  // cost more to read than all the others (the engine builds CPSR from its flags).
  void read_regs(RegSet& rs, unsigned from, unsigned to) const;
  // r8-r14 and SPSR of every mode but user, in the order of kBankedModes (the system mode's
  // are user's; its SPSR reads 0).
  std::vector<uint32_t> banked_regs() const;
  static constexpr uint32_t kBankedModes[] = {kModeFiq, kModeIrq, kModeSvc,
                                              kModeAbt, kModeUnd, kModeSys};
  static constexpr unsigned kBankedPerMode = 8;
  // Writes what banked_regs() read (the current mode's registers are written afterwards by
  // whoever restores them).
  void set_banked_regs(const std::vector<uint32_t>& regs);

 private:
  uint32_t read_id(int id) const {
    uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
  }
  void write_id(int id, uint32_t v) const { uc_reg_write(uc_, id, &v); }
  void flush_tlb();

  uc_engine* uc_ = nullptr;
  EngineVersion version_;
  EngineNeeds needs_;
  void (*removal_notify_)(void*) = nullptr;
  void* removal_user_ = nullptr;
};

}  // namespace velmora::emu
