// emulator/core/engine.cpp
#include "emulator/core/engine.h"

#include <stdexcept>
#include <string>

namespace velmora::emu {
namespace {

// Drives one Unicorn ARM core through the uc_ handle that the constructor opens and the destructor
// closes. Setup steps pass their result to check(), which turns a failure into an exception, while
// register access goes through read_id() and write_id(). Registers of other modes are reached by
// writing their mode into CPSR, reading or writing the bank that appears, and putting the saved
// CPSR back.
constexpr int kRegIds[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                             UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                             UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                             UC_ARM_REG_R12, UC_ARM_REG_R13, UC_ARM_REG_R14, UC_ARM_REG_R15};

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK)
    throw std::runtime_error(std::string("velmora-emu: ") + what + ": " + uc_strerror(err));
}

}  // namespace

const char* mode_name(uint32_t cpsr) {
  // Only the low five bits are looked at, so a whole CPSR or a bare mode number will do:
  // 0x600000D3 gives 0x13, "supervisor".
  switch (cpsr & 0x1F) {
    case kModeUser:
      return "user";
    case kModeFiq:
      return "FIQ";
    case kModeIrq:
      return "IRQ";
    case kModeSvc:
      return "supervisor";
    case kModeAbt:
      return "abort";
    case kModeUnd:
      return "undefined";
    case kModeSys:
      return "system";
    default:
      return "invalid";
  }
}

// version_ is declared before needs_ and so is initialised first, which EngineNeeds::of() relies
// on.
Engine::Engine() : version_(running_engine()), needs_(EngineNeeds::of(version_)) {
  check_engine(version_, built_engine());
  check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "cannot start the ARM core");
  // Unicorn takes a CPU model only before the engine is initialised, so this comes straight after
  // uc_open, ahead of mappings, hooks and registers.
  check(uc_ctl_set_cpu_model(uc_, int(UC_CPU_ARM_TI925T)), "cannot select the TI925T core");
}

Engine::~Engine() {
  if (uc_) uc_close(uc_);
}

// The guest works directly in the host buffer, so the caller keeps ownership and must keep it
// alive as long as the mapping.
void Engine::map(uint32_t base, uint32_t size, uint32_t prot, void* host) {
  check(uc_mem_map_ptr(uc_, base, size, prot, host), "cannot map memory");
}

void Engine::map_mmio(uint32_t base, uint32_t size, uc_cb_mmio_read_t read,
                      uc_cb_mmio_write_t write, void* user) {
  // Unicorn takes one user pointer for each callback; both get the same. The callbacks receive
  // offsets from base, not guest addresses.
  check(uc_mmio_map(uc_, base, size, read, user, write, user), "cannot map the peripheral window");
}

uc_hook Engine::add_hook(int type, void* callback, void* user, uint64_t begin, uint64_t end) {
  uc_hook h = 0;
  check(uc_hook_add(uc_, &h, type, callback, user, begin, end), "cannot add an engine hook");
  constexpr int kAccessHooks =
      UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE | UC_HOOK_MEM_FETCH | UC_HOOK_MEM_READ_AFTER;
  // The flush follows the installation, so that TLB entries filled afterwards take the new hook
  // into account. Code, block and interrupt hooks need none.
  if ((type & kAccessHooks) && needs_.flush_tlb_after_memory_hook) flush_tlb();
  return h;
}

// Only an engine that needs it calls this: before 2.1 the control of this name flushed the
// translated code instead, which the engine cannot do from inside a hook.
void Engine::flush_tlb() {
#if UC_API_MAJOR > 2 || (UC_API_MAJOR == 2 && UC_API_MINOR >= 1)
  check(uc_ctl_flush_tlb(uc_), "cannot flush the engine's TLB");
#endif
}

void Engine::remove_hook(uc_hook h) {
  uc_hook_del(uc_, h);
  if (removal_notify_) removal_notify_(removal_user_);
}

void Engine::set_hook(uc_hook& slot, bool on, int type, void* callback, void* user, uint64_t begin,
                      uint64_t end) {
  // Asking for the state the slot is already in does nothing, so a hook that is on keeps its first
  // callback and range until it is switched off.
  if (on && !slot) {
    slot = add_hook(type, callback, user, begin, end);
  } else if (!on && slot) {
    remove_hook(slot);
    slot = 0;
  }
}

void Engine::forget_code(uint32_t begin, uint32_t end) { uc_ctl_remove_cache(uc_, begin, end); }

// The mask keeps the index inside the table: 16 reads r0 again.
uint32_t Engine::reg(unsigned n) const { return read_id(kRegIds[n & 15]); }

void Engine::set_reg(unsigned n, uint32_t value) { write_id(kRegIds[n & 15], value); }

uint32_t Engine::banked_sp(uint32_t mode) const {
  uint32_t saved = cpsr();
  // With CPSR 0x600000D3 and mode 0x12 this writes 0x600000D2, which brings in IRQ's r13.
  write_id(UC_ARM_REG_CPSR, (saved & ~0x1Fu) | (mode & 0x1F));
  uint32_t sp = reg(13);
  write_id(UC_ARM_REG_CPSR, saved);
  return sp;
}

namespace {
// The order is the index order of RegSet: 0-15 the general registers, 16 CPSR, 17 SPSR.
constexpr int kRegSetIds[18] = {UC_ARM_REG_R0,   UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                UC_ARM_REG_R4,   UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                UC_ARM_REG_R8,   UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                                UC_ARM_REG_R12,  UC_ARM_REG_R13, UC_ARM_REG_R14, UC_ARM_REG_R15,
                                UC_ARM_REG_CPSR, UC_ARM_REG_SPSR};
}  // namespace

void Engine::read_regs(RegSet& rs, unsigned from, unsigned to) const {
  void* ptrs[18];
  // Only entries from..to-1 are filled and passed on, so the rest of rs keeps its values; to may
  // be at most 18.
  for (unsigned i = from; i < to; i++) ptrs[i] = &rs[i];
  uc_reg_read_batch(uc_, const_cast<int*>(kRegSetIds + from), ptrs + from, int(to - from));
}

Engine::RegSet Engine::regset() const {
  RegSet rs{};
  read_regs(rs, 0, 18);
  return rs;
}

std::vector<uint32_t> Engine::banked_regs() const {
  std::vector<uint32_t> out;
  uint32_t saved = cpsr();
  for (uint32_t mode : kBankedModes) {
    write_id(UC_ARM_REG_CPSR, (saved & ~0x1Fu) | mode);
    // Eight words a mode: r13 of IRQ, the second mode, lands at 8 + 5 = 13.
    for (unsigned r = 8; r <= 14; r++) out.push_back(reg(r));
    // System mode has no SPSR; the 0 keeps its group at kBankedPerMode words.
    out.push_back(mode == kModeSys ? 0 : spsr());
  }
  write_id(UC_ARM_REG_CPSR, saved);
  return out;
}

// FIQ's first; the other modes share r8-r12 with user mode, and each writes the same values.
void Engine::set_banked_regs(const std::vector<uint32_t>& regs) {
  uint32_t saved = cpsr();
  // regs must hold all 48 words in the layout of banked_regs(), since they are read through a bare
  // pointer.
  const uint32_t* v = regs.data();
  for (uint32_t mode : kBankedModes) {
    write_id(UC_ARM_REG_CPSR, (saved & ~0x1Fu) | mode);
    for (unsigned r = 8; r <= 14; r++) set_reg(r, *v++);
    if (mode != kModeSys) set_spsr(*v);
    // Steps over the SPSR word for system mode too, where it is not written.
    v++;
  }
  write_id(UC_ARM_REG_CPSR, saved);
}

}  // namespace velmora::emu
