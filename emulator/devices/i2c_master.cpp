// emulator/devices/i2c_master.cpp
#include "emulator/devices/i2c_master.h"

#include <cstdio>

namespace velmora::emu {
namespace {

std::string hex8(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%02x", v & 0xFF);
  return b;
}

}  // namespace

I2cMaster::I2cMaster(Scheduler& sched, FaultSink& faults) : sched_(sched), faults_(faults) {
  bus_.set_settler([this] { catch_up(sched_.now()); });
}

bool I2cMaster::quiet_read(uint32_t offset, unsigned) const {
  // The FIFO level drops as each data byte goes on the wire, between the message's events.
  // Judged from the wire as it was last brought up to date, which can only overstate the bytes
  // still to go.
  if (offset != STATUS_FIFO_REG) return true;
  bool sending = stage_ == Stage::DeviceAddress || stage_ == Stage::Byte;
  return !sending || data_left_ == 0 || fifo_.empty();
}

std::optional<uint32_t> I2cMaster::read(uint32_t offset, unsigned width) {
  if (width != 1 || offset >= kRegisters) return std::nullopt;
  catch_up(sched_.now());
  bool active = stage_ != Stage::Idle;
  switch (offset) {
    case DEVICE_REG:
      return device_;
    case ADDRESS_REG:
      return address_;
    case CMD_REG:
      return active ? (cmd_ | kStart) : (cmd_ & ~kStart);
    case CONF_FIFO_REG:
      return conf_fifo_;
    case CONF_CLK_REG:
      return conf_clk_;
    case CONF_CLK_FUNC_REF:
      return clk_func_ref_;
    case STATUS_FIFO_REG:
      return uint32_t(fifo_.size());
    case STATUS_ACTIVITY_REG:
      return (active ? kStart : 0) | (nack_seen_ ? kNack : 0);
    default:  // DATA_WR_REG, DATA_RD_REG
      return 0;
  }
}

bool I2cMaster::write(uint32_t offset, unsigned width, uint32_t value) {
  if (width != 1 || offset >= kRegisters) return false;
  catch_up(sched_.now());
  uint8_t v = uint8_t(value);
  switch (offset) {
    case DEVICE_REG:
      device_ = v;
      break;
    case ADDRESS_REG:
      address_ = v;
      break;
    case DATA_WR_REG:
      push(v);
      break;
    case CMD_REG:
      cmd_ = v;
      if (v & kStart) start_message();
      break;
    case CONF_FIFO_REG:
      conf_fifo_ = v;
      break;
    case CONF_CLK_REG:
      conf_clk_ = v;
      break;
    case CONF_CLK_FUNC_REF:
      clk_func_ref_ = v;
      break;
    default:  // DATA_RD_REG and the status registers: read only
      break;
  }
  return true;
}

void I2cMaster::push(uint8_t byte) {
  if (fifo_.size() >= kFifoDepth) {
    faults_.firmware_error(*this, "transmit FIFO overflow: byte " + hex8(byte) +
                                      " written to DATA_WR_REG while " +
                                      std::to_string(kFifoDepth) + " bytes wait to be sent");
    return;
  }
  fifo_.push_back(byte);
  if (stage_ == Stage::Held) next_byte(sched_.now());
  if (stage_ != Stage::Idle) schedule_wire();
}

void I2cMaster::start_message() {
  if (stage_ != Stage::Idle) {
    faults_.firmware_error(*this, "a message started (CMD_REG bit 2) while the message to " +
                                      hex8(current_.device) + " is still on the wire");
    return;
  }
  uint8_t device = device_ & 0x7F;
  chip_ = bus_.at(device);
  if (!chip_) {
    faults_.firmware_error(*this, "write message to device address " + hex8(device) +
                                      ", which no chip answers (no acknowledge)");
    cmd_ &= ~kStart;
    return;
  }
  // The device address (and the write bit), then its acknowledge.
  nack_seen_ = false;
  declined_ = !chip_->acknowledges(sched_.now());
  stage_ = Stage::DeviceAddress;
  step_at_ = sched_.now() + kByteTime;
  data_left_ = unsigned(conf_fifo_) + 1;
  message_address_ = address_;
  current_ = I2cMessage{sched_.now(), 0, device, {}};
  current_.bytes.reserve(data_left_ + 1);
  tell_wire(WireStep::Start, sched_.now(), uint8_t(device << 1), declined_);
  schedule_wire();
}

void I2cMaster::complete_step() {
  Cycles at = step_at_;
  if (stage_ == Stage::DeviceAddress && declined_) return not_acknowledged_at(at);
  if (stage_ == Stage::DeviceAddress) {
    stage_ = Stage::Byte;
    on_wire_ = message_address_;
    step_at_ = at + kByteTime;
    chip_->start();
    tell_wire(WireStep::Byte, at, on_wire_);
    return;
  }
  uint8_t done = on_wire_;
  next_byte(at);
  current_.bytes.push_back(done);
  chip_->receive(done);
  if (stage_ == Stage::Idle) finish(at);
}

void I2cMaster::next_byte(Cycles now) {
  if (data_left_ == 0) {
    stage_ = Stage::Idle;
    return;
  }
  if (fifo_.empty()) {
    stage_ = Stage::Held;  // the bus is held until the next byte is written
    tell_wire(WireStep::Hold, now);
    return;
  }
  stage_ = Stage::Byte;
  on_wire_ = fifo_.front();
  fifo_.pop_front();
  data_left_--;
  step_at_ = now + kByteTime;
  tell_wire(WireStep::Byte, now, on_wire_);
}

void I2cMaster::finish(Cycles now) {
  chip_->stop();
  cmd_ &= ~kStart;
  messages_sent_++;
  current_.end = now;
  tell_wire(WireStep::Stop, now);
  for (const auto& l : listeners_) l(current_);
}

Cycles I2cMaster::next_event_time() const {
  if (stage_ != Stage::DeviceAddress && stage_ != Stage::Byte) return kNever;
  if (!chip_->takes_bytes_late() || declined_) return step_at_;
  if (fifo_.size() < data_left_) return kNever;  // it holds first: a write sets the end
  // After the step on the wire: the address byte (while the device address is on it), then
  // one step for each data byte still in the FIFO.
  Cycles steps = data_left_ + (stage_ == Stage::DeviceAddress ? 1 : 0);
  return step_at_ + steps * kByteTime;
}

void I2cMaster::schedule_wire() {
  Cycles at = next_event_time();
  if (pending_ && pending_at_ == at) return;
  sched_.cancel(pending_);
  if (at == kNever) return;
  pending_at_ = at;
  pending_ = sched_.schedule_at(
      at,
      [this](Cycles when) {
        pending_ = 0;
        catch_up(when);
        schedule_wire();
      },
      name_.c_str());
}

// ---- snapshots ----------------------------------------------------------------------------

// The wire is saved as it was last brought up to date; the chip that takes its bytes late is
// saved as far as it has got, so the two stay in step after a restore.
void I2cMaster::save(StateWriter& w) const {
  for (uint8_t v : {device_, address_, cmd_, conf_fifo_, conf_clk_, clk_func_ref_}) w.u8(v);
  w.bytes(fifo_);
  w.u8(uint8_t(stage_));
  w.u64(step_at_);
  w.u8(on_wire_);
  w.u32(data_left_);
  w.u8(message_address_);
  w.u64(current_.start);
  w.u64(current_.end);
  w.u8(current_.device);
  w.bytes(current_.bytes);
  w.event(sched_, pending_);
  w.u64(pending_at_);
  w.u64(messages_sent_);
}

void I2cMaster::restore(StateReader& r) {
  for (uint8_t* v : {&device_, &address_, &cmd_, &conf_fifo_, &conf_clk_, &clk_func_ref_})
    *v = r.u8();
  fifo_ = r.byte_deque(kFifoDepth);
  stage_ = Stage(r.u8());
  if (stage_ > Stage::Held) r.fail("a stage of the wire the controller lacks");
  step_at_ = r.u64();
  on_wire_ = r.u8();
  data_left_ = r.u32();
  message_address_ = r.u8();
  current_.start = r.u64();
  current_.end = r.u64();
  current_.device = r.u8();
  current_.bytes = r.bytes(256 + 2);
  pending_ = r.event(
      sched_,
      [this](Cycles when) {
        pending_ = 0;
        catch_up(when);
        schedule_wire();
      },
      name_.c_str());
  pending_at_ = r.u64();
  messages_sent_ = r.u64();
  chip_ = stage_ == Stage::Idle ? nullptr : bus_.at(current_.device);
  if (stage_ != Stage::Idle && !chip_) r.fail("a message under way to an address no chip answers");
}

void I2cMaster::reset() {
  device_ = address_ = cmd_ = conf_fifo_ = conf_clk_ = clk_func_ref_ = 0;
  fifo_.clear();
  stage_ = Stage::Idle;
  step_at_ = 0;
  on_wire_ = 0;
  data_left_ = 0;
  message_address_ = 0;
  chip_ = nullptr;
  current_ = I2cMessage{};
  sched_.cancel(pending_);
  pending_at_ = 0;
  messages_sent_ = 0;
}

// Faults on purpose --------------------------------------------------------------------------

void I2cMaster::not_acknowledged_at(Cycles at) {
  tell_wire(WireStep::Stop, at, 0, true);
  declined_ = false;
  stage_ = Stage::Idle;
  fifo_.clear();
  data_left_ = 0;
  cmd_ &= ~kStart;
  nack_seen_ = true;
  nacks_++;
}

}  // namespace velmora::emu
