// emulator/machine.cpp
#include "emulator/machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace velmora::emu {
namespace {

// The slice's end address: never executed (it lies in the peripheral window).
constexpr uint64_t kUntil = 0xFFFFFFFC;
// Idle detection: blocks without a device access before an anchor is chosen, anchor visits
// looked at before giving up, and blocks to wait after giving up.
constexpr int64_t kQuietBlocks = 64;
constexpr size_t kMaxVisits = 24;
constexpr int64_t kBackoffBlocks = 20000;

constexpr uint32_t kModeFiq = 0x11, kModeIrq = 0x12, kModeSvc = 0x13, kModeAbt = 0x17,
                   kModeUnd = 0x1B, kModeSys = 0x1F;

// Unicorn's exception numbers for ARM.
constexpr uint32_t kExcpUdef = 1, kExcpSwi = 2, kExcpPrefetchAbort = 3, kExcpDataAbort = 4;

uint32_t arm_branch(uint32_t from, uint32_t to) {
  return 0xEA000000u | (((to - from - 8) >> 2) & 0x00FFFFFFu);
}

double wall_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", v);
  return b;
}

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK)
    throw std::runtime_error(std::string("velmora-emu: ") + what + ": " + uc_strerror(err));
}

}  // namespace

const char* mode_name(uint32_t cpsr) {
  switch (cpsr & 0x1F) {
    case 0x10:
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

std::string StopReport::text() const {
  std::string s = message;
  if (!recent_blocks.empty()) {
    s += "\n  last blocks executed:";
    for (uint32_t a : recent_blocks) s += " " + hex(a);
  }
  return s;
}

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
  static void ram_write(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t value, void* m) {
    static_cast<Machine*>(m)->on_ram_write(uint32_t(addr), unsigned(size), uint64_t(value));
  }
  static void breakpoint_code(uc_engine*, uint64_t addr, uint32_t, void* m) {
    static_cast<Machine*>(m)->on_breakpoint_code(uint32_t(addr));
  }
  static void step_code(uc_engine*, uint64_t addr, uint32_t, void* m) {
    static_cast<Machine*>(m)->on_step_code(uint32_t(addr));
  }
  static void intr(uc_engine*, uint32_t intno, void* m) {
    static_cast<Machine*>(m)->on_exception(intno);
  }
};

Machine::Machine() : Machine(Options{}) {}

Machine::Machine(Options opts) : opts_(opts) {
  check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "cannot start the ARM core");
  check(uc_ctl_set_cpu_model(uc_, int(UC_CPU_ARM_TI925T)), "cannot select the TI925T core");
  map_memory();
  inth_.on_output_change([this](bool irq, bool fiq) {
    if (irq || fiq) request_stop();
  });
  bus_.map(Inth::kBase, Inth::kSize, inth_);
  write_boot_stub();
  reset_cpu();
}

Machine::~Machine() {
  if (uc_) uc_close(uc_);
  std::free(flash_);
  std::free(ram_);
}

void Machine::map_memory() {
  flash_ = static_cast<uint8_t*>(std::aligned_alloc(4096, kFlashSize));
  ram_ = static_cast<uint8_t*>(std::aligned_alloc(4096, kRamSize));
  std::memset(flash_, 0xFF, kFlashSize);  // erased NOR flash
  std::memset(ram_, kRamFill, kRamSize);
  check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_),
        "cannot map flash");
  check(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_), "cannot map SRAM");
  check(uc_mmio_map(uc_, kPeriphBase, kPeriphSize, Hooks::mmio_read, this, Hooks::mmio_write, this),
        "cannot map the peripheral window");
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(Hooks::block), this, 1, 0),
        "block hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(Hooks::unmapped), this,
                    1, 0),
        "unmapped hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(Hooks::write_prot),
                    this, 1, 0),
        "write-protect hook");
  check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(Hooks::intr), this, 1, 0),
        "exception hook");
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
  uint32_t cpsr = 0xD3, pc = 0;
  uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr);
  uc_reg_write(uc_, UC_ARM_REG_PC, &pc);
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
      throw ImageError(elf->path() + ": segment at " + hex(seg.paddr) + " lies outside flash " +
                       hex(kImageBase) + "-" + hex(kFlashSize - 1));
    lowest = std::min(lowest, seg.paddr);
  }
  if (lowest != kImageBase)
    throw ImageError(elf->path() + ": image does not start at 0x2000 (lowest load address " +
                     (lowest == 0xFFFFFFFF ? std::string("none") : hex(lowest)) + ")");
  for (const auto& seg : elf->segments())
    if (!seg.bytes.empty()) std::memcpy(flash_ + seg.paddr, seg.bytes.data(), seg.bytes.size());
  elf_ = std::move(elf);
  uc_ctl_remove_cache(uc_, kFlashBase, kFlashBase + kFlashSize);
  reset_cpu();
}

void Machine::load_bin(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ImageError(path + ": cannot open: " + std::strerror(errno));
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() > kFlashSize - kImageBase) throw ImageError(path + ": larger than the flash");
  load_flash(kImageBase, b);
  reset_cpu();
}

void Machine::load_flash(uint32_t address, const std::vector<uint8_t>& bytes) {
  if (uint64_t(address) + bytes.size() > kFlashSize)
    throw ImageError("flash contents at " + hex(address) + " run past the end of flash");
  std::memcpy(flash_ + address, bytes.data(), bytes.size());
  uc_ctl_remove_cache(uc_, kFlashBase, kFlashBase + kFlashSize);
}

// ---- running ------------------------------------------------------------------------------

RunResult Machine::run_for(Cycles span) { return run(nullptr, span); }

RunResult Machine::run_until(const std::function<bool()>& cond, Cycles span) {
  return run(&cond, span);
}

RunResult Machine::run_to(uint32_t target, Cycles span) {
  break_at_ = target & ~3u;
  break_skip_ = pc() == break_at_;
  bool hit = false;
  std::function<bool()> cond = [&] {
    hit = slice_stop_ == SliceStop::Breakpoint && pc() == break_at_;
    return hit;
  };
  RunResult r = run(&cond, span);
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
  // goes on.
  if (stopped()) return;
  request_stop();
  report_.kind = StopKind::FirmwareError;
  report_.time = now();
  report_.cpsr = cpsr();
  report_.pc = pc();
  report_.pc_exact = true;
  char buf[160];
  std::snprintf(buf, sizeof buf, "firmware error: pc 0x%08x, %s mode, at cycle %llu (%.6f s)",
                report_.pc, mode_name(report_.cpsr), static_cast<unsigned long long>(report_.time),
                to_seconds(report_.time));
  report_.message = why + " - " + buf;
}

RunResult Machine::run(const std::function<bool()>* cond, Cycles span) {
  Cycles start = now();
  run_limit_ = span >= kNever - start ? kNever : start + span;
  slice_stop_ = SliceStop::None;
  bp_hit_ = false;
  bp_skip_ = pc();
  for (;;) {
    if (stopped()) return RunResult::Stopped;
    bool acted = sched_.run_due() > 0;
    while (deliver_interrupts()) acted = true;
    if (acted || stop_requested_) {
      ff_invalidate();
      if (ff_quiet_ < 0) ff_quiet_ = 0;  // something changed: idle may be provable again
    }
    if (stopped()) return RunResult::Stopped;
    if (opts_.realtime) pace_to_wall_clock();
    if (bp_hit_) return RunResult::Condition;
    if (cond && (*cond)()) return RunResult::Condition;
    if (now() >= run_limit_) return RunResult::TimeLimit;

    deadline_ = std::min(sched_.next_time(), run_limit_);
    if (opts_.realtime) deadline_ = std::min(deadline_, now() + 10_ms);
    uint32_t c = cpsr();
    watch_unmask_ = (inth_.irq_asserted() && (c & 0x80)) || (inth_.fiq_asserted() && (c & 0x40));
    stop_requested_ = false;
    slice_stop_ = SliceStop::None;
    counters_.slices++;
    uint32_t start_pc = pc();
    uc_err err = uc_emu_start(uc_, start_pc, kUntil, 0, 0);
    if (err == UC_ERR_INSN_INVALID && !stopped()) {
      on_exception(kExcpUdef);
      continue;
    }
    if (err != UC_ERR_OK && !stopped()) {
      fault(StopKind::EngineError, pc(), 0, false, 0,
            std::string("the CPU engine stopped: ") + uc_strerror(err));
    }
    if (opts_.deliver_exceptions && deliver_abort()) continue;
    if (pending_exception_) {
      uint32_t intno = *pending_exception_;
      pending_exception_.reset();
      uint32_t here = pc();
      if (intno == kExcpSwi) {
        enter_exception(kModeSvc, 0x08, here, false);
      } else if (!stopped()) {
        fault(StopKind::EngineError, here, 0, false, 0,
              "unexpected processor exception " + std::to_string(intno));
      }
    }
    if (slice_stop_ == SliceStop::Anchor) ff_at_anchor();
  }
}

// ---- debugger ---------------------------------------------------------------------------------

void Machine::add_breakpoint(uint32_t addr) {
  addr &= ~3u;
  if (bp_hooks_.count(addr)) return;
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(Hooks::breakpoint_code), this,
                    addr, addr),
        "breakpoint hook");
  bp_hooks_[addr] = h;
  uc_ctl_remove_cache(uc_, addr, addr + 4);  // code translated before has no hook call
  ff_invalidate();
  ff_drop_anchor();
}

void Machine::remove_breakpoint(uint32_t addr) {
  auto it = bp_hooks_.find(addr & ~3u);
  if (it == bp_hooks_.end()) return;
  uc_hook_del(uc_, it->second);
  uc_ctl_remove_cache(uc_, it->first, it->first + 4);
  bp_hooks_.erase(it);
}

RunResult Machine::step() {
  uc_hook h;
  check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(Hooks::step_code), this, 1, 0),
        "step hook");
  step_hook_ = h;
  step_seen_ = 0;
  step_done_ = false;
  ff_invalidate();
  ff_drop_anchor();
  uc_ctl_flush_tlb(uc_);  // every block gets the hook call
  std::function<bool()> done = [this] { return step_done_; };
  RunResult r = run(&done, kNever);
  uc_hook_del(uc_, h);
  step_hook_ = 0;
  uc_ctl_flush_tlb(uc_);
  return r;
}

void Machine::on_breakpoint_code(uint32_t addr) {
  if (addr == bp_skip_) {
    bp_skip_ = 1;
    return;
  }
  bp_hit_ = true;
  give_back_rest_of_block(addr);
  slice_stop_ = SliceStop::Request;
  uc_emu_stop(uc_);
}

void Machine::on_step_code(uint32_t addr) {
  if (step_seen_++ == 0) return;  // the instruction to execute
  step_done_ = true;
  give_back_rest_of_block(addr);
  slice_stop_ = SliceStop::Request;
  uc_emu_stop(uc_);
}

// The block hook charged the whole block when it began; the instructions from addr on have
// not run.
void Machine::give_back_rest_of_block(uint32_t addr) {
  if (addr < cur_block_ || addr >= cur_block_ + cur_block_size_) return;
  uint32_t n = (cur_block_ + cur_block_size_ - addr) / 4;
  sched_.now_ref() -= addr < kFlashSize ? Cycles{8} * n : Cycles{n};
  counters_.instructions -= n;
  cur_block_size_ = addr - cur_block_;
}

// Virtual time may run ahead of the wall clock by a slice; when the host falls behind by more
// than 100 ms (or the run was paused), pacing starts afresh rather than racing to catch up.
void Machine::pace_to_wall_clock() {
  double wall = wall_seconds();
  double due = wall_start_ + to_seconds(now() - virt_start_);
  if (!pacing_ || due < wall - 0.1) {
    pacing_ = true;
    wall_start_ = wall;
    virt_start_ = now();
    return;
  }
  if (due - wall > 0.0005) std::this_thread::sleep_for(std::chrono::duration<double>(due - wall));
}

// With exception delivery on, a data access outside the map or a store to flash becomes a
// data abort (LR = the instruction + 8), an instruction fetch outside the map a prefetch abort
// (LR = the instruction + 4). Bus errors inside the peripheral window still stop the board:
// the engine cannot stop at the very access there.
bool Machine::deliver_abort() {
  StopKind k = report_.kind;
  bool data = (k == StopKind::Unmapped || k == StopKind::FlashWrite) && report_.pc_exact;
  bool fetch = k == StopKind::FetchUnmapped;
  if (!data && !fetch) return false;
  uint32_t at = fetch ? report_.address : report_.pc;
  report_ = StopReport{};
  stop_requested_ = false;
  if (data)
    enter_exception(kModeAbt, 0x10, at + 8, false);
  else
    enter_exception(kModeAbt, 0x0C, at + 4, false);
  counters_.aborts++;
  return true;
}

bool Machine::deliver_interrupts() {
  uint32_t c = cpsr();
  if (inth_.fiq_asserted() && !(c & 0x40)) {
    enter_exception(kModeFiq, 0x1C, pc() + 4, true);
    counters_.fiqs++;
    return true;
  }
  if (inth_.irq_asserted() && !(c & 0x80)) {
    enter_exception(kModeIrq, 0x18, pc() + 4, false);
    counters_.irqs++;
    return true;
  }
  return false;
}

// As the ARM7TDMI enters an exception: SPSR of the new mode = CPSR, the new mode's banked
// registers, LR as given, I set (and F for FIQ), ARM state, PC at the vector.
void Machine::enter_exception(uint32_t mode, uint32_t vector, uint32_t lr, bool mask_fiq) {
  bp_skip_ = 1;  // a breakpoint where the interrupted code resumes stops it then
  uint32_t old = cpsr();
  uint32_t next = (old & 0xFFFFFF40u) | 0x80u | mode;  // keep flags and F; clear T
  if (mask_fiq) next |= 0x40;
  uc_reg_write(uc_, UC_ARM_REG_CPSR, &next);
  uc_reg_write(uc_, UC_ARM_REG_SPSR, &old);
  uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
  uc_reg_write(uc_, UC_ARM_REG_PC, &vector);
}

// ---- engine callbacks -----------------------------------------------------------------------

void Machine::on_block(uint32_t addr, uint32_t size) {
  Cycles& now = sched_.now_ref();
  if (stop_requested_ || now >= deadline_) {
    slice_stop_ = stop_requested_ ? SliceStop::Request : SliceStop::Deadline;
    uc_emu_stop(uc_);
    return;
  }
  if (addr == break_at_) {
    if (break_skip_) {
      break_skip_ = false;
    } else {
      slice_stop_ = SliceStop::Breakpoint;
      break_skip_ = true;
      uc_emu_stop(uc_);
      return;
    }
  }
  if (watch_unmask_) {
    uint32_t c;
    uc_reg_read(uc_, UC_ARM_REG_CPSR, &c);
    if ((inth_.irq_asserted() && !(c & 0x80)) || (inth_.fiq_asserted() && !(c & 0x40))) {
      slice_stop_ = SliceStop::Request;
      uc_emu_stop(uc_);
      return;
    }
  }
  if (ff_enabled()) {
    if (addr == ff_anchor_) {
      if (ff_skip_next_) {
        ff_skip_next_ = false;
      } else if (ff_visit()) {
        slice_stop_ = SliceStop::Anchor;
        ff_skip_next_ = true;
        uc_emu_stop(uc_);
        return;
      }
    } else if (ff_anchor_ == kNoAnchor && ++ff_quiet_ > kQuietBlocks) {
      ff_anchor_ = addr;
      ff_seen_.clear();
      ff_ref_visits_ = 0;
    }
  }
  uint32_t n = size / 4;
  now += addr < kFlashSize ? Cycles{8} * n : Cycles{n};
  counters_.instructions += n;
  cur_block_ = addr;
  cur_block_size_ = size;
  recent_[recent_pos_++ % recent_.size()] = addr;
}

uint64_t Machine::on_mmio_read(uint32_t addr, unsigned size) {
  if (ff_enabled()) ff_drop_anchor();
  mmio_access_ = MmioAccess{addr, size, false, 0};
  auto v = bus_.read(addr, size);
  mmio_access_.reset();
  deadline_ = std::min(deadline_, sched_.next_time());  // the access may have set up an event
  if (!v) {
    fault(StopKind::BusError, addr, size, false, 0, "read that no device answers");
    return 0;
  }
  return *v;
}

void Machine::on_mmio_write(uint32_t addr, unsigned size, uint32_t value) {
  if (ff_enabled()) ff_drop_anchor();
  mmio_access_ = MmioAccess{addr, size, true, value};
  bool answered = bus_.write(addr, size, value);
  mmio_access_.reset();
  deadline_ = std::min(deadline_, sched_.next_time());
  if (!answered) fault(StopKind::BusError, addr, size, true, value, "write that no device answers");
}

void Machine::on_bad_access(StopKind kind, uint32_t addr, unsigned size, bool write,
                            uint32_t value) {
  const char* what = kind == StopKind::FlashWrite      ? "store to flash"
                     : kind == StopKind::FetchUnmapped ? "instruction fetch outside the memory map"
                     : write                           ? "write outside the memory map"
                                                       : "read outside the memory map";
  fault(kind, addr, size, write, value, what);
}

void Machine::on_exception(uint32_t intno) {
  if (intno == kExcpSwi) {
    pending_exception_ = intno;
    uc_emu_stop(uc_);
    return;
  }
  uint32_t at = pc();
  if (opts_.deliver_exceptions) {
    if (intno == kExcpUdef) enter_exception(kModeUnd, 0x04, at + 4, false);
    if (intno == kExcpPrefetchAbort) enter_exception(kModeAbt, 0x0C, at + 4, false);
    if (intno == kExcpDataAbort) enter_exception(kModeAbt, 0x10, at + 8, false);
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
  uc_emu_stop(uc_);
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
  auto exact = find_access_pc(addr);
  report_.pc = exact.value_or(cur_block_);
  report_.pc_exact = exact.has_value();
  report_.recent_blocks.clear();
  uint64_t n = std::min<uint64_t>(recent_pos_, recent_.size());
  for (uint64_t i = recent_pos_ - n; i < recent_pos_; i++)
    report_.recent_blocks.push_back(recent_[i % recent_.size()]);
  char buf[320];
  std::snprintf(buf, sizeof buf,
                "%s: address 0x%08x, %u-bit %s%s, pc 0x%08x%s, %s mode, at cycle %llu (%.6f s)",
                kind == StopKind::BusError        ? "bus error"
                : kind == StopKind::FirmwareError ? "firmware error"
                                                  : "stopped",
                addr, size * 8,
                write ? "write" : "read", write ? (" of " + hex(value)).c_str() : "", report_.pc,
                report_.pc_exact ? "" : " (start of its block)", mode_name(report_.cpsr),
                static_cast<unsigned long long>(report_.time), to_seconds(report_.time));
  report_.message = what + std::string(" - ") + buf;
  if (kind == StopKind::UndefinedInstruction || kind == StopKind::FetchUnmapped) {
    std::snprintf(buf, sizeof buf, "%s at pc 0x%08x (word 0x%08x), %s mode, at cycle %llu",
                  what.c_str(), addr, value, mode_name(report_.cpsr),
                  static_cast<unsigned long long>(report_.time));
    report_.message = buf;
  }
}

// The instruction of the current block that accesses addr, found by decoding the block's
// loads and stores against the current registers (they are up to date at an access).
std::optional<uint32_t> Machine::find_access_pc(uint32_t addr) const {
  if (cur_block_size_ == 0) return std::nullopt;
  std::optional<uint32_t> same_word;
  for (uint32_t pc = cur_block_; pc < cur_block_ + cur_block_size_; pc += 4) {
    uint32_t w = 0;
    if (!read_mem(pc, &w, 4)) return std::nullopt;
    auto r = [&](unsigned n) { return n == 15 ? pc + 8 : reg(n); };
    unsigned rn = (w >> 16) & 0xF;
    bool up = w & (1u << 23), pre = w & (1u << 24);
    std::optional<uint32_t> ea;
    if ((w & 0x0C000000) == 0x04000000) {  // LDR/STR/LDRB/STRB
      uint32_t off;
      if (w & (1u << 25)) {
        unsigned shift = (w >> 7) & 0x1F, type = (w >> 5) & 3;
        uint32_t rm = r(w & 0xF);
        off = type == 0 ? rm << shift : type == 1 ? (shift ? rm >> shift : 0) : rm;
      } else {
        off = w & 0xFFF;
      }
      uint32_t base = r(rn);
      ea = pre ? (up ? base + off : base - off) : base;
    } else if ((w & 0x0E000090) == 0x00000090 && (w & 0x60)) {  // LDRH/STRH/LDRSB/LDRSH
      uint32_t off = (w & (1u << 22)) ? (((w >> 4) & 0xF0) | (w & 0xF)) : r(w & 0xF);
      uint32_t base = r(rn);
      ea = pre ? (up ? base + off : base - off) : base;
    } else if ((w & 0x0E000000) == 0x08000000) {  // LDM/STM
      uint32_t base = r(rn);
      unsigned count = __builtin_popcount(w & 0xFFFF);
      uint32_t lo = up ? base : base - 4 * count, hi = up ? base + 4 * count : base;
      if (addr >= lo - 4 && addr <= hi) return pc;
      continue;
    } else if ((w & 0x0FB00FF0) == 0x01000090) {  // SWP
      ea = r(rn);
    }
    if (ea && *ea == addr) return pc;
    if (ea && (*ea & ~3u) == (addr & ~3u) && !same_word) same_word = pc;
  }
  // No instruction hits the address exactly: the first one that reaches its word.
  return same_word;
}

// ---- state ------------------------------------------------------------------------------------

const Counters& Machine::counters() const {
  counters_.cycles = now();
  return counters_;
}

void Machine::set_fast_forward(bool on) {
  opts_.fast_forward = on;
  ff_drop_anchor();
}

uint32_t Machine::reg(unsigned n) const {
  static constexpr int kRegs[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                    UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                    UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                                    UC_ARM_REG_R12, UC_ARM_REG_R13, UC_ARM_REG_R14, UC_ARM_REG_R15};
  uint32_t v = 0;
  uc_reg_read(uc_, kRegs[n & 15], &v);
  return v;
}

void Machine::set_reg(unsigned n, uint32_t value) {
  static constexpr int kRegs[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                    UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                    UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                                    UC_ARM_REG_R12, UC_ARM_REG_R13, UC_ARM_REG_R14, UC_ARM_REG_R15};
  uc_reg_write(uc_, kRegs[n & 15], &value);
  ff_invalidate();
}

void Machine::set_cpsr(uint32_t value) {
  uc_reg_write(uc_, UC_ARM_REG_CPSR, &value);
  ff_invalidate();
}

uint32_t Machine::cpsr() const {
  uint32_t v = 0;
  uc_reg_read(uc_, UC_ARM_REG_CPSR, &v);
  return v;
}

uint32_t Machine::banked_sp(uint32_t mode) const {
  uint32_t saved = cpsr();
  uint32_t other = (saved & ~0x1Fu) | (mode & 0x1F);
  uc_reg_write(uc_, UC_ARM_REG_CPSR, &other);
  uint32_t sp = reg(13);
  uc_reg_write(uc_, UC_ARM_REG_CPSR, &saved);
  return sp;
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
    throw std::out_of_range("read of " + std::to_string(n) + " bytes at " + hex(addr) +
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
    throw std::out_of_range("write at " + hex(addr) + " outside SRAM");
  std::memcpy(ram_ + (addr - kRamBase), data, n);
  uc_ctl_remove_cache(uc_, addr, addr + n);  // in case code runs from there
  ff_invalidate();
}

uint32_t Machine::symbol(const std::string& name) const {
  if (!elf_) throw ElfError("no ELF image loaded: no symbol " + name);
  return elf_->require_symbol(name);
}

uint32_t Machine::stack_top(StackId id) {
  switch (id) {
    case StackId::Fiq:
      return 0x83FFF0;
    case StackId::Irq:
      return 0x83FBF0;
    default:
      return 0x83F7F0;
  }
}

uint32_t Machine::stack_low_water(StackId id) const {
  uint32_t top = stack_top(id);
  uint32_t bottom = id == StackId::Svc ? kRamBase : top - 0x400;
  // The supervisor stack grows towards the image's RAM data, which ends with .bss.
  if (id == StackId::Svc && elf_) {
    if (const ElfSection* bss = elf_->section(".bss"))
      bottom = std::max(bottom, std::min(bss->addr + bss->size, top));
  }
  uint32_t low = top;
  for (uint32_t a = top; a > bottom; a--)
    if (ram_[a - 1 - kRamBase] != kRamFill) low = a - 1;
  return low;
}

uint32_t Machine::stack_used(StackId id) const { return stack_top(id) - stack_low_water(id); }

// ---- idle fast-forward ------------------------------------------------------------------------
//
// An anchor is a block start chosen after a stretch without device accesses. At each visit of
// the anchor the registers are compared with earlier visits; when they repeat, the machine
// takes a reference (registers of every mode, the time) and from then on looks at every store
// to SRAM. When a later visit finds the same registers, no store that changed memory and no
// device access since, the stretch between the two visits is a loop that can only repeat
// itself until a device event changes something: time jumps by whole rounds of the loop to
// just before the next event, which is what running every round would have given.

Machine::RegSet Machine::read_regset() const {
  static const int kIds[18] = {UC_ARM_REG_R0,   UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                               UC_ARM_REG_R4,   UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                               UC_ARM_REG_R8,   UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                               UC_ARM_REG_R12,  UC_ARM_REG_R13, UC_ARM_REG_R14, UC_ARM_REG_R15,
                               UC_ARM_REG_CPSR, UC_ARM_REG_SPSR};
  RegSet rs{};
  void* ptrs[18];
  for (int i = 0; i < 18; i++) ptrs[i] = &rs[i];
  uc_reg_read_batch(uc_, const_cast<int*>(kIds), ptrs, 18);
  // Inside a block hook the engine's PC may lag behind; the anchor is where we are.
  rs[15] = ff_anchor_;
  return rs;
}

std::vector<uint32_t> Machine::read_banked() const {
  static constexpr uint32_t kModes[] = {kModeFiq, kModeIrq, kModeSvc, kModeAbt, kModeUnd, kModeSys};
  std::vector<uint32_t> out;
  uint32_t saved = cpsr();
  for (uint32_t mode : kModes) {
    uint32_t c = (saved & ~0x1Fu) | mode;
    uc_reg_write(uc_, UC_ARM_REG_CPSR, &c);
    for (unsigned r = 8; r <= 14; r++) out.push_back(reg(r));
    uint32_t spsr = 0;
    if (mode != kModeSys) uc_reg_read(uc_, UC_ARM_REG_SPSR, &spsr);
    out.push_back(spsr);
  }
  uc_reg_write(uc_, UC_ARM_REG_CPSR, &saved);
  return out;
}

bool Machine::ff_visit() {
  RegSet now = read_regset();
  if (ff_ref_.valid) {
    if (now == ff_ref_.regs) return true;
    if (++ff_ref_visits_ > 4 * kMaxVisits) ff_drop_anchor();
    return false;
  }
  for (const auto& seen : ff_seen_)
    if (seen == now) return true;
  if (ff_seen_.size() >= kMaxVisits) {
    ff_drop_anchor();
    ff_quiet_ = -kBackoffBlocks;
    return false;
  }
  ff_seen_.push_back(now);
  return false;
}

void Machine::ff_at_anchor() {
  RegSet regs = read_regset();
  std::vector<uint32_t> banked = read_banked();
  bool same = ff_ref_.valid && !ff_dirty_ && regs == ff_ref_.regs && banked == ff_ref_.banked &&
              bus_.access_count() == ff_ref_.accesses;
  if (!same) {
    if (ff_ref_.valid && ++ff_failures_ > 4) {
      ff_drop_anchor();
      ff_quiet_ = -kBackoffBlocks;
      return;
    }
    ff_ref_.valid = true;
    ff_ref_.regs = regs;
    ff_ref_.banked = std::move(banked);
    ff_ref_.time = now();
    ff_ref_.instructions = counters_.instructions;
    ff_ref_.accesses = bus_.access_count();
    ff_ref_visits_ = 0;
    ff_dirty_ = false;
    ff_watch_writes(true);
    return;
  }
  Cycles period = now() - ff_ref_.time;
  uint64_t insns = counters_.instructions - ff_ref_.instructions;
  Cycles target = std::min(sched_.next_time(), run_limit_);
  if (opts_.realtime) target = std::min(target, deadline_);
  if (period > 0 && target > now()) {
    Cycles rounds = (target - now()) / period;
    if (rounds > 0) {
      sched_.set_now(now() + rounds * period);
      counters_.instructions += rounds * insns;
      counters_.idle_skipped += rounds * period;
      counters_.fast_forwards++;
    }
  }
  ff_ref_.time = now();
  ff_ref_.instructions = counters_.instructions;
  ff_ref_visits_ = 0;
}

void Machine::ff_watch_writes(bool on) {
  if (on && !ff_write_hook_) {
    uc_hook h = 0;
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(Hooks::ram_write), this,
                      kRamBase, kRamBase + kRamSize - 1),
          "write hook");
    ff_write_hook_ = h;
  } else if (!on && ff_write_hook_) {
    uc_hook_del(uc_, ff_write_hook_);
    ff_write_hook_ = 0;
  }
}

void Machine::on_ram_write(uint32_t addr, unsigned size, uint64_t value) {
  if (ff_dirty_) return;
  for (unsigned i = 0; i < size; i++) {
    uint32_t a = addr + i;
    if (a < kRamBase || a >= kRamBase + kRamSize) continue;
    if (ram_[a - kRamBase] != uint8_t(value >> (8 * i))) {
      ff_dirty_ = true;
      return;
    }
  }
}

void Machine::ff_invalidate() {
  if (ff_ref_.valid) ff_watch_writes(false);
  ff_ref_.valid = false;
  ff_dirty_ = false;
  ff_seen_.clear();
  ff_ref_visits_ = 0;
  ff_failures_ = 0;
}

void Machine::ff_drop_anchor() {
  ff_anchor_ = kNoAnchor;
  ff_skip_next_ = false;
  if (ff_quiet_ > 0) ff_quiet_ = 0;
  ff_invalidate();
}

}  // namespace velmora::emu
