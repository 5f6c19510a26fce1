// A register-level stand-in for the SPI master and the TWL3025 behind it, for unit tests on
// the TestBus: every transfer completes at once; a write command stores ten bits, a read
// command is answered in the next transfer (register in bits 6-15); PAGEREG selects the page.
// A write to VBATREG starts a conversion and leaves the readings in place (tests set them).
// It records each transfer's command word with the processor's interrupt mask at its start.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "abb/twl3025.h"
#include "hw/cpsr.h"
#include "hw/host/test_bus.h"

namespace velmora::test {

constexpr uint32_t SPI_SET1 = 0xFFFE3000, SPI_SET2 = 0xFFFE3002, SPI_CTRL = 0xFFFE3004,
                   SPI_STATUS = 0xFFFE3006, SPI_TX_LSB = 0xFFFE3008, SPI_TX_MSB = 0xFFFE300A,
                   SPI_RX_LSB = 0xFFFE300C, SPI_RX_MSB = 0xFFFE300E;

// The command words of the chip, as a test expects them.
constexpr uint16_t write_word(uint8_t reg, uint16_t data) {
  return static_cast<uint16_t>(((reg << 1) & 0x7E) | data << 6);
}
constexpr uint16_t read_word(uint8_t reg) { return static_cast<uint16_t>(((reg << 1) & 0x7E) | 1); }

class FakeAbb {
 public:
  struct Transfer {
    uint16_t word;
    bool receive;
    bool masked;  // IRQ and FIQ both masked when it started
  };

  explicit FakeAbb(hw::TestBus& bus) : bus_(bus) {
    bus_.set(SPI_STATUS, 0x0003);
    bus_.on_access([this](const hw::Access& a) {
      if (a.kind == hw::Access::WRITE && a.addr == SPI_CTRL) transfer(a.value);
    });
  }

  // Register contents by number (page in bit 7); a handler, where set, answers reads instead.
  std::map<uint8_t, uint16_t> regs;
  std::map<uint8_t, std::function<uint16_t()>> read_handlers;
  std::vector<Transfer> transfers;
  uint8_t page = 0;

  std::vector<uint16_t> words() const {
    std::vector<uint16_t> out;
    for (const auto& t : transfers) out.push_back(t.word);
    return out;
  }
  // Values written to one register, in order.
  std::vector<uint16_t> writes_to(uint8_t reg) const {
    std::vector<uint16_t> out;
    for (const auto& [r, v] : written_)
      if (r == reg) out.push_back(v);
    return out;
  }
  const std::vector<std::pair<uint8_t, uint16_t>>& written() const { return written_; }
  bool switched_off() const {
    return !writes_to(VRPCDEV).empty() && writes_to(VRPCDEV).back() == 1;
  }
  void clear() {
    transfers.clear();
    written_.clear();
  }

 private:
  void transfer(uint32_t ctrl) {
    const uint16_t word = static_cast<uint16_t>(bus_.value(SPI_TX_MSB));
    const bool masked = (bus_.cpsr & (hw::CPSR_I | hw::CPSR_F)) == (hw::CPSR_I | hw::CPSR_F);
    transfers.push_back({word, (ctrl & 1) != 0, masked});
    bus_.set(SPI_RX_LSB, answer_);
    bus_.set(SPI_RX_MSB, 0);
    answer_ = 0;

    const uint8_t addr = (word >> 1) & 0x1F;
    const uint8_t reg = addr == PAGEREG ? uint8_t{PAGEREG} : static_cast<uint8_t>(page << 7 | addr);
    if (word & 1) {
      auto h = read_handlers.find(reg);
      const uint16_t v = h != read_handlers.end() ? h->second() : regs[reg];
      answer_ = static_cast<uint16_t>(v << 6);
      return;
    }
    const uint16_t data = word >> 6;
    if (reg == PAGEREG) page = data == 2 ? 1 : 0;
    if (reg != VBATREG) regs[reg] = data;
    written_.push_back({reg, data});
  }

  hw::TestBus& bus_;
  uint16_t answer_ = 0;
  std::vector<std::pair<uint8_t, uint16_t>> written_;
};

}  // namespace velmora::test
