// emulator/devices/twl3025.h: the TWL3025 analog baseband, device 0 on the SPI wires.
//
// Every transfer is one 16-bit command word: bit 0 set reads, clear writes; bits 1-5 are the
// register's address in the selected page; a write carries its 10 data bits in bits 6-15. A
// read is answered in the next transfer, whose word carries the register in bits 6-15.
// PAGEREG (address 1 in both pages) written 1 selects page 0, 2 page 1. Beyond plain storage
// the chip has: TOGBR1's units, the monitoring ADC (MADCTRL, VBATREG..ADIN4REG, MADCSTAT),
// the charger interface (BCICTL1, BCICTL2, CHGREG driving the battery model), the power and
// charger status (VRPCSTS), its event bits (ITSTATREG on the level IRQ_EXTERNAL line), the
// brown-out on IRQ_EXTERNAL_FIQ, and switching the phone off (VRPCDEV).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "emulator/core/scheduler.h"
#include "emulator/devices/battery.h"
#include "emulator/devices/device.h"
#include "emulator/devices/spi_bus.h"
#include "emulator/testbench/fault_plan.h"

namespace velmora::emu {

class Twl3025 final : public SpiDevice, public StatePart {
 public:
  // Registers by page and address in page.
  enum Page0 : uint8_t {
    PAGEREG = 1,
    TOGBR1 = 4,
    TOGBR2 = 5,
    MADCTRL = 13,
    VBATREG = 15,
    VCHGREG = 16,
    ICHGREG = 17,
    VBKPREG = 18,
    ADIN1REG = 19,
    ADIN4REG = 22,
    MADCSTAT = 24,
    CHGREG = 25,
    ITSTATREG = 27,
    BCICTL1 = 28,
    BCICTL2 = 29,
    VRPCDEV = 30,
    VRPCSTS = 31,
  };
  enum Unit : uint8_t { UNIT_AFC, UNIT_MAD, UNIT_ADA, UNIT_VDL, UNIT_VUL, kUnits };
  enum Vrpcsts : uint16_t { ONREFLT = 0x10, CHGPRES = 0x40 };
  enum Itstat : uint16_t { IT_POWER_KEY = 0x04, IT_CHARGER = 0x08 };
  enum Madcstat : uint16_t { ADCBUSY = 0x01 };
  static constexpr Cycles kDefaultAdcTime = 200 * (kCpuHz / 1'000'000);  // 200 us
  static constexpr unsigned kAdcChannels = 8;

  Twl3025(Scheduler& sched, BatteryModel& battery, IrqLine irq, IrqLine fiq);

  uint32_t transfer(uint32_t out, unsigned bits) override;
  // Snapshots: the registers and everything in flight, with the pending events.
  void save(StateWriter& w) const override;
  void restore(StateReader& r) override;
  void reset() override;

  // The board's side.
  void set_power_key(bool pressed);
  bool power_key() const { return power_key_; }
  void brown_out();
  bool browning_out() const { return brown_out_; }
  // Called once, when VRPCDEV is written 1.
  void on_switch_off(std::function<void()> cb) { on_switch_off_ = std::move(cb); }
  bool switched_off() const { return switched_off_; }
  void set_adc_time(Cycles t) { adc_time_ = t; }
  // The command words received, with the time each one ended, kept from record(true) on.
  struct Word {
    Cycles time;
    uint16_t word;
  };
  void record(bool on = true) { recording_ = on; }
  const std::vector<Word>& words() const { return words_; }
  void clear_words() { words_.clear(); }

  // Inspection without side effects.
  unsigned page() const { return page_; }
  bool unit_on(Unit u) const { return units_[u]; }
  uint16_t peek(unsigned page, unsigned address) const { return regs_[page & 1][address & 31]; }
  uint16_t itstat() const { return itstat_; }
  bool adc_busy() const { return converting_ && sched_.now() < adc_done_; }
  uint64_t conversions() const { return conversions_; }
  uint64_t ignored_words() const { return ignored_words_; }

  // Faults on purpose: ADC readings stuck or noisy (adc-stuck, adc-noise), and the supply
  // browning out now or at a random moment (brown-out).
  void set_fault_plan(FaultPlan* plan);

 private:
  void write_register(unsigned address, uint16_t data);
  uint16_t read_register(unsigned address);
  void write_togbr1(uint16_t data);
  uint16_t togbr1_state() const;
  void start_conversion();
  void finish_conversion(Cycles when);
  void raise(uint16_t event_bits);
  void update_irq() { irq_.set(itstat_ != 0); }

  Scheduler& sched_;
  BatteryModel& battery_;
  IrqLine irq_, fiq_;
  std::function<void()> on_switch_off_;

  std::array<std::array<uint16_t, 32>, 2> regs_{};
  unsigned page_ = 0;
  uint16_t next_reply_ = 0;  // what the next transfer shifts out
  std::array<bool, kUnits> units_{};
  uint16_t itstat_ = 0;
  bool power_key_ = false;
  bool brown_out_ = false;
  bool switched_off_ = false;

  Cycles adc_time_ = kDefaultAdcTime;
  bool converting_ = false;
  uint8_t adc_channels_ = 0;
  Cycles adc_done_ = 0;
  EventId adc_event_ = 0;
  uint64_t conversions_ = 0;
  uint64_t ignored_words_ = 0;
  bool recording_ = false;
  std::vector<Word> words_;

  // Faults on purpose.
  uint16_t as_converted(unsigned channel, uint16_t reading, Cycles when);
  void brown_out_fault(const Fault& f, bool on);
  FaultPlan* plan_ = nullptr;
  EventId brown_out_event_ = 0;
};

}  // namespace velmora::emu
