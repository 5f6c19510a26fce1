// emulator/core/machine.cpp: the memory map and the run loop. The core itself is in engine.cpp,
// exception entry in exceptions.cpp, fault reports in fault_report.cpp, breakpoints and
// steps in debugger.cpp, idle fast-forward in fast_forward.cpp.
#include "emulator/core/machine.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "emulator/core/exceptions.h"
#include "emulator/core/input_file.h"

namespace velmora::emu {
namespace {

// The slice's end address: it lies in the peripheral window, where nothing executes, so the
// engine only ends a slice there when the image jumps to it (the fetch fault it is).
constexpr uint32_t kUntil = 0xFFFFFFFC;

uint32_t arm_branch(uint32_t from, uint32_t to) {
  return 0xEA000000u | (((to - from - 8) >> 2) & 0x00FFFFFFu);
}

}  // namespace

struct Machine::Hooks {
  static void block(uc_engine*, uint64_t addr, uint32_t size, void* m) {
    static_cast<Machine*>(m)->on_block(uint32_t(addr), size);
  }
  static uint64_t mmio_read(uc_engine*, uint64_t off, unsigned size, void* m) {
    return static_cast<Machine*>(m)->on_mmio_read(uint32_t(kPeriphBase + off), size);
  }
  static void mmio_write(uc_engine*, uint64_t off, unsigned size, uint64_t value, void* m) {
    static_cast<Machine*>(m)->on_mmio_write(uint32_t(kPeriphBase + off), size, uint32_t(value));
  }
  static bool unmapped(uc_engine*, uc_mem_type type, uint64_t addr, int size, int64_t value,
                       void* m) {
    StopKind kind = type == UC_MEM_FETCH_UNMAPPED ? StopKind::FetchUnmapped : StopKind::Unmapped;
    static_cast<Machine*>(m)->on_bad_access(kind, uint32_t(addr), unsigned(size),
                                            type == UC_MEM_WRITE_UNMAPPED, uint32_t(value));
    return false;
  }
  static bool write_prot(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t value, void* m) {
    static_cast<Machine*>(m)->on_bad_access(StopKind::FlashWrite, uint32_t(addr), unsigned(size),
                                            true, uint32_t(value));
    return false;
  }
  // The peripheral window is mapped, but not for fetches.
  static bool fetch_prot(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t, void* m) {
    static_cast<Machine*>(m)->on_bad_access(StopKind::FetchUnmapped, uint32_t(addr), unsigned(size),
                                            false, 0);
    return false;
  }
  static void ram_store(uc_engine*, uc_mem_type, uint64_t, int, int64_t, void* m) {
    static_cast<Machine*>(m)->counters_.ram_stores++;
  }
  static void intr(uc_engine*, uint32_t intno, void* m) {
    static_cast<Machine*>(m)->on_exception(intno);
  }
  static void block_end(uc_engine*, uint64_t addr, uint32_t, void* m) {
    static_cast<Machine*>(m)->on_block_end(uint32_t(addr));
  }
  static void target(uc_engine*, uint64_t addr, uint32_t, void* m) {
    static_cast<Machine*>(m)->on_target(uint32_t(addr));
  }
};

void Machine::UnmapDeleter::operator()(uint8_t* p) const { munmap(p, kReserved); }

Machine::HostMemory Machine::host_memory() {
  void* p = mmap(nullptr, kReserved, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  HostMemory mem(static_cast<uint8_t*>(p));
  std::memset(mem.get() + kFlashBase, 0xFF, kFlashSize);  // erased NOR flash
  std::memset(mem.get() + kRamBase, kRamFill, kRamSize);
  return mem;
}

Machine::Machine() : Machine(Options{}) {}

Machine::Machine(Options opts)
    : opts_(opts),
      memory_(host_memory()),
      ram_(memory_.get() + kRamBase),
      ff_(cpu_, bus_, ram_, kRamBase, kRamSize),
      debugger_(
          cpu_, [this](uint32_t addr) { stop_before(addr); },
          [this](WatchKind kind, uint32_t addr) { on_watch(kind, addr); }) {
  flash_ = memory_.get() + kFlashBase;
  map_memory();
  // A hook removed during a slice is only let go of when the slice ends: end it at the next
  // block (the fast-forward's store watch comes and goes several times in a long slice).
  cpu_.on_removal([](void* m) { static_cast<Machine*>(m)->wake_.raise(WakeUp::kEndSlice); }, this);
  inth_.on_output_change([this](bool irq, bool fiq) {
    if (irq || fiq) wake_.raise(WakeUp::kLine);
  });
  write_boot_stub();
  reset_cpu();
  debugger_changed();
}

Machine::~Machine() = default;

// ---- the memory map -------------------------------------------------------------------------

void Machine::map_memory() {
  cpu_.map(kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_);
  cpu_.map(kRamBase, kRamSize, UC_PROT_ALL, ram_);
  cpu_.map_mmio(kPeriphBase, kPeriphSize, Hooks::mmio_read, Hooks::mmio_write, this);
  cpu_.add_hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(Hooks::block), this);
  cpu_.add_hook(UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(Hooks::unmapped), this);
  cpu_.add_hook(UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(Hooks::write_prot), this);
  cpu_.add_hook(UC_HOOK_MEM_FETCH_PROT, reinterpret_cast<void*>(Hooks::fetch_prot), this);
  cpu_.add_hook(UC_HOOK_INTR, reinterpret_cast<void*>(Hooks::intr), this);
}

// The boot loader stand-in: the reset vector enters the image at 0x20F8 in supervisor mode
// with IRQ and FIQ masked; every other vector branches to its word of the image's vector
// block (0x20A0 + vector - 4).
void Machine::write_boot_stub() {
  std::vector<uint32_t> words(0x2000 / 4, 0);
  words[0] = arm_branch(0x00, 0x20);
  for (uint32_t v = 0x04; v <= 0x1C; v += 4) words[v / 4] = arm_branch(v, kVectorBlock + v - 4);
  words[0x20 / 4] = 0xE321F0D3;  // msr cpsr_c, #0xD3
  words[0x24 / 4] = arm_branch(0x24, kImageEntry);
  std::memcpy(flash_, words.data(), 0x2000);
}

void Machine::reset_cpu() {
  cpu_.set_cpsr(0xD3);
  cpu_.set_reg(15, 0);
  block_end_ = 0;
  hold_block_end(false);
}

void Machine::load_elf(const std::string& path) {
  try {
    load_elf(std::make_shared<const ElfImage>(ElfImage::load(path)));
  } catch (const ElfError& e) {
    throw ImageError(e.what());
  }
}

void Machine::load_elf(std::shared_ptr<const ElfImage> elf) {
  uint32_t lowest = 0xFFFFFFFF;
  for (const auto& seg : elf->segments()) {
    if (seg.bytes.empty()) continue;
    uint64_t end = uint64_t(seg.paddr) + seg.bytes.size();
    if (seg.paddr < kImageBase || end > kFlashSize)
      throw ImageError(elf->path() + ": segment at " + hex32(seg.paddr) + " lies outside flash " +
                       hex32(kImageBase) + "-" + hex32(kFlashSize - 1));
    lowest = std::min(lowest, seg.paddr);
  }
  if (lowest != kImageBase)
    throw ImageError(elf->path() + ": image does not start at 0x2000 (lowest load address " +
                     (lowest == 0xFFFFFFFF ? std::string("none") : hex32(lowest)) + ")");
  for (const auto& seg : elf->segments())
    if (!seg.bytes.empty()) std::memcpy(flash_ + seg.paddr, seg.bytes.data(), seg.bytes.size());
  elf_ = std::move(elf);
  image_hash_.reset();
  cpu_.forget_code(kFlashBase, kFlashBase + kFlashSize);
  reset_cpu();
}

size_t Machine::load_bin(const std::string& path) {
  std::vector<uint8_t> b;
  try {
    b = read_input_file(path, kFlashSize - kImageBase, "the flash from 0x2000");
  } catch (const InputFileError& e) {
    throw ImageError(e.what());
  }
  if (b.empty()) throw ImageError(path + ": empty: no image to run");
  load_flash(kImageBase, b);
  reset_cpu();
  return b.size();
}

void Machine::load_flash(uint32_t address, const std::vector<uint8_t>& bytes) {
  if (uint64_t(address) + bytes.size() > kFlashSize)
    throw ImageError("flash contents at " + hex32(address) + " run past the end of flash");
  std::memcpy(flash_ + address, bytes.data(), bytes.size());
  cpu_.forget_code(kFlashBase, kFlashBase + kFlashSize);
  image_hash_.reset();
}

bool Machine::read_mem(uint32_t addr, void* out, size_t n) const {
  if (uint64_t(addr) + n <= kFlashSize) {
    std::memcpy(out, flash_ + addr, n);
    return true;
  }
  if (addr >= kRamBase && uint64_t(addr) + n <= uint64_t(kRamBase) + kRamSize) {
    std::memcpy(out, ram_ + (addr - kRamBase), n);
    return true;
  }
  return false;
}

std::vector<uint8_t> Machine::read_bytes(uint32_t addr, size_t n) const {
  std::vector<uint8_t> out(n);
  if (!read_mem(addr, out.data(), n))
    throw std::out_of_range("read of " + std::to_string(n) + " bytes at " + hex32(addr) +
                            " outside flash and SRAM");
  return out;
}

uint32_t Machine::read32(uint32_t addr) const {
  auto b = read_bytes(addr, 4);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
uint16_t Machine::read16(uint32_t addr) const {
  auto b = read_bytes(addr, 2);
  return uint16_t(b[0] | b[1] << 8);
}
uint8_t Machine::read8(uint32_t addr) const { return read_bytes(addr, 1)[0]; }

void Machine::write_ram(uint32_t addr, const void* data, size_t n) {
  if (addr < kRamBase || uint64_t(addr) + n > uint64_t(kRamBase) + kRamSize)
    throw std::out_of_range("write at " + hex32(addr) + " outside SRAM");
  if (outside_write_) outside_write_({OutsideWrite::What::memory, addr, 0, data, n});
  std::memcpy(ram_ + (addr - kRamBase), data, n);
  cpu_.forget_code(addr, addr + n);  // in case code runs from there
  ff_.invalidate();
}

uint32_t Machine::symbol(const std::string& name) const {
  if (!elf_) throw ElfError("no ELF image loaded: no symbol " + name);
  return elf_->require_symbol(name);
}

// The supervisor stack grows towards the image's RAM data, which ends with .bss.
uint32_t Machine::stack_low_water(StackId id) const {
  uint32_t floor = kRamBase;
  if (elf_) {
    if (const ElfSection* bss = elf_->section(".bss"))
      floor = std::max(floor, std::min(bss->addr + bss->size, stack_top(StackId::Svc)));
  }
  return velmora::emu::stack_low_water(id, ram_, kRamBase, kRamFill, floor);
}

uint32_t Machine::stack_used(StackId id) const { return stack_top(id) - stack_low_water(id); }

void Machine::set_reg(unsigned n, uint32_t value) {
  if (outside_write_) outside_write_({OutsideWrite::What::reg, n, value, nullptr, 0});
  cpu_.set_reg(n, value);
  ff_.invalidate();
}

void Machine::set_cpsr(uint32_t value) {
  if (outside_write_) outside_write_({OutsideWrite::What::cpsr, 0, value, nullptr, 0});
  cpu_.set_cpsr(value);
  ff_.invalidate();
}

// ---- the run loop ---------------------------------------------------------------------------

RunResult Machine::run_for(Cycles span) {
  RunResult r = run(nullptr, span);
  off_boundary_ = debugger_.breakpoint_hit();
  return r;
}

RunResult Machine::run_until(const std::function<bool()>& cond, Cycles span) {
  RunResult r = run(&cond, span);
  off_boundary_ = debugger_.breakpoint_hit();
  return r;
}

RunResult Machine::run_to(uint32_t target, Cycles span) {
  break_at_ = target & ~1u;  // a Thumb symbol has bit 0 set
  break_skip_ = pc() == break_at_;
  bool hit = false;
  std::function<bool()> cond = [&] {
    hit = slice_stop_ == SliceStop::Breakpoint && pc() == break_at_;
    return hit;
  };
  RunResult r = run(&cond, span);
  if (hit) debugger_.hold_at(break_at_);
  break_at_ = 1;
  return r;
}

std::optional<Machine::ReturnPoint> Machine::enter_due_interrupt() {
  if (stopped()) return std::nullopt;
  bool acted = sched_.run_due() > 0;
  const ReturnPoint back{pc(), cpsr() & 0x1F, reg(13)};
  bool entered = !stopped() && deliver_interrupts();
  if (acted || entered) ff_activity();
  if (!entered) return std::nullopt;
  return back;
}

// The handler returns with a write of the program counter, so the block hook finds the point
// at a block start; the condition, looked at between slices and before the first, tells a
// return from a visit in another mode or deeper in the stack.
RunResult Machine::run_to_return(const ReturnPoint& back, Cycles span) {
  break_at_ = back.pc;
  break_skip_ = false;
  std::function<bool()> returned = [&] {
    return pc() == back.pc && (cpsr() & 0x1F) == back.mode && reg(13) == back.sp;
  };
  RunResult r = run(&returned, span);
  if (r == RunResult::Condition && !breakpoint_hit()) debugger_.hold_at(back.pc);
  break_at_ = 1;
  return r;
}

void Machine::halt(const std::string& why) {
  if (stopped()) return;
  report_.kind = StopKind::Halted;
  report_.time = now();
  report_.cpsr = cpsr();
  report_.message = why;
  request_stop();
}

void Machine::firmware_error(const Device& dev, const std::string& what) {
  std::string why = dev.name() + ": " + what;
  if (mmio_access_) {
    const MmioAccess& a = *mmio_access_;
    fault(StopKind::FirmwareError, a.addr, a.size, a.write, a.value, why);
    return;
  }
  // Found by a timed event, between instructions: the program counter is where the processor
  // goes on (the block the hook runs the events at, when it does; the engine's own counter
  // is not kept up to date at block starts).
  if (stopped()) return;
  request_stop();
  report_.kind = StopKind::FirmwareError;
  report_.time = now();
  report_.cpsr = cpsr();
  report_.pc = events_at_ != kNotStopped ? events_at_ : pc();
  report_.pc_exact = true;
  report_.recent_blocks = recent_.oldest_first();
  char buf[160];
  std::snprintf(buf, sizeof buf, "firmware error: pc 0x%08x, %s mode, at cycle %llu (%.6f s)",
                report_.pc, mode_name(report_.cpsr), static_cast<unsigned long long>(report_.time),
                to_seconds(report_.time));
  report_.message = why + " - " + buf;
}

// Between slices: due device events, interrupt entry, the condition and the limits. A slice
// runs the CPU up to the next event (or until something asks it to stop).
RunResult Machine::run(const std::function<bool()>* cond, Cycles span, bool may_yield) {
  Cycles start = now();
  run_limit_ = span >= kNever - start ? kNever : start + span;
  slice_stop_ = SliceStop::None;
  debugger_.begin_run(pc());
  events_in_slice_ = !cond && !opts_.realtime;
  watch_stop_ = false;
  const uint64_t instructions = counters_.instructions;
  const bool watched = may_yield && opts_.yield_after.count() > 0;
  if (watched) {
    if (!watchdog_) watchdog_ = std::make_unique<WallWatchdog>([this] { wake_.ask_yield(); });
    watchdog_->arm(WallWatchdog::Clock::now() + opts_.yield_after);
  }
  RunResult r = run_slices(cond);
  if (watched) watchdog_->disarm();
  wake_.clear_yield();
  debugger_.end_run(counters_.instructions != instructions);
  return r;
}

RunResult Machine::run_slices(const std::function<bool()>* cond) {
  for (;;) {
    if (stopped()) return RunResult::Stopped;
    // run_near's target (a step's end, too): before the work due there, which waits to be
    // done before the next instruction, by the next run.
    if (target_insn_ && (target_reached_ || counters_.instructions >= target_insn_))
      return RunResult::Condition;
    // Inside a block the events and an interrupt wait for its end (a raised line stays noted
    // until then).
    if (!inside_block()) {
      hold_block_end(false);
      bool acted = sched_.run_due() > 0;
      while (deliver_interrupts()) acted = true;
      if (acted || wake_.pending(WakeUp::kStop | WakeUp::kLine)) ff_activity();
      wake_.clear(WakeUp::kLine);
    }
    if (stopped()) return RunResult::Stopped;
    if (opts_.realtime) pacer_.pace(now());
    if (debugger_.breakpoint_hit() || watch_stop_) return RunResult::Condition;
    if (cond && (*cond)()) return RunResult::Condition;
    if (now() >= run_limit_) return RunResult::TimeLimit;
    if (wake_.yield_asked()) return RunResult::Yielded;
    run_slice();
  }
}

void Machine::run_slice() {
  deadline_ = std::min(sched_.next_time(), run_limit_);
  if (opts_.realtime) deadline_ = std::min(deadline_, now() + 10_ms);
  uint32_t c = cpsr();
  if (pc() <= 0x1C && !(c & kCpsrThumb) && cpu_.needs().machine_takes_vector_links)
    take_vector_links();
  watch_unmask_ =
      (inth_.irq_asserted() && (c & kCpsrIrqMask)) || (inth_.fiq_asserted() && (c & kCpsrFiqMask));
  wake_.clear(WakeUp::kStop | WakeUp::kEndSlice);
  slice_stop_ = SliceStop::None;
  wake_.raise(WakeUp::kCpsr);  // nothing is known of the processor's state yet
  counters_.slices++;
  // The engine takes the state to start in from bit 0 of the address, as a BX does.
  stopped_before_ = kNotStopped;
  uc_err err = UC_ERR_OK;
  if (uint32_t at = pc(); at == kUntil) {
    on_bad_access(StopKind::FetchUnmapped, at, (c & kCpsrThumb) ? 2 : 4, false, 0);
  } else {
    err = cpu_.start(at | ((c & kCpsrThumb) ? 1 : 0), kUntil);
    resume_where_stopped();
  }
  if (err == UC_ERR_INSN_INVALID && !stopped()) {
    on_exception(kExcpUdef);
    return;
  }
  if (err != UC_ERR_OK && !stopped())
    fault(StopKind::EngineError, pc(), 0, false, 0,
          std::string("the CPU engine stopped: ") + uc_strerror(err));
  if (opts_.deliver_exceptions && deliver_abort()) return;
  if (pending_exception_) {
    uint32_t intno = *pending_exception_;
    pending_exception_.reset();
    uint32_t here = pc();
    if (intno == kExcpSwi) {
      enter_software_interrupt(cpu_, here);
      after_exception_entry();
    } else if (!stopped()) {
      fault(StopKind::EngineError, here, 0, false, 0,
            "unexpected processor exception " + std::to_string(intno));
    }
  }
}

// A slice the block hook ended resumes at the block it stopped before. The engine puts its
// program counter back there itself, except while any instruction hook exists (a breakpoint, a
// step): it then takes every instruction to have kept the counter up to date, which a hook on
// one address does only there, and leaves it where it was last written, the start of an
// earlier block of the chain. The next slice ran that stretch again (a push twice, a return to
// nowhere).
void Machine::resume_where_stopped() {
  if (stopped_before_ == kNotStopped) return;
  if (pc() != stopped_before_) cpu_.set_pc(stopped_before_, cpu_.thumb());
  stopped_before_ = kNotStopped;
}

bool Machine::deliver_interrupts() {
  switch (take_interrupt(cpu_, inth_.irq_asserted(), inth_.fiq_asserted(), pc())) {
    case InterruptTaken::None:
      return false;
    case InterruptTaken::Fiq:
      counters_.fiqs++;
      break;
    case InterruptTaken::Irq:
      counters_.irqs++;
      break;
  }
  after_exception_entry();
  return true;
}

// With exception delivery on, a data access outside the map or a store to flash becomes a
// data abort, an instruction fetch outside the map a prefetch abort. Bus errors inside the
// peripheral window still stop the board: the engine cannot stop at the very access there.
bool Machine::deliver_abort() {
  StopKind k = report_.kind;
  bool data = (k == StopKind::Unmapped || k == StopKind::FlashWrite) && report_.pc_exact;
  bool fetch = k == StopKind::FetchUnmapped;
  if (!data && !fetch) return false;
  uint32_t at = fetch ? report_.address : report_.pc;
  report_ = StopReport{};
  wake_.clear(WakeUp::kStop);
  if (data)
    enter_data_abort(cpu_, at);
  else
    enter_prefetch_abort(cpu_, at);
  after_exception_entry();
  counters_.aborts++;
  return true;
}

// The block about to execute is charged in full when it begins; a stop inside it gives the
// rest back (give_back_rest_of_block). The hook runs for every block the engine executes, so
// its common path makes no call: what is rarely true is tested at once and handled out of line
// (block_slow: the deadline and the other checks; block_visit: fast-forward's anchor work),
// each of which then charges the block the same way (charge).
void Machine::block_slow(uint32_t addr, uint32_t size) {
  // The usual reason, after a BX: the state to look up, and nothing else pending.
  if (wake_.only(WakeUp::kThumbBit) && addr != break_at_) {
    const Cycles quiet = quiet_check();
    if (sched_.now() < quiet) {
      state_ = cpu_.thumb() ? &kThumbState : &kArmState;
      wake_.clear(WakeUp::kThumbBit);
      wake_.look_from(quiet);
      return checked_block(addr, size);
    }
  }
  // With observers of every block and nothing else pending: each block comes here, and only
  // the quiet cycle and a stop inside a block need looking at.
  if (wake_.only(WakeUp::kObserve) && addr != break_at_ && !target_hook_ && !inside_block() &&
      sched_.now() < quiet_check())
    return observed_block(addr, size);
  if (!block_checks(addr, size)) {
    stopped_before_ = addr;
    return;
  }
  // The target's block, translated again with the hook's call, may end sooner: it is charged
  // as it was before, so its register accesses see the time they see in a run without the stop.
  if (addr == aimed_block_ && target_hook_ && size < aimed_size_) size = aimed_size_;
  if (inside_block() && !fits_block_end(addr, size)) {
    stopped_before_ = addr;
    return;
  }
  if (wake_.pending(WakeUp::kObserve)) return observed_block(addr, size);
  checked_block(addr, size);
}

// With block observers every block comes here (WakeUp::kObserve): it runs as it would
// without them, then they are told of it.
void Machine::observed_block(uint32_t addr, uint32_t size) {
  const Cycles from = sched_.now();
  const bool thumb = state_->thumb;
  checked_block(addr, size);
  for (RunObserver* o : block_observers_) o->block(addr, size, thumb, from, sched_.now());
}

// The first block after a stop inside a block is the rest of that block, translated afresh
// from where the run goes on. When the engine made it run past the end it had before, it is
// charged only up to there, and a hook on the instruction at the end stops it: armed before
// the block first runs (the slice stops before it, and the engine translates it again with the
// hook's call in it). False: the block does not run now.
bool Machine::fits_block_end(uint32_t addr, uint32_t& size) {
  if (counters_.instructions + instructions_in(size, state_->thumb) <= block_end_) return true;
  if (!end_hook_) {
    hold_block_end(true);
    slice_stop_ = SliceStop::Request;
    cpu_.stop();
    return false;
  }
  size = block_end_addr_ - addr;
  return true;
}

void Machine::hold_block_end(bool on) {
  if (on == (end_hook_ != 0)) return;
  cpu_.set_hook(end_hook_, on, UC_HOOK_CODE, reinterpret_cast<void*>(Hooks::block_end), this,
                block_end_addr_, block_end_addr_);
  cpu_.forget_code(block_end_addr_, block_end_addr_ + 4);
}

// The rest of a block charged up to its end before the stop has reached that end: the run
// stops there, at the block boundary of a run that never stopped.
void Machine::on_block_end(uint32_t addr) {
  if (cur_block() + cur_block_size_ != addr || counters_.instructions != block_end_) return;
  slice_stop_ = SliceStop::Request;
  cpu_.stop();
}

void Machine::block_visit(uint32_t addr, uint32_t size) {
  if (ff_.visit(addr, counters_.blocks)) fast_forward(sched_.now_ref());
  if (ff_.resting()) {
    // Blocks go past it unseen until an activity or the end of the rest (block_checks).
    ff_watch_ = false;
    ff_wake_at_ = sched_.now() + ff_.rest_cycles();
    wake_.no_later_than(ff_wake_at_);
  }
  charge(addr, size);
}

void Machine::ff_activity() {
  ff_.on_activity();
  ff_watch_ = ff_on_ && !ff_.resting();  // a rest after repeated give-ups lasts its time
}

// The block hook's rare cases, in order: the deadline (events due inside the slice, or the end
// of it), a stop asked for, a raised interrupt line, the run_to target, a debugger step, and the
// processor state to read after a block that may have changed it. False: the block does not
// run now (the slice ends). The block hook comes here when the time reaches wake_.at(), which
// is the deadline, or 0 while one of the others is pending (wake_up.h).
bool Machine::block_checks(uint32_t addr, uint32_t size) {
  if (target_insn_ && counters_.instructions >= target_insn_) {
    debugger_.hold_at(addr);
    slice_stop_ = SliceStop::Request;
    cpu_.stop();
    return false;
  }
  const bool inside = inside_block();  // the rest of a block after a stop: nothing is due yet
  if (wake_.pending(WakeUp::kStop | WakeUp::kEndSlice) || wake_.yield_asked() ||
      (!inside && (sched_.now() >= deadline_ || wake_.pending(WakeUp::kLine)))) {
    if (inside || wake_.pending(WakeUp::kEndSlice) || wake_.yield_asked() ||
        !(events_in_slice_ && run_events_here(addr))) {
      slice_stop_ = wake_.pending(WakeUp::kStop) ? SliceStop::Request : SliceStop::Deadline;
      cpu_.stop();
      return false;
    }
  }
  if (addr == break_at_ && at_run_to_target()) return false;
  if (wake_.pending(WakeUp::kCpsr)) {
    if (read_processor_state()) return false;
  } else if (wake_.pending(WakeUp::kThumbBit)) {
    state_ = cpu_.thumb() ? &kThumbState : &kArmState;  // a BX changes nothing else
  }
  wake_.clear(WakeUp::kCpsr | WakeUp::kThumbBit);
  if (target_insn_ && !aim_at_target(addr, size)) return false;
  if (!ff_watch_ && ff_on_ && sched_.now() >= ff_wake_at_) {
    ff_.wake();
    ff_watch_ = true;
  }
  // The state is known again at the end of this block's hook.
  wake_.look_from(quiet_check());
  return true;
}

// From an exception vector the processor follows links to the image's handler: the boot loader
// stand-in branches to the image's vector block, whose word (in flash) loads the program counter
// from a RAM slot word, which loads it from the word 0x1C past the slot (ldr pc, [pc, #0x14]).
// Executed by the engine, the slot leaves translated code in the first SRAM page, which holds the
// image's data too, and an engine before 2.1 then checks every store to that page against that
// code, at several times the cost of a store. So on such an engine the machine takes the links
// itself, at the same cost in cycles and instructions, as long as the block hook would have let
// each one run: before the deadline, not at a run_to target, and never under the debugger.
void Machine::take_vector_links() {
  if (debugger_.active() || target_insn_) return;
  uint32_t at = pc();
  Cycles t = now();
  uint32_t links[4];
  unsigned taken = 0;
  for (; taken < 4 && t < deadline_ && at != break_at_; taken++) {
    std::optional<uint32_t> next =
        link_target(at, [this](uint32_t a, uint32_t* w) { return read_mem(a, w, 4); });
    if (!next) break;
    t += fetch_cycles(at, 4, false);
    links[taken] = at;
    at = *next;
  }
  if (taken == 0 || !code_at(at, 4)) return;
  for (unsigned i = 0; i < taken; i++) recent_.add(links[i]);
  cur_block_size_ = 0;  // the trail's last entry is a link, run in full
  for (unsigned i = 0; i < taken && wake_.pending(WakeUp::kObserve); i++) {
    Cycles from = now();
    sched_.set_now(from + fetch_cycles(links[i], 4, false));
    for (RunObserver* o : block_observers_) o->block(links[i], 4, false, from, now());
  }
  sched_.set_now(t);
  counters_.instructions += taken;
  cpu_.set_reg(15, at);
}

// A loop proven idle at its anchor: time moves on by whole rounds of it, to just before the
// next event (the deadline).
void Machine::fast_forward(Cycles& now) {
  FastForward::Skip skip = ff_.at_anchor(now, counters_.instructions, deadline_, mode_changes_);
  if (skip.cycles == 0) return;
  now += skip.cycles;
  counters_.instructions += skip.instructions;
  counters_.idle_skipped += skip.cycles;
  counters_.fast_forwards++;
  for (RunObserver* o : block_observers_) o->idle_rounds(skip.round, skip.cycles / skip.round);
}

// What the run loop does between slices when nothing waits for a condition, done at the block
// boundary itself, without leaving the engine: due events, and an interrupt line that went
// active while the processor masks it. True: the slice goes on. An interrupt to enter, a stop
// request or the end of the run still end it.
bool Machine::run_events_here(uint32_t addr) {
  if (wake_.pending(WakeUp::kStop) || now() >= run_limit_) return false;
  events_at_ = addr;
  bool acted = sched_.run_due() > 0;
  events_at_ = kNotStopped;
  if (wake_.pending(WakeUp::kStop) || stopped()) return false;
  bool irq = inth_.irq_asserted(), fiq = inth_.fiq_asserted();
  if (irq || fiq) {
    uint32_t c = cpu_.cpsr();
    if ((irq && !(c & kCpsrIrqMask)) || (fiq && !(c & kCpsrFiqMask))) return false;
    watch_unmask_ = true;
  }
  if (acted || wake_.pending(WakeUp::kLine)) ff_activity();
  wake_.clear(WakeUp::kLine);
  deadline_ = std::min(sched_.next_time(), run_limit_);
  return true;
}

bool Machine::at_run_to_target() {
  if (break_skip_) {
    break_skip_ = false;
    return false;
  }
  slice_stop_ = SliceStop::Breakpoint;
  break_skip_ = true;
  cpu_.stop();
  return true;
}

// CPSR after a block that may have changed it (and at the start of a slice): the state the
// next block runs in, and whether it unmasked an interrupt that waits. Only such blocks can
// unmask one, so the check costs nothing elsewhere.
bool Machine::read_processor_state() {
  uint32_t c = cpu_.cpsr();
  state_ = (c & kCpsrThumb) ? &kThumbState : &kArmState;
  if ((c & 0x1F) != mode_) {
    mode_ = c & 0x1F;
    mode_changes_++;
    for (RunObserver* o : run_observers_) o->mode(now(), mode_);
  }
  if (watch_unmask_ && !inside_block() && interrupt_deliverable(c)) {
    slice_stop_ = SliceStop::Request;
    cpu_.stop();
    return true;
  }
  return false;
}

void Machine::stop_before(uint32_t addr) {
  give_back_rest_of_block(addr);
  slice_stop_ = SliceStop::Request;
  cpu_.stop();
}

// The instructions from addr on have not run. What falls due in the block waits for its end:
// the end of the block the run was in when it first stopped inside it. The rest of it, run
// after a stop, may be translated into other blocks.
void Machine::give_back_rest_of_block(uint32_t addr) {
  const uint32_t block = cur_block();
  if (addr < block || addr >= block + cur_block_size_) return;
  const bool thumb = state_->thumb;
  const uint32_t rest = block + cur_block_size_ - addr;
  if (counters_.instructions - instructions_in(cur_block_size_, thumb) >= block_end_) {
    block_end_ = counters_.instructions;
    block_end_addr_ = block + cur_block_size_;
  }
  sched_.now_ref() -= fetch_cycles(addr, rest, thumb);
  counters_.instructions -= instructions_in(rest, thumb);
  cur_block_size_ = addr - block;
}

uint64_t Machine::on_mmio_read(uint32_t addr, unsigned size) {
  mmio_access_ = MmioAccess{addr, size, false, 0};
  auto v = bus_.read(addr, size);
  mmio_access_.reset();
  // A quiet read leaves a loop that polls the register a candidate for fast-forward; an event
  // that ran first only makes it prove itself again.
  if (ff_enabled()) {
    if (!bus_.last_read_quiet()) {
      ff_.on_device_access();
    } else {
      if (bus_.events_ran()) ff_activity();
      if (v) ff_.on_quiet_read(addr, size, *v);
    }
  }
  deadline_ = std::min(deadline_, sched_.next_time());  // the access may have set up an event
  wake_.no_later_than(deadline_);
  if (!v) {
    fault(StopKind::BusError, addr, size, false, 0, "read that no device answers");
    return 0;
  }
  return *v;
}

void Machine::on_mmio_write(uint32_t addr, unsigned size, uint32_t value) {
  if (ff_enabled()) ff_.on_device_access();
  mmio_access_ = MmioAccess{addr, size, true, value};
  bool answered = bus_.write(addr, size, value);
  mmio_access_.reset();
  deadline_ = std::min(deadline_, sched_.next_time());
  wake_.no_later_than(deadline_);
  if (!answered) fault(StopKind::BusError, addr, size, true, value, "write that no device answers");
}

void Machine::on_bad_access(StopKind kind, uint32_t addr, unsigned size, bool write,
                            uint32_t value) {
  const bool window = addr >= kPeriphBase;
  const char* what = kind == StopKind::FlashWrite ? "store to flash"
                     : kind == StopKind::FetchUnmapped
                         ? (window ? "instruction fetch from the peripheral window"
                                   : "instruction fetch outside the memory map")
                     : write ? "write outside the memory map"
                             : "read outside the memory map";
  fault(kind, addr, size, write, value, what);
}

// A software interrupt is entered between slices; an undefined instruction or an abort is
// delivered to the image or stops the run with a report.
void Machine::on_exception(uint32_t intno) {
  if (intno == kExcpSwi) {
    pending_exception_ = intno;
    cpu_.stop();
    return;
  }
  uint32_t at = pc();
  if (opts_.deliver_exceptions) {
    bool entered = true;
    if (intno == kExcpUdef)
      enter_undefined(cpu_, at, cpu_.cpsr() & kCpsrThumb);
    else if (intno == kExcpPrefetchAbort)
      enter_prefetch_abort(cpu_, at);
    else if (intno == kExcpDataAbort)
      enter_data_abort(cpu_, at);
    else
      entered = false;
    if (entered) after_exception_entry();
    return;
  }
  StopKind kind = intno == kExcpUdef ? StopKind::UndefinedInstruction : StopKind::EngineError;
  std::string what =
      intno == kExcpUdef ? "undefined instruction" : "processor exception " + std::to_string(intno);
  uint32_t word = 0;
  read_mem(at, &word, 4);
  fault(kind, at, 4, false, word, what);
  report_.pc = at;
  report_.pc_exact = true;
  cpu_.stop();
}

void Machine::fault(StopKind kind, uint32_t addr, unsigned size, bool write, uint32_t value,
                    const std::string& what) {
  request_stop();
  if (stopped()) return;  // the first fault is the one reported
  report_.kind = kind;
  report_.address = addr;
  report_.size = size;
  report_.write = write;
  report_.value = value;
  report_.time = now();
  report_.cpsr = cpsr();
  std::optional<uint32_t> exact;
  if (cur_block_size_ > 0)
    exact = find_access_pc([this](uint32_t a, uint32_t* w) { return read_mem(a, w, 4); },
                           [this](unsigned n) { return reg(n); }, cur_block(), cur_block_size_,
                           state_->thumb, addr);
  report_.pc = exact.value_or(cur_block());
  report_.pc_exact = exact.has_value();
  report_.recent_blocks = recent_.oldest_first();
  report_.message = fault_message(report_, what);
}

const Counters& Machine::counters() const {
  counters_.cycles = now();
  return counters_;
}

void Machine::count_ram_stores(bool on) {
  cpu_.set_hook(store_hook_, on, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(Hooks::ram_store), this,
                kRamBase, kRamBase + kRamSize - 1);
}

void Machine::add_run_observer(RunObserver& o, bool blocks) {
  run_observers_.push_back(&o);
  if (blocks) block_observers_.push_back(&o);
  wake_.set(WakeUp::kObserve, !block_observers_.empty());
  o.mode(now(), cpu_.cpsr() & 0x1F);
}

void Machine::remove_run_observer(RunObserver& o) {
  std::erase(run_observers_, &o);
  std::erase(block_observers_, &o);
  wake_.set(WakeUp::kObserve, !block_observers_.empty());
}

void Machine::tell_exception() {
  uint32_t mode = cpu_.cpsr() & 0x1F, lr = cpu_.reg(14);
  for (RunObserver* o : run_observers_) o->exception(now(), mode, lr);
}

void Machine::set_fast_forward(bool on) {
  opts_.fast_forward = on;
  debugger_changed();
  ff_.drop_anchor();
}

void Machine::add_breakpoint(uint32_t addr) {
  debugger_.add_breakpoint(addr);
  debugger_changed();
  ff_.drop_anchor();
}

void Machine::remove_breakpoint(uint32_t addr) {
  debugger_.remove_breakpoint(addr);
  debugger_changed();
}

bool Machine::add_watchpoint(WatchKind kind, uint32_t addr, uint32_t len) {
  if (len == 0 || addr < kRamBase || uint64_t(addr) + len > uint64_t(kRamBase) + kRamSize)
    return false;
  debugger_.add_watchpoint(kind, addr, len);
  debugger_changed();
  ff_.drop_anchor();
  return true;
}

void Machine::remove_watchpoint(WatchKind kind, uint32_t addr, uint32_t len) {
  debugger_.remove_watchpoint(kind, addr, len);
  debugger_changed();
}

// From the engine, during the access: the block that makes it, by the instruction counts at its
// start and end (it was charged in full when it began).
void Machine::on_watch(WatchKind kind, uint32_t addr) {
  const uint64_t to = counters_.instructions;
  const WatchHit hit{kind, addr, to - instructions_in(cur_block_size_, state_->thumb), to};
  if (watch_hits_.count++ == 0) watch_hits_.first = hit;
  watch_hits_.last = hit;
  if (!watch_stops_) return;
  watch_stop_ = true;
  request_stop();
}

// Near its target, at every block start: the block the target lies in gets a hook on the
// target's instruction (the slice stops before the block once, and the engine translates it
// again with the hook's call); the block as it was is kept (aimed_block_), whose end is where
// the work due in it waits after the stop. A target at a block's start stops the slice before
// that block (block_checks), before the work due there.
bool Machine::aim_at_target(uint32_t addr, uint32_t size) {
  const uint64_t here = counters_.instructions;
  if (here + instructions_in(size, state_->thumb) <= target_insn_) return true;
  uint32_t k = uint32_t(target_insn_ - here);  // instructions into the block
  if (state_->thumb && splits_bl(addr, k)) k--;
  const uint32_t at = addr + (k << state_->insn_shift);
  if (at == target_at_) return true;
  aimed_block_ = addr;
  aimed_size_ = size;
  aim_hook(at);
  slice_stop_ = SliceStop::Request;
  cpu_.stop();
  return false;
}

// Whether the k-th halfword of the Thumb code at addr is the second of a BL's two.
bool Machine::splits_bl(uint32_t addr, uint32_t k) const {
  const uint8_t* code = code_at(addr, 2 * (k + 1));
  if (!code) return false;
  auto half = [code](uint32_t i) { return uint16_t(code[2 * i] | code[2 * i + 1] << 8); };
  for (uint32_t i = 0; i < k; i++) {
    if ((half(i) & 0xF800) != 0xF000 || (half(i + 1) & 0xF800) != 0xF800) continue;
    if (i + 1 == k) return true;
    i++;
  }
  return false;
}

void Machine::aim_hook(uint32_t at) {
  if (target_hook_) {
    cpu_.remove_hook(target_hook_);
    target_hook_ = 0;
    cpu_.forget_code(target_at_, target_at_ + 4);
  }
  target_at_ = at;
  if (at & 1) return;
  target_hook_ = cpu_.add_hook(UC_HOOK_CODE, reinterpret_cast<void*>(Hooks::target), this, at, at);
  cpu_.forget_code(at, at + 4);
}

void Machine::on_target(uint32_t addr) {
  const uint32_t rest = cur_block() + cur_block_size_ - addr;
  const uint64_t here = counters_.instructions - instructions_in(rest, state_->thumb);
  if (addr != target_at_ || here > target_insn_ || here + 1 < target_insn_) return;
  target_reached_ = true;
  debugger_.hold_at(addr);
  stop_before(addr);
}

RunResult Machine::run_to_instruction(uint64_t target, Cycles span, bool stop_at_breakpoints) {
  const Cycles end = span >= kNever - now() ? kNever : now() + span;
  // A slice may overrun its limit by one block, which holds fewer than kStepZone instructions,
  // and an instruction takes at least one cycle: a run of (instructions still to go -
  // kStepZone) cycles never passes the target.
  while (counters_.instructions + kStepZone < target) {
    if (stopped()) return RunResult::Stopped;
    if (now() >= end) return RunResult::TimeLimit;
    const uint64_t left = target - counters_.instructions - kStepZone;
    const RunResult r = run_for(std::min<Cycles>(left, end - now()));
    if (r == RunResult::Stopped) return r;
    if (stop_at_breakpoints && (breakpoint_hit() || watch_stop_)) return RunResult::Condition;
  }
  return run_near(target, end - now(), stop_at_breakpoints);
}

// Within kStepZone of the target: block by block, then the hook on the target's instruction.
RunResult Machine::run_near(uint64_t target, Cycles span, bool stop_at_breakpoints) {
  if (stopped()) return RunResult::Stopped;
  const Cycles end = span >= kNever - now() ? kNever : now() + span;
  target_insn_ = target;
  target_changed();
  target_reached_ = false;
  debugger_changed();
  ff_.drop_anchor();
  const std::function<bool()> there = [this] { return false; };
  RunResult r = RunResult::Condition;
  while (counters_.instructions < target && !target_reached_ && !stopped() && now() < end) {
    r = run(&there, end - now(), false);
    if (stop_at_breakpoints && (breakpoint_hit() || watch_stop_)) break;
  }
  target_insn_ = 0;
  target_changed();
  aim_hook(1);
  aimed_block_ = 1;
  debugger_changed();
  off_boundary_ = true;
  if (stopped()) return RunResult::Stopped;
  if (r == RunResult::Stopped) return r;
  if (stop_at_breakpoints && (breakpoint_hit() || watch_stop_)) return RunResult::Condition;
  return target_reached_ || counters_.instructions == target ? RunResult::Condition
                                                             : RunResult::TimeLimit;
}

bool Machine::work_due() const {
  if (inside_block() || stopped()) return false;
  return sched_.next_time() <= now() || interrupt_deliverable(cpu_.cpsr());
}

void Machine::do_due_work() {
  if (inside_block() || stopped()) return;
  bool acted = sched_.run_due() > 0;
  while (deliver_interrupts()) acted = true;
  if (acted || wake_.pending(WakeUp::kLine)) ff_activity();
  wake_.clear(WakeUp::kLine);
}

// A Thumb BL is two instructions to the count and one to the engine: a step runs both.
RunResult Machine::step() {
  uint32_t here = 0;
  const bool bl = (cpsr() & kCpsrThumb) && read_mem(pc(), &here, 4) && (here & 0xF800) == 0xF000 &&
                  (here >> 16 & 0xF800) == 0xF800;
  debugger_.hold_at(pc());  // it executes the instruction whatever breakpoint is on it
  return run_near(counters_.instructions + (bl ? 2 : 1), kNever, false);
}

}  // namespace velmora::emu
