// emulator/machine.h: the Calypso's ARM core on Unicorn with the board's memory map, the
// peripheral bus, the cycle counter and its scheduler, and interrupt delivery.
//
// Memory: NOR flash 2 MiB at 0 (read and executed; stores are bus errors), SRAM 256 KiB at
// 0x800000, the peripheral window 0xFFFE0000-0xFFFFFFFF dispatched by the bus. Nothing else.
// Time: 8 cycles for each instruction fetched from flash, 1 from SRAM, at 52 MHz. The CPU runs
// in slices up to the next device event; IRQ and FIQ are taken between instructions.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/bus.h"
#include "emulator/device.h"
#include "emulator/devices/inth.h"
#include "emulator/elf_image.h"
#include "emulator/scheduler.h"
#include "emulator/time.h"

struct uc_struct;

namespace velmora::emu {

constexpr uint32_t kFlashBase = 0x000000;
constexpr uint32_t kFlashSize = 0x200000;
constexpr uint32_t kImageBase = 0x2000;
constexpr uint32_t kImageEntry = 0x20F8;
constexpr uint32_t kVectorBlock = 0x20A0;
constexpr uint32_t kRamBase = 0x800000;
constexpr uint32_t kRamSize = 0x40000;
constexpr uint32_t kPeriphBase = 0xFFFE0000;
constexpr uint32_t kPeriphSize = 0x20000;
// SRAM holds this byte everywhere at power-on (so never-written memory is visible).
constexpr uint8_t kRamFill = 0xA5;

struct ImageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class StopKind {
  None,
  BusError,       // a peripheral address no device answers (or a width it refuses)
  FlashWrite,     // a store to flash
  Unmapped,       // a data access outside the memory map
  FetchUnmapped,  // an instruction fetch outside the memory map (prefetch abort)
  UndefinedInstruction,
  Halted,         // a device stopped the board (e.g. switched off)
  FirmwareError,  // a device found the firmware driving it wrongly (see FaultSink)
  EngineError,  // the CPU engine refused to go on
};

struct StopReport {
  StopKind kind = StopKind::None;
  uint32_t address = 0;
  unsigned size = 0;
  bool write = false;
  uint32_t value = 0;
  uint32_t pc = 0;
  bool pc_exact = false;  // false: the start of the block the access was made in
  uint32_t cpsr = 0;
  Cycles time = 0;
  std::vector<uint32_t> recent_blocks;  // oldest first: start addresses of executed blocks
  std::string message;                  // one line, for people

  std::string text() const;  // the message with the recent blocks
};

enum class RunResult { TimeLimit, Condition, Stopped };

enum class StackId { Fiq, Irq, Svc };

struct Counters {
  Cycles cycles = 0;
  uint64_t instructions = 0;
  uint64_t irqs = 0;
  uint64_t fiqs = 0;
  uint64_t slices = 0;
  uint64_t aborts = 0;      // aborts delivered to the image (with deliver_exceptions)
  Cycles idle_skipped = 0;  // cycles fast-forwarded over an idle loop
  uint64_t fast_forwards = 0;
};

const char* mode_name(uint32_t cpsr);

class Machine final : public FaultSink {
 public:
  struct Options {
    bool fast_forward = true;  // jump over provably idle loops
    bool realtime = false;     // pace virtual time to the wall clock
    // Deliver undefined instructions and aborts to the image's exception vectors instead of
    // stopping with a report.
    bool deliver_exceptions = false;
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
  void load_bin(const std::string& path);
  void load_flash(uint32_t address, const std::vector<uint8_t>& bytes);
  const ElfImage* elf() const { return elf_.get(); }
  // Reset: the boot loader stand-in runs from 0 and enters 0x20F8 in supervisor mode.
  void reset_cpu();

  // Devices: the machine owns the interrupt controller; other devices are added here (the
  // machine keeps them) or mapped on the bus by their owner.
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
    return ref;
  }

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
  // Idle fast-forward stays off while breakpoints are set or a step runs.
  void add_breakpoint(uint32_t addr);
  void remove_breakpoint(uint32_t addr);
  bool breakpoint_hit() const { return bp_hit_; }
  // Executes exactly one instruction; an interrupt that is due is entered first, as the
  // processor does between instructions.
  RunResult step();
  // Makes the current slice end at the next block boundary (from device or bus callbacks).
  void request_stop() { stop_requested_ = true; }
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
  void set_fast_forward(bool on);
  void set_realtime(bool on) {
    opts_.realtime = on;
    pacing_ = false;
  }

  // Processor state (between slices).
  uint32_t reg(unsigned n) const;  // r0..r15 of the current mode
  uint32_t pc() const { return reg(15); }
  uint32_t cpsr() const;
  // r13 of the given mode (0x11 FIQ, 0x12 IRQ, 0x13 SVC, ...).
  uint32_t banked_sp(uint32_t mode) const;
  // Writing CPSR with another mode switches the banked registers, as an MSR does.
  void set_reg(unsigned n, uint32_t value);
  void set_cpsr(uint32_t value);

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
  static uint32_t stack_top(StackId id);

 private:
  struct Hooks;
  friend struct Hooks;

  enum class SliceStop { None, Deadline, Request, Anchor, Breakpoint };

  void map_memory();
  void write_boot_stub();
  RunResult run(const std::function<bool()>* cond, Cycles span);
  bool deliver_interrupts();
  bool deliver_abort();
  void enter_exception(uint32_t mode, uint32_t vector, uint32_t lr, bool mask_fiq);
  void pace_to_wall_clock();

  // Called from the engine.
  void on_block(uint32_t addr, uint32_t size);
  uint64_t on_mmio_read(uint32_t addr, unsigned size);
  void on_mmio_write(uint32_t addr, unsigned size, uint32_t value);
  void on_bad_access(StopKind kind, uint32_t addr, unsigned size, bool write, uint32_t value);
  void on_exception(uint32_t intno);
  void on_breakpoint_code(uint32_t addr);
  void on_step_code(uint32_t addr);
  void give_back_rest_of_block(uint32_t addr);
  bool ff_enabled() const { return opts_.fast_forward && bp_hooks_.empty() && !step_hook_; }
  void fault(StopKind kind, uint32_t addr, unsigned size, bool write, uint32_t value,
             const std::string& what);
  std::optional<uint32_t> find_access_pc(uint32_t addr) const;

  // The peripheral access under way, for reports made during it.
  struct MmioAccess {
    uint32_t addr;
    unsigned size;
    bool write;
    uint32_t value;
  };
  std::optional<MmioAccess> mmio_access_;

  // Idle fast-forward.
  using RegSet = std::array<uint32_t, 18>;  // r0-r15, CPSR, SPSR
  RegSet read_regset() const;
  std::vector<uint32_t> read_banked() const;
  bool ff_visit();
  void ff_at_anchor();
  void ff_invalidate();
  void ff_drop_anchor();

  Options opts_;
  uc_struct* uc_ = nullptr;
  uint8_t* flash_ = nullptr;
  uint8_t* ram_ = nullptr;
  Scheduler sched_;
  Bus bus_{sched_};
  Inth inth_;
  std::vector<std::unique_ptr<Device>> owned_;
  std::shared_ptr<const ElfImage> elf_;

  mutable Counters counters_;
  Cycles deadline_ = kNever;
  Cycles run_limit_ = kNever;
  bool stop_requested_ = false;
  SliceStop slice_stop_ = SliceStop::None;
  bool watch_unmask_ = false;  // an interrupt line waits for the processor to unmask it
  StopReport report_;
  std::optional<uint32_t> pending_exception_;

  std::map<uint32_t, size_t> bp_hooks_;  // breakpoint address -> engine hook
  size_t step_hook_ = 0;
  unsigned step_seen_ = 0;
  bool step_done_ = false;
  bool bp_hit_ = false;
  uint32_t bp_skip_ = 1;   // the breakpoint a run starts on does not stop it at once
  uint32_t break_at_ = 1;  // odd: none
  bool break_skip_ = false;
  uint32_t cur_block_ = 0;
  uint32_t cur_block_size_ = 0;
  std::array<uint32_t, 16> recent_{};
  uint64_t recent_pos_ = 0;

  static constexpr uint32_t kNoAnchor = 1;  // no block starts at an odd address
  uint32_t ff_anchor_ = kNoAnchor;
  int64_t ff_quiet_ = 0;
  bool ff_skip_next_ = false;
  unsigned ff_failures_ = 0;
  unsigned ff_ref_visits_ = 0;
  std::vector<RegSet> ff_seen_;
  struct Reference {
    bool valid = false;
    RegSet regs{};
    std::vector<uint32_t> banked;
    Cycles time = 0;
    uint64_t instructions = 0;
    uint64_t accesses = 0;
  } ff_ref_;
  // While a reference stands, every store to SRAM is looked at: one that changes memory
  // disproves the loop.
  size_t ff_write_hook_ = 0;
  bool ff_dirty_ = false;
  void ff_watch_writes(bool on);
  void on_ram_write(uint32_t addr, unsigned size, uint64_t value);

  bool pacing_ = false;
  double wall_start_ = 0;
  Cycles virt_start_ = 0;
};

}  // namespace velmora::emu
