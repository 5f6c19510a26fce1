// emulator/core/machine.h: the Calypso's ARM core on Unicorn with the board's memory map, the
// peripheral bus, the cycle counter and its scheduler, and interrupt delivery.
//
// Memory: NOR flash 2 MiB at 0 (read and executed; stores are bus errors), SRAM 256 KiB at
// 0x800000, the peripheral window 0xFFFE0000-0xFFFFFFFF dispatched by the bus. Nothing else.
// Time: at 52 MHz, code fetched from the 16-bit flash costs 2 cycles a byte (8 an ARM
// instruction, 4 a Thumb one), code from SRAM 1 cycle an instruction in either state
// (fetch_timing.h); the block hook charges each block by its address and state. The CPU runs
// in slices up to the next device event (with nothing to watch, events are handled inside the
// slice); IRQ and FIQ are taken between instructions.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulator/core/bus.h"
#include "emulator/core/elf_image.h"
#include "emulator/core/engine.h"
#include "emulator/core/fast_forward.h"
#include "emulator/core/fault_report.h"
#include "emulator/core/fetch_timing.h"
#include "emulator/core/run_observer.h"
#include "emulator/core/scheduler.h"
#include "emulator/core/stacks.h"
#include "emulator/core/time.h"
#include "emulator/core/wake_up.h"
#include "emulator/core/wall_clock.h"
#include "emulator/core/wall_watchdog.h"
#include "emulator/debug/debugger.h"
#include "emulator/devices/device.h"
#include "emulator/devices/inth.h"
#include "emulator/memory_map.h"

namespace velmora::emu {

// SRAM holds this byte everywhere at power-on (so never-written memory is visible).
constexpr uint8_t kRamFill = 0xA5;

struct ImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Yielded: the run gave control back before its end, its wall time (Options::yield_after)
// having passed; the next run goes on exactly where it left off.
enum class RunResult { TimeLimit, Condition, Stopped, Yielded };

struct Counters {
  Cycles cycles = 0;
  uint64_t instructions = 0;
  uint64_t irqs = 0;
  uint64_t fiqs = 0;
  uint64_t slices = 0;
  uint64_t aborts = 0;      // aborts delivered to the image (with deliver_exceptions)
  Cycles idle_skipped = 0;  // cycles fast-forwarded over an idle loop
  uint64_t fast_forwards = 0;
  uint64_t ram_stores = 0;  // stores to SRAM, counted while count_ram_stores(true)
  // Translated blocks the engine ran (fast-forwarded rounds not counted). Not next to
  // `instructions`: the compiler would add the two as one vector, at thrice the instructions.
  uint64_t blocks = 0;
};

class Machine final : public FaultSink {
 public:
  struct Options {
    bool fast_forward = true;  // jump over provably idle loops
    bool realtime = false;     // pace virtual time to the wall clock
    // Deliver undefined instructions and aborts to the image's exception vectors instead of
    // stopping with a report.
    bool deliver_exceptions = false;
    // A run gives control back (RunResult::Yielded) once this much wall time has passed, even
    // in the middle of a slice, so that a program can look at its ways out however slowly the
    // image runs on the host; 0: a run ends only at its own end. A step never yields.
    std::chrono::milliseconds yield_after{0};
  };

  Machine();
  explicit Machine(Options opts);
  ~Machine() override;
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Image loading: the ELF's loadable segments by load address (the image must start at
  // 0x2000), or a flash image from 0x2000 on. Throws ImageError. Both reset the processor.
  void load_elf(const std::string& path);
  void load_elf(std::shared_ptr<const ElfImage> elf);
  // The flash image's size in bytes.
  size_t load_bin(const std::string& path);
  void load_flash(uint32_t address, const std::vector<uint8_t>& bytes);
  const ElfImage* elf() const { return elf_.get(); }
  // Reset: the boot loader stand-in runs from 0 and enters 0x20F8 in supervisor mode.
  void reset_cpu();

  // Devices. The machine keeps the interrupt controller, whose outputs are the processor's IRQ
  // and FIQ inputs; the board maps it on the bus with the other devices, which are added here
  // (the machine keeps them) or mapped on the bus by their owner.
  Scheduler& scheduler() { return sched_; }
  Bus& bus() { return bus_; }
  Inth& inth() { return inth_; }
  IrqLine irq_line(unsigned source) { return IrqLine(&inth_, source); }
  template <class D, class... Args>
  D& add_device(uint32_t base, uint32_t size, Args&&... args) {
    auto dev = std::make_unique<D>(std::forward<Args>(args)...);
    D& ref = *dev;
    bus_.map(base, size, ref);
    owned_.push_back(std::move(dev));
    add_state_part(ref.name(), ref);
    return ref;
  }
  // A part of the board off the bus (the battery, say) that lives as long as the machine.
  template <class T, class... Args>
  T& keep(Args&&... args) {
    auto part = std::make_shared<T>(std::forward<Args>(args)...);
    kept_.push_back(part);
    return *part;
  }

  // Snapshots (state/machine_state.cpp; state/snapshot.h puts them in a file). The machine's
  // state is sections: "machine" (the time, the scheduler's count and its pending events, the
  // counters), "cpu" (every mode's registers, engine-independent), "sram", then one for each
  // part registered here, under its name, in the order registered. Devices added with
  // add_device() are registered by their names.
  void add_state_part(const std::string& name, StatePart& part);
  // StateError when the board has stopped, or when an event is pending that no part saved
  // (naming its owner).
  std::vector<StateSection> save_state() const;
  // StateError when a section is missing, unknown, or does not fit; the board is then stopped
  // (its report says why). Translated code of SRAM, the fast-forward's notes and the block
  // hook's view of the processor are derived afresh, so the run goes on as the saved one did.
  void restore_state(const std::vector<StateSection>& sections);
  // Hash of the flash from the image's start to the end of the flash file system area: what
  // the image and the area loaded (cached until the flash is loaded again).
  uint64_t image_hash() const;

  // Running. Both stop early on a fault (RunResult::Stopped, see stop_report()).
  RunResult run_for(Cycles span);
  // Runs until cond() holds (checked between slices: after device events, after interrupt
  // entries and after request_stop()) or span has passed.
  RunResult run_until(const std::function<bool()>& cond, Cycles span);
  // Runs until the processor is about to execute the instruction at pc (a block boundary
  // there: the start of a function, a branch target) or span has passed.
  RunResult run_to(uint32_t pc, Cycles span);
  // Debugger support. A breakpoint stops a run just before the instruction at its address
  // executes: the run returns Condition and breakpoint_hit() holds. The cycles of the rest of
  // the block it interrupts are given back, so virtual time stays what it would have been.
  // The next run goes on from there without stopping at once; a run that ended for another
  // reason (its time limit) just before a breakpoint stops at it when the next one starts.
  // Idle fast-forward stays off while breakpoints are set or a step runs.
  void add_breakpoint(uint32_t addr);
  void remove_breakpoint(uint32_t addr);
  bool breakpoint_hit() const { return debugger_.breakpoint_hit(); }
  // The processor stands where the debugger stopped it (one it was brought back to): the next
  // run executes the instruction there, whatever breakpoint is on it.
  void hold() { debugger_.hold_at(pc()); }
  // Executes exactly one instruction (a Thumb BL, which counts as two, whole); an interrupt
  // that is due is entered first, as the processor does between instructions (one that comes
  // due with the instruction is entered by the next run): a run to the next instruction count.
  RunResult step();
  // Watchpoints on SRAM: an access of their kind (debugger.h) that overlaps [addr, addr + len).
  // The engine cannot stop in the middle of a block, so a hit is known by the block that made
  // it: its instruction counts at start and end (running the block again instruction by
  // instruction finds the one). A hit ends the run at the end of that block (Condition) while
  // set_watch_stops(true), else the run goes on. Watchpoints change nothing in the run. False:
  // the range is not in SRAM.
  bool add_watchpoint(WatchKind kind, uint32_t addr, uint32_t len);
  void remove_watchpoint(WatchKind kind, uint32_t addr, uint32_t len);
  bool has_watchpoints() const { return debugger_.has_watchpoints(); }
  bool has_breakpoint(uint32_t addr) const { return debugger_.has_breakpoint(addr); }
  struct WatchHit {
    WatchKind kind;
    uint32_t addr;      // the access's first address inside the range
    uint64_t from, to;  // the instruction counts at the start and the end of the block
  };
  // The hits since clear_watch_hits(): the first, the last, how many.
  struct WatchHits {
    std::optional<WatchHit> first, last;
    uint64_t count = 0;
  };
  const WatchHits& watch_hits() const { return watch_hits_; }
  void clear_watch_hits() { watch_hits_ = {}; }
  void set_watch_stops(bool on) { watch_stops_ = on; }
  // A stop inside a block (a breakpoint, a step) holds back the device events that fall due
  // in that block, and interrupt entry, until the run reaches the block's end, where a run
  // without the stop handles them: so a run stopped anywhere goes on exactly as one that was
  // never stopped. While it stands inside a block, nothing is due.
  bool inside_block() const { return counters_.instructions < block_end_; }
  // The work a run would do where this one stands before its first instruction: device events
  // due now, an interrupt to enter. A stop for the debugger can come before it (a step's end).
  bool work_due() const;
  // Does that work now, as the next run would (nothing inside a block).
  void do_due_work();
  // Where interrupted code goes on: its program counter, its mode and its stack pointer.
  struct ReturnPoint {
    uint32_t pc, mode, sp;
  };
  // Enters the interrupt that is due now (after the device events due now), as the processor
  // would before its next instruction; where the interrupted code goes on, or nothing when no
  // interrupt is due. With run_to_return() a debugger's step runs a handler to its end.
  std::optional<ReturnPoint> enter_due_interrupt();
  // Runs until the processor is back at `back` in its mode with its stack pointer as it was
  // (the handler has returned: RunResult::Condition), a breakpoint stops it, or span passes.
  RunResult run_to_return(const ReturnPoint& back, Cycles span);
  // Runs until exactly `target` instructions have run since power-on (counters().instructions),
  // wherever that falls in a block: slices while far from it, then, within kStepZone, block by
  // block until the target's block, which runs with a hook on the target's instruction.
  // Condition when there, TimeLimit after span, Stopped on a fault; a target already passed is
  // TimeLimit at once. Breakpoints and watchpoints stop it only when asked to (Condition, with
  // breakpoint_hit() or a watchpoint's hit, the count short of the target). Time stays exact,
  // the same target from the same state gives the same stop, and a run from there goes on as one
  // that never stopped (inside_block()); at a block boundary it stops before the work due there
  // (work_due()). A target inside a Thumb BL (counted as the two instructions it is, run by the
  // engine as one) stops before the BL: counters().instructions is then target - 1.
  static constexpr uint64_t kStepZone = 1024;  // more than the engine puts in one block
  RunResult run_to_instruction(uint64_t target, Cycles span, bool stop_at_breakpoints = false);
  // The last run ended where the debugger stopped it (a breakpoint, a step), which need not be
  // a block boundary of a run without it.
  bool off_boundary() const { return off_boundary_; }
  // Makes the current slice end at the next block boundary (from device or bus callbacks).
  void request_stop() { wake_.raise(WakeUp::kStop); }
  // A device stops the board for good (e.g. "switched off").
  void halt(const std::string& why);
  // A device stops the run over a firmware fault: StopKind::FirmwareError, the message naming
  // the device, what it found and the program counter (exact when reported during the
  // register access that caused it).
  void firmware_error(const Device& dev, const std::string& what) override;
  bool stopped() const { return report_.kind != StopKind::None; }
  const StopReport& stop_report() const { return report_; }

  Cycles now() const { return sched_.now(); }
  const Counters& counters() const;
  // Counts every store the processor makes to SRAM in counters().ram_stores (for benchmarks:
  // a store is the engine's dearest operation; the hook that counts them costs as much again).
  void count_ram_stores(bool on);
  void set_fast_forward(bool on);
  // The idle fast-forward's looks at a loop that may be idle (each one watches SRAM's stores
  // until it is proven or disproved): host work, not part of the board's state.
  uint64_t fast_forward_looks() const { return ff_.references(); }
  // Observers of what runs (waveforms, profiles, coverage) are told of exception entries and
  // mode changes, and with `blocks` of every block the processor runs (then every block takes
  // the block hook's slow path); the run itself stays exactly as it is. An observer is told
  // the current mode when it is attached, and stays attached until it is removed.
  void add_run_observer(RunObserver& o, bool blocks);
  void remove_run_observer(RunObserver& o);
  void set_realtime(bool on) {
    opts_.realtime = on;
    pacer_.restart();
  }

  // Processor state (between slices).
  uint32_t reg(unsigned n) const { return cpu_.reg(n); }  // r0..r15 of the current mode
  uint32_t pc() const { return reg(15); }
  uint32_t cpsr() const { return cpu_.cpsr(); }
  // r13 of the given mode (0x11 FIQ, 0x12 IRQ, 0x13 SVC, ...).
  uint32_t banked_sp(uint32_t mode) const { return cpu_.banked_sp(mode); }
  // Writing CPSR with another mode switches the banked registers, as an MSR does.
  void set_reg(unsigned n, uint32_t value);
  void set_cpsr(uint32_t value);
  // Told of every register or SRAM write made from outside the run (set_reg, set_cpsr,
  // write_ram: a debugger's) before it is made; the board records them as its inputs.
  struct OutsideWrite {
    enum class What : uint8_t { reg, cpsr, memory } what;
    uint32_t number;   // register number, or SRAM address
    uint32_t value;    // reg, cpsr
    const void* data;  // memory
    size_t size;
  };
  void set_outside_write_listener(std::function<void(const OutsideWrite&)> l) {
    outside_write_ = std::move(l);
  }

  // Memory (flash and SRAM only; no side effects).
  bool read_mem(uint32_t addr, void* out, size_t n) const;
  std::vector<uint8_t> read_bytes(uint32_t addr, size_t n) const;
  uint32_t read32(uint32_t addr) const;
  uint16_t read16(uint32_t addr) const;
  uint8_t read8(uint32_t addr) const;
  void write_ram(uint32_t addr, const void* data, size_t n);
  const uint8_t* ram() const { return ram_; }
  const uint8_t* flash() const { return flash_; }

  // ELF symbols, by mangled or demangled name ("velmora::jiffies"). Throws ElfError.
  uint32_t symbol(const std::string& name) const;
  uint32_t read_symbol32(const std::string& name) const { return read32(symbol(name)); }

  // Stacks: FIQ top 0x83FFF0 and IRQ top 0x83FBF0 (1 KiB each), supervisor top 0x83F7F0.
  // The lowest address written below the top (the top itself when untouched), found from the
  // power-on fill pattern.
  uint32_t stack_low_water(StackId id) const;
  uint32_t stack_used(StackId id) const;
  static uint32_t stack_top(StackId id) { return velmora::emu::stack_top(id); }

 private:
  struct Hooks;
  friend struct Hooks;

  enum class SliceStop { None, Deadline, Request, Breakpoint };

  // Flash and SRAM in one host reservation, each at its own address (the gap between them
  // reserved, never touched), kCodeSpan long and a page more: the block hook reads the word
  // that ends a block at flash_ + ((addr + size - 4) & (kCodeSpan - 1)) with no other check
  // (a 2-byte Thumb block at 0 reads the 2 bytes past kCodeSpan).
  static constexpr uint32_t kCodeSpan = 0x1000000;
  static constexpr uint32_t kReserved = kCodeSpan + 4096;
  struct UnmapDeleter {
    void operator()(uint8_t* p) const;
  };
  using HostMemory = std::unique_ptr<uint8_t, UnmapDeleter>;
  static HostMemory host_memory();

  void map_memory();
  void write_boot_stub();
  void save_run(StateWriter& w) const;
  void restore_run(StateReader& r, std::vector<Scheduler::Pending>& pending);
  void save_cpu(StateWriter& w) const;
  void restore_cpu(StateReader& r);
  void after_restore();
  RunResult run(const std::function<bool()>* cond, Cycles span, bool may_yield = true);
  RunResult run_slices(const std::function<bool()>* cond);
  void run_slice();
  void resume_where_stopped();
  bool deliver_interrupts();
  bool deliver_abort();
  void after_exception_entry() {
    debugger_.forget_skip();
    wake_.raise(WakeUp::kCpsr);
    if (!run_observers_.empty()) tell_exception();
  }
  [[gnu::cold]] void tell_exception();
  void take_vector_links();
  void fast_forward(Cycles& now);
  bool run_events_here(uint32_t addr);
  bool at_run_to_target();
  bool read_processor_state();
  bool interrupt_deliverable(uint32_t cpsr) const {
    return (inth_.irq_asserted() && !(cpsr & kCpsrIrqMask)) ||
           (inth_.fiq_asserted() && !(cpsr & kCpsrFiqMask));
  }
  [[gnu::noinline, gnu::cold]] bool fits_block_end(uint32_t addr, uint32_t& size);
  bool aim_at_target(uint32_t addr, uint32_t size);
  void aim_hook(uint32_t at);
  void on_target(uint32_t addr);
  RunResult run_near(uint64_t target, Cycles span, bool stop_at_breakpoints);
  void on_watch(WatchKind kind, uint32_t addr);
  WatchHits watch_hits_;
  bool watch_stops_ = true;
  bool watch_stop_ = false;                    // a hit ends this run
  uint32_t aimed_block_ = 1, aimed_size_ = 0;  // the target's block before its hook
  void hold_block_end(bool on);
  // The host copy of the code [addr, addr + size), or null outside flash and SRAM.
  const uint8_t* code_at(uint32_t addr, uint32_t size) const {
    if (uint64_t(addr) + size <= kFlashSize) return flash_ + addr;
    if (addr >= kRamBase && uint64_t(addr) + size <= uint64_t(kRamBase) + kRamSize)
      return ram_ + (addr - kRamBase);
    return nullptr;
  }

  // Called from the engine.
  void on_block(uint32_t addr, uint32_t size) {
    if (__builtin_expect(sched_.now() >= wake_.at() || addr == break_at_, 0))
      return block_slow(addr, size);
    checked_block(addr, size);
  }
  [[gnu::noinline, gnu::cold]] void block_slow(uint32_t addr, uint32_t size);
  void on_block_end(uint32_t addr);
  [[gnu::noinline]] void block_visit(uint32_t addr, uint32_t size);
  [[gnu::noinline]] void observed_block(uint32_t addr, uint32_t size);
  void ff_activity();  // an event, an interrupt, a stop: the fast-forward takes note and wakes
  [[gnu::noinline, gnu::cold]] bool block_checks(uint32_t addr, uint32_t size);
  // The cycle the hook looks closer from when no reason is pending: the deadline, or the end of
  // the fast-forward's rest when that comes first.
  Cycles quiet_check() const {
    return ff_on_ && !ff_watch_ ? std::min(deadline_, ff_wake_at_) : deadline_;
  }
  // The wake-up's reasons that follow the machine's own state: a run near its target, block
  // observers.
  void target_changed() { wake_.set(WakeUp::kTarget, target_insn_ != 0); }
  // run_to_instruction near its target: the count it stops at, the hook on its instruction.
  uint64_t target_insn_ = 0;  // 0: none
  uint32_t target_at_ = 1;    // odd: no hook
  uc_hook target_hook_ = 0;
  bool target_reached_ = false;
  bool splits_bl(uint32_t addr, uint32_t k) const;
  // A block the checks let run: fast-forward's look at it, then its charge.
  [[gnu::always_inline]] void checked_block(uint32_t addr, uint32_t size) {
    if (ff_watch_ && !ff_.passing(addr)) return block_visit(addr, size);
    charge(addr, size);
  }
  // The block's cycles and instructions (fetch_timing.h, without a branch on the state), and
  // what the hook keeps of it. The engine only runs code from flash and SRAM, so the word that
  // ends the block is there.
  [[gnu::always_inline]] void charge(uint32_t addr, uint32_t size) {
    const CodeState& s = *state_;
    const uint32_t insns = size >> s.insn_shift;
    sched_.now_ref() += addr < kFlashEnd ? Cycles{2} * size : Cycles{insns};
    counters_.instructions += insns;
    counters_.blocks++;
    recent_.add(addr);
    cur_block_size_ = size;
    uint32_t last;
    std::memcpy(&last, flash_ + ((addr + size - 4) & (kCodeSpan - 1)), 4);
    if (__builtin_expect(!s.plain(last), 0)) return check_switch(last);
  }
  // After a block that may have changed the processor's state: block_checks() reads it.
  [[gnu::noinline]] void check_switch(uint32_t last) {
    const StateChange change = state_change(last, state_->thumb);
    if (change == StateChange::None) return;
    wake_.raise(change == StateChange::Cpsr ? WakeUp::kCpsr : WakeUp::kThumbBit);
  }
  uint32_t cur_block() const { return recent_.last(); }
  uint64_t on_mmio_read(uint32_t addr, unsigned size);
  void on_mmio_write(uint32_t addr, unsigned size, uint32_t value);
  void on_bad_access(StopKind kind, uint32_t addr, unsigned size, bool write, uint32_t value);
  void on_exception(uint32_t intno);
  void stop_before(uint32_t addr);
  void give_back_rest_of_block(uint32_t addr);
  bool ff_enabled() const { return ff_on_; }
  // The flags the block hook keeps of the options and the debugger.
  void debugger_changed() {
    ff_on_ = opts_.fast_forward && !debugger_.active() && target_insn_ == 0;
    ff_watch_ = ff_on_ && !ff_.resting();
  }
  void fault(StopKind kind, uint32_t addr, unsigned size, bool write, uint32_t value,
             const std::string& what);

  // The peripheral access under way, for reports made during it.
  struct MmioAccess {
    uint32_t addr;
    unsigned size;
    bool write;
    uint32_t value;
  };
  std::optional<MmioAccess> mmio_access_;

  // What the block hook looks at for every block, together at the start of the object (they
  // were spread over eight cache lines).
  Cycles deadline_ = kNever;
  WakeUp wake_;  // when the block hook looks closer (block_checks), and why
  Cycles run_limit_ = kNever;
  mutable Counters counters_;
  uint32_t break_at_ = 1;                  // run_to's target (odd: none)
  static constexpr uint32_t kNoBlock = 1;  // odd: no block
  uint32_t stopped_before_ = kNoBlock;     // the block the block hook ended the slice before
  uint32_t cur_block_size_ = 0;  // of the block being executed (cur_block()), as the hook saw it
  const CodeState* state_ = &kArmState;  // the processor's state, for the block being executed
  uint8_t* flash_ = nullptr;             // into memory_
  bool events_in_slice_ = false;         // no condition waits: events run inside the slice
  bool watch_unmask_ = false;            // an interrupt line waits for the processor to unmask it
  bool ff_on_ = true;                    // fast-forward on, and no debugger at work
  bool ff_watch_ = true;                 // ff_on_, and the fast-forward not resting
  uint64_t mode_changes_ = 0;
  RecentBlocks recent_;

  Options opts_;
  Engine cpu_;
  HostMemory memory_;
  uint8_t* ram_ = nullptr;  // into memory_
  Scheduler sched_;
  Bus bus_{sched_};
  Inth inth_;
  std::vector<std::shared_ptr<void>> kept_;
  std::vector<std::unique_ptr<Device>> owned_;
  std::vector<std::pair<std::string, StatePart*>> state_parts_;
  std::function<void(const OutsideWrite&)> outside_write_;
  bool off_boundary_ = false;
  mutable std::optional<uint64_t> image_hash_;
  std::shared_ptr<const ElfImage> elf_;
  FastForward ff_;
  Debugger debugger_;
  WallClockPacer pacer_;

  SliceStop slice_stop_ = SliceStop::None;
  StopReport report_;
  std::optional<uint32_t> pending_exception_;
  bool break_skip_ = false;
  uint32_t mode_ = 0;       // the processor mode, as CPSR was last read
  uc_hook store_hook_ = 0;  // counting stores to SRAM (count_ram_stores)
  Cycles ff_wake_at_ = 0;   // the end of the fast-forward's rest, while !ff_watch_

  // After a stop inside a block: the instruction count and the address at that block's end
  // as the engine ran it before the stop. The engine may translate the rest of the block, from
  // where the run goes on, into a longer one (Thumb code of a few hundred instructions without
  // a branch): that one is charged only up to the end, where a hook stops it (end_hook_).
  uint64_t block_end_ = 0;
  uint32_t block_end_addr_ = 0;
  uc_hook end_hook_ = 0;

  // Observers of what runs; with any of block_observers_, every block takes the slow path.
  std::vector<RunObserver*> run_observers_;
  std::vector<RunObserver*> block_observers_;

  // The wall-clock watchdog (Options::yield_after), made with the first run that may yield.
  std::unique_ptr<WallWatchdog> watchdog_;

  static constexpr uint32_t kNotStopped = 1;  // odd: no block starts there
  uint32_t events_at_ = kNotStopped;          // the block the hook runs due events at
};

}  // namespace velmora::emu
