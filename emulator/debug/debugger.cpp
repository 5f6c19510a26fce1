// emulator/debug/debugger.cpp
#include "emulator/debug/debugger.h"

#include <algorithm>

namespace velmora::emu {
namespace {

// The widest access the processor makes: an access that starts up to this many bytes before a
// range reaches into it (the engine calls a hook for an access by its first address).
constexpr uint32_t kWidestAccess = 4;

}  // namespace

// Static functions the engine can call through plain pointers. The user data leads back to the
// object: the Debugger itself for a breakpoint, the Watchpoint for an access.
struct Debugger::Hooks {
  static void breakpoint(uc_engine*, uint64_t addr, uint32_t, void* d) {
    static_cast<Debugger*>(d)->on_breakpoint(uint32_t(addr));
  }
  static void access(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t, void* w) {
    const auto* watch = static_cast<const Watchpoint*>(w);
    watch->debugger->on_access(*watch, uint32_t(addr), size);
  }
};

Debugger::Debugger(Engine& cpu, StopBefore stop_before, WatchNote watch_note)
    : cpu_(cpu), stop_before_(std::move(stop_before)), watch_note_(std::move(watch_note)) {}

Debugger::~Debugger() {
  for (const auto& [addr, h] : breakpoints_) cpu_.remove_hook(h);
  for (const Watchpoint& w : watchpoints_) cpu_.remove_hook(w.hook);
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
  // Blocks translated while the hook was set may still call it, so they go too.
  cpu_.forget_code(it->first, it->first + 4);
  breakpoints_.erase(it);
}

void Debugger::add_watchpoint(WatchKind kind, uint32_t addr, uint32_t len) {
  if (len == 0) return;
  for (const Watchpoint& w : watchpoints_)
    if (w.kind == kind && w.addr == addr && w.len == len) return;
  // The hook keeps a pointer to this entry; a std::list never moves its elements when others come
  // or go.
  Watchpoint& w = watchpoints_.emplace_back(Watchpoint{this, kind, addr, len, 0});
  const int type = kind == WatchKind::write  ? UC_HOOK_MEM_WRITE
                   : kind == WatchKind::read ? UC_HOOK_MEM_READ
                                             : UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
  // For addr 0x200100 the hook starts at 0x2000FD, so a word access at 0x2000FE is seen. The min()
  // keeps an addr below 3 from wrapping under zero.
  const uint32_t from = addr - std::min(addr, kWidestAccess - 1);
  w.hook = cpu_.add_hook(type, reinterpret_cast<void*>(Hooks::access), &w, from, addr + len - 1);
}

void Debugger::remove_watchpoint(WatchKind kind, uint32_t addr, uint32_t len) {
  for (auto it = watchpoints_.begin(); it != watchpoints_.end(); ++it) {
    if (it->kind != kind || it->addr != addr || it->len != len) continue;
    // The hook goes first, because its user data is the entry erased next.
    cpu_.remove_hook(it->hook);
    watchpoints_.erase(it);
    return;
  }
}

void Debugger::on_breakpoint(uint32_t addr) {
  // Passes over the held instruction once; with skip_ cleared, coming back to it in a loop stops.
  if (addr == skip_) {
    skip_ = kNone;
    return;
  }
  hit_ = true;
  hold_at(addr);
  stop_before_(addr);
}

void Debugger::on_access(const Watchpoint& w, uint32_t addr, int size) {
  // In 64 bits a range that ends at the top of the address space does not wrap. Four bytes at
  // 0x2000FE end at 0x200102, so they overlap a watch at 0x200100, and 0x200100 is the address
  // noted.
  const uint64_t end = uint64_t(addr) + uint32_t(size);
  if (end <= w.addr || addr >= uint64_t(w.addr) + w.len) return;
  watch_note_(w.kind, std::max(addr, w.addr));
}

}  // namespace velmora::emu
