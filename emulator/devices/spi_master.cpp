// emulator/devices/spi_master.cpp
#include "emulator/devices/spi_master.h"

#include <cstdio>

namespace velmora::emu {

// Runs SPI transfers in two halves joined by a scheduler event. A REG_CTRL write reaches start(),
// which latches length, device and outgoing bits and schedules the end; finish() then exchanges
// the data with the chip, fills the receive register and sets the status. Listeners are told at
// both points. Because the transfer works from latched copies, the firmware may load the transmit
// registers again while it runs.
SpiMaster::SpiMaster(Scheduler& sched, FaultSink* faults) : sched_(sched), faults_(faults) {}

std::optional<uint32_t> SpiMaster::read(uint32_t offset, unsigned width) {
  if (width != 2) return std::nullopt;
  switch (offset) {
    case REG_SET1:
      return set1_;
    case REG_SET2:
      return set2_;
    case REG_CTRL:
      return ctrl_;
    case REG_STATUS:
      return status_;
    case REG_TX_LSB:
      return tx_lsb_;
    case REG_TX_MSB:
      return tx_msb_;
    case REG_RX_LSB:
      return rx_ & 0xFFFF;
    case REG_RX_MSB:
      return rx_ >> 16;
    default:
      return std::nullopt;
  }
}

bool SpiMaster::write(uint32_t offset, unsigned width, uint32_t value) {
  if (width != 2) return false;
  uint16_t v = uint16_t(value);
  switch (offset) {
    case REG_SET1:
      set1_ = v;
      return true;
    case REG_SET2:
      set2_ = v;
      return true;
    case REG_CTRL:
      start(v);
      return true;
    case REG_TX_LSB:
      tx_lsb_ = v;
      return true;
    case REG_TX_MSB:
      tx_msb_ = v;
      return true;
    case REG_STATUS:
    case REG_RX_LSB:
    case REG_RX_MSB:
      return true;  // read-only: the write is ignored
    default:
      return false;
  }
}

void SpiMaster::start(uint16_t ctrl) {
  // The register is stored even during a transfer, which goes on with its latched values.
  if (!(ctrl & (CTRL_RECEIVE | CTRL_SEND))) {
    ctrl_ = ctrl;  // no start bit: nothing is sent
    return;
  }
  if (busy_) {
    // The transfer under way goes on as it was latched; the new one does not start.
    overlaps_++;
    if (faults_) {
      char what[200];
      std::snprintf(what, sizeof what,
                    "transfer started (REG_CTRL 0x%04x) while the one started at cycle %llu "
                    "(REG_CTRL 0x%04x) is under way until cycle %llu",
                    ctrl, static_cast<unsigned long long>(started_), ctrl_,
                    static_cast<unsigned long long>(ends_));
      faults_->firmware_error(*this, what);
    }
    return;
  }
  ctrl_ = ctrl;
  // Bits 2-6 hold the length less one and the bits from 7 up the device: 0x00BE sends 16 bits to
  // device 1.
  bits_ = ((ctrl >> 2) & 0x1F) + 1;
  device_ = ctrl >> 7;
  receiving_ = ctrl & CTRL_RECEIVE;
  uint32_t tx = uint32_t(tx_msb_) << 16 | tx_lsb_;
  // The length is 1 to 32, so the shift stays within 0 to 31. With 8 bits and REG_TX_MSB 0xA500,
  // out_ is 0xA5.
  out_ = tx >> (32 - bits_);  // sent from bit 31 down
  // Cleared so that firmware polling for STATUS_DONE does not see the previous transfer's.
  status_ = 0;
  busy_ = true;
  started_ = sched_.now();
  // 16 bits take 256 cycles.
  ends_ = started_ + bits_ * kCyclesPerBit;
  end_event_ = sched_.schedule_at(
      ends_, [this](Cycles when) { finish(when); }, name_.c_str());
  for (const auto& l : listeners_) l({started_, bits_, device_, out_, 0, false});
}

void SpiMaster::finish(Cycles when) {
  end_event_ = 0;
  busy_ = false;
  transfers_++;
  // device_ can be larger than the chip table, as it comes straight from the register; such an
  // index answers 0, like an empty one.
  SpiDevice* chip = device_ < kDevices ? chips_[device_] : nullptr;
  uint32_t in = chip ? chip->transfer(out_, bits_) : 0;
  if (plan_ && chip && receiving_) in = on_the_wire(in, when);
  // Shifting a 32-bit value by 32 is undefined, so the full length has its own case; 8 bits give
  // 0xFF.
  uint32_t mask = bits_ == 32 ? 0xFFFFFFFFu : (1u << bits_) - 1;
  // A transfer that only sends leaves the last received value in place.
  if (receiving_) rx_ = in & mask;
  status_ = STATUS_DONE | (receiving_ ? STATUS_RECEIVED : 0);
  // Told last, so a listener that reads the registers finds the result already there.
  for (const auto& l : listeners_) l({started_, bits_, device_, out_, in & mask, true});
}

// ---- snapshots ----------------------------------------------------------------------------

void SpiMaster::save(StateWriter& w) const {
  for (uint16_t v : {set1_, set2_, ctrl_, tx_lsb_, tx_msb_, status_}) w.u16(v);
  w.u32(rx_);
  w.boolean(busy_);
  w.u32(bits_);
  w.u32(device_);
  w.boolean(receiving_);
  w.u32(out_);
  w.u64(started_);
  w.u64(ends_);
  w.event(sched_, end_event_);
  w.u64(transfers_);
  w.u64(overlaps_);
}

void SpiMaster::restore(StateReader& r) {
  // Same order as in save(), as the fields are read back one after another.
  for (uint16_t* v : {&set1_, &set2_, &ctrl_, &tx_lsb_, &tx_msb_, &status_}) *v = r.u16();
  rx_ = r.u32();
  busy_ = r.boolean();
  bits_ = r.u32();
  device_ = r.u32();
  receiving_ = r.boolean();
  out_ = r.u32();
  started_ = r.u64();
  ends_ = r.u64();
  end_event_ = r.event(
      sched_, [this](Cycles when) { finish(when); }, name_.c_str());
  transfers_ = r.u64();
  overlaps_ = r.u64();
  // Zero is allowed, being the state before the first transfer; above 32 the shifts in finish()
  // would be undefined.
  if (bits_ > 32) r.fail("a transfer of " + std::to_string(bits_) + " bits");
  // Busy without an end event would never clear, and start() would refuse every later transfer.
  if (busy_ != (end_event_ != 0)) r.fail("a transfer under way without its end");
}

void SpiMaster::reset() {
  set1_ = set2_ = ctrl_ = tx_lsb_ = tx_msb_ = status_ = 0;
  rx_ = 0;
  busy_ = false;
  bits_ = device_ = 0;
  receiving_ = false;
  out_ = 0;
  started_ = ends_ = 0;
  // Without this the old transfer would still end after the reset and set the status. Chips,
  // listeners and the fault plan stay attached.
  sched_.cancel(end_event_);
  transfers_ = overlaps_ = 0;
}

// Faults on purpose --------------------------------------------------------------------------

// One bit of the answer, drawn among the transfer's bits, is sampled wrong.
uint32_t SpiMaster::on_the_wire(uint32_t answer, Cycles when) {
  const Fault* f = plan_->find(FaultKind::spi_corrupt);
  if (!f || !plan_->chance(*f)) return answer;
  // Drawn below the transfer's length, so the mask in finish() cannot hide the flip: bit 3 turns
  // 0xA5 into 0xAD.
  uint32_t bit = uint32_t(plan_->below(f->kind, bits_));
  uint32_t damaged = answer ^ (1u << bit);
  char what[80];
  std::snprintf(what, sizeof what, "device %u answer 0x%04x received as 0x%04x", device_, answer,
                damaged);
  plan_->struck(f->kind, when, what);
  return damaged;
}

}  // namespace velmora::emu
