// emulator/debug/debugger.cpp
#include "emulator/debug/debugger.h"

namespace velmora::emu {

struct Debugger::Hooks {
  static void breakpoint(uc_engine*, uint64_t addr, uint32_t, void* d) {
    static_cast<Debugger*>(d)->on_breakpoint(uint32_t(addr));
  }
  static void step(uc_engine*, uint64_t addr, uint32_t, void* d) {
    static_cast<Debugger*>(d)->on_step(uint32_t(addr));
  }
};

Debugger::Debugger(Engine& cpu, StopBefore stop_before)
    : cpu_(cpu), stop_before_(std::move(stop_before)) {}

Debugger::~Debugger() {
  for (const auto& [addr, h] : breakpoints_) cpu_.remove_hook(h);
  if (step_hook_) cpu_.remove_hook(step_hook_);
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

void Debugger::begin_step(uint32_t pc) {
  hold_at(pc);
  step_hook_ = cpu_.add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(Hooks::step), this);
  step_seen_ = 0;
  step_done_ = false;
  fresh_ = {kNone, kNone};
}

void Debugger::end_step() {
  cpu_.remove_hook(step_hook_);
  step_hook_ = 0;
  for (uint32_t at : fresh_)
    if (at != kNone) cpu_.forget_code(at, at + 4);  // their hook calls lead nowhere now
}

// The step hook is only in blocks translated after it was added. The block the step starts
// in is translated afresh (the slice stops before it once); the next block starts after the
// one instruction, so the step ends there, before it runs.
Debugger::StepAt Debugger::step_block(uint32_t addr) {
  if (step_seen_ > 0) {
    step_done_ = true;
    hold_at(addr);
    fresh_[1] = addr;
    return StepAt::Done;
  }
  if (addr == fresh_[0]) return StepAt::Run;
  fresh_[0] = addr;
  cpu_.forget_code(addr, addr + 4);
  return StepAt::Translate;
}

void Debugger::on_breakpoint(uint32_t addr) {
  if (addr == skip_) {
    skip_ = kNone;
    return;
  }
  hit_ = true;
  hold_at(addr);
  stop_before_(addr);
}

void Debugger::on_step(uint32_t addr) {
  if (step_seen_++ == 0) return;  // the instruction to execute
  step_done_ = true;
  hold_at(addr);
  stop_before_(addr);
}

}  // namespace velmora::emu
