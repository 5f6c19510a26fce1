// emulator/debug/debugger.cpp
#include "emulator/debug/debugger.h"

namespace velmora::emu {

struct Debugger::Hooks {
  static void breakpoint(uc_engine*, uint64_t addr, uint32_t, void* d) {
    static_cast<Debugger*>(d)->on_breakpoint(uint32_t(addr));
  }
};

Debugger::Debugger(Engine& cpu, StopBefore stop_before)
    : cpu_(cpu), stop_before_(std::move(stop_before)) {}

Debugger::~Debugger() {
  for (const auto& [addr, h] : breakpoints_) cpu_.remove_hook(h);
}

void Debugger::add_breakpoint(uint32_t addr) {
  addr &= ~1u;  // a Thumb address may carry bit 0
  if (breakpoints_.count(addr)) return;
  breakpoints_[addr] =
      cpu_.add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(Hooks::breakpoint), this, addr, addr);
  cpu_.forget_code(addr, addr + 4);  // code translated before has no hook call
}

void Debugger::remove_breakpoint(uint32_t addr) {
  auto it = breakpoints_.find(addr & ~1u);
  if (it == breakpoints_.end()) return;
  cpu_.remove_hook(it->second);
  cpu_.forget_code(it->first, it->first + 4);
  breakpoints_.erase(it);
}

void Debugger::on_breakpoint(uint32_t addr) {
  if (addr == skip_) {
    skip_ = kNone;
    return;
  }
  hit_ = true;
  stop_before_(addr);
}

}  // namespace velmora::emu
