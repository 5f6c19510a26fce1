// A device's firmware-error report stops the run like a bus error: from inside a register
// access it names the access and the instruction that made it; from a timed event, the
// instruction the processor goes on with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emulator/core/machine.h"

namespace velmora::emu {
namespace {

// A register that takes 8-bit writes: 1 is refused at once, 2 is refused 100 cycles later.
class Fussy final : public Device {
 public:
  Fussy(Scheduler& s, FaultSink& f) : sched_(s), faults_(f) {}
  const std::string& name() const override { return name_; }
  std::optional<uint32_t> read(uint32_t, unsigned) override { return 0; }
  bool write(uint32_t, unsigned width, uint32_t value) override {
    if (width != 1) return false;
    if (value == 1) faults_.firmware_error(*this, "value 1 is not allowed");
    if (value == 2)
      sched_.schedule_in(100, [this](Cycles) { faults_.firmware_error(*this, "too late for 2"); });
    return true;
  }
  // Keeps nothing worth saving.
  void save(StateWriter&) const override {}
  void restore(StateReader&) override {}
  void reset() override {}

 private:
  std::string name_ = "fussy";
  Scheduler& sched_;
  FaultSink& faults_;
};

constexpr uint32_t kFussy = 0xFFFE0000;

TEST(FirmwareError, StopsTheRunNamingTheDeviceAndTheInstruction) {
  struct Case {
    uint32_t value;
    uint32_t pc;  // where the report puts the processor
    std::string message;
  };
  // The stand-in's way to 0x20F8 takes 24 cycles, the block up to the branch at 0x2104 32
  // more, and its store sees cycle 56. The processor then waits in a loop of two blocks of 8
  // cycles from 0x2108 on: the event at cycle 156 comes at the start of the one at 0x2104.
  const Case cases[] = {
      {1, kImageEntry + 8,
       "fussy: value 1 is not allowed - firmware error: address 0xfffe0000, 8-bit write of "
       "0x00000001, pc 0x00002100, supervisor mode, at cycle "},
      {2, kImageEntry + 12,
       "fussy: too late for 2 - firmware error: pc 0x00002104, supervisor mode, at cycle 160 "},
  };
  for (const auto& c : cases) {
    Machine m;
    m.add_device<Fussy>(kFussy, 1, m.scheduler(), m);
    const uint32_t code[] = {
        0xE59F000C,            // ldr r0, [pc, #12]: the device
        0xE3A01000 | c.value,  // mov r1, #value
        0xE5C01000,            // strb r1, [r0]
        0xEAFFFFFF,            // 1: b 2f
        0xEAFFFFFD,            // 2: b 1b
        kFussy,
    };
    std::vector<uint8_t> bytes(sizeof code);
    std::memcpy(bytes.data(), code, sizeof code);
    m.load_flash(kImageEntry, bytes);
    EXPECT_EQ(m.run_for(1000), RunResult::Stopped) << c.value;
    const StopReport& r = m.stop_report();
    EXPECT_EQ(r.kind, StopKind::FirmwareError) << r.message;
    EXPECT_EQ(r.pc, c.pc) << r.message;
    EXPECT_TRUE(r.pc_exact);
    EXPECT_EQ(r.message.substr(0, c.message.size()), c.message);
    EXPECT_FALSE(r.recent_blocks.empty());
  }
}

}  // namespace
}  // namespace velmora::emu
