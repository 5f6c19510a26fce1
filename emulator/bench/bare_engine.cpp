// emulator/bench/bare_engine.cpp
#include "emulator/bench/bare_engine.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace velmora::emu::bench {
namespace {

constexpr uint32_t kFlashSize = 0x200000, kRamBase = 0x800000, kRamSize = 0x40000;
constexpr uint32_t kPeriphBase = 0xFFFE0000, kPeriphSize = 0x20000;

void check(uc_err err, const char* what) {
  if (err != UC_ERR_OK)
    throw std::runtime_error(std::string("bare engine: ") + what + ": " + uc_strerror(err));
}

uint8_t* host_memory(uint32_t size) {
  auto* p = static_cast<uint8_t*>(std::aligned_alloc(4096, size));
  if (!p) throw std::bad_alloc();
  std::memset(p, 0, size);
  return p;
}

constexpr int kRegIds[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                             UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                             UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                             UC_ARM_REG_R12, UC_ARM_REG_R13, UC_ARM_REG_R14, UC_ARM_REG_R15};

// Kept from being inlined into nothing: the engine calls it for every block, as it calls the
// board's.
__attribute__((noinline)) void empty_block_hook(uc_engine*, uint64_t, uint32_t, void*) {
  asm volatile("");
}

}  // namespace

BareEngine::BareEngine(const uint8_t* flash, const uint8_t* ram, Hooks hooks)
    : flash_(host_memory(kFlashSize)),
      ram_(host_memory(kRamSize)),
      periph_(host_memory(kPeriphSize)) {
  std::memcpy(flash_, flash, kFlashSize);
  std::memcpy(ram_, ram, kRamSize);
  check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "cannot start the ARM core");
  check(uc_ctl_set_cpu_model(uc_, int(UC_CPU_ARM_TI925T)), "cannot select the TI925T core");
  check(uc_mem_map_ptr(uc_, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_), "flash");
  check(uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_), "SRAM");
  check(uc_mem_map_ptr(uc_, kPeriphBase, kPeriphSize, UC_PROT_READ | UC_PROT_WRITE, periph_),
        "peripheral window");
  if (hooks == Hooks::empty_block_hook) {
    uc_hook h = 0;
    check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(empty_block_hook), nullptr, 1,
                      0),
          "block hook");
  }
}

BareEngine::~BareEngine() {
  if (uc_) uc_close(uc_);
  std::free(flash_);
  std::free(ram_);
  std::free(periph_);
}

// Through the engine, and code translated from there is thrown away, as the machine's
// write_ram() does.
void BareEngine::write_ram(uint32_t addr, const void* data, size_t n) {
  check(uc_mem_write(uc_, addr, data, n), "SRAM contents");
  uc_ctl_remove_cache(uc_, addr, addr + n);
}

void BareEngine::set_state(const std::array<uint32_t, 16>& regs, uint32_t cpsr) {
  uc_reg_write(uc_, UC_ARM_REG_CPSR, &cpsr);
  for (unsigned n = 0; n < 16; n++) {
    // Bit 0 of a PC write selects the state: keep the one CPSR holds.
    const uint32_t v = n == 15 && (cpsr & 0x20) ? regs[n] | 1 : regs[n];
    uc_reg_write(uc_, kRegIds[n], &v);
  }
}

double BareEngine::run(uint32_t until, uint64_t timeout_us) {
  uint32_t cpsr = 0, pc = 0;
  uc_reg_read(uc_, UC_ARM_REG_CPSR, &cpsr);
  uc_reg_read(uc_, UC_ARM_REG_PC, &pc);
  uint32_t start = pc | ((cpsr & 0x20) ? 1 : 0);  // the state to start in, as a BX takes it
  // A time limit is kept by a thread of our own that asks the engine to stop until it has:
  // the engine's own time-out can ask once, before the run has begun, and be lost.
  std::atomic<bool> done{false};
  std::thread stopper;
  if (timeout_us)
    stopper = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(timeout_us));
      while (!done.load()) {
        uc_emu_stop(uc_);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  auto t0 = std::chrono::steady_clock::now();
  uc_err err = uc_emu_start(uc_, start, until ? until : 0xFFFFFFFC, 0, 0);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  done = true;
  if (stopper.joinable()) stopper.join();
  check(err, "run");
  return wall;
}

uint32_t BareEngine::reg(unsigned n) const {
  uint32_t v = 0;
  uc_reg_read(uc_, kRegIds[n & 15], &v);
  return v;
}

uint32_t BareEngine::read32(uint32_t addr) const {
  uint32_t v = 0;
  check(uc_mem_read(uc_, addr, &v, 4), "read");
  return v;
}

}  // namespace velmora::emu::bench
