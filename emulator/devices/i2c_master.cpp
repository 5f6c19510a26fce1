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

I2cMaster::I2cMaster(Scheduler& sched, FaultSink& faults) : sched_(sched), faults_(faults) {}

std::optional<uint32_t> I2cMaster::read(uint32_t offset, unsigned width) {
  if (width != 1 || offset >= kSize) return std::nullopt;
  switch (offset) {
    case DEVICE_REG:
      return device_;
    case ADDRESS_REG:
      return address_;
    case CMD_REG:
      return active_ ? (cmd_ | kStart) : (cmd_ & ~kStart);
    case CONF_FIFO_REG:
      return conf_fifo_;
    case CONF_CLK_REG:
      return conf_clk_;
    case CONF_CLK_FUNC_REF:
      return clk_func_ref_;
    case STATUS_FIFO_REG:
      return uint32_t(fifo_.size());
    case STATUS_ACTIVITY_REG:
      return active_ ? kStart : 0;
    default:  // DATA_WR_REG, DATA_RD_REG
      return 0;
  }
}

bool I2cMaster::write(uint32_t offset, unsigned width, uint32_t value) {
  if (width != 1 || offset >= kSize) return false;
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
  if (waiting_for_data_) {
    waiting_for_data_ = false;
    next_byte(sched_.now());
  }
}

void I2cMaster::start_message() {
  if (active_) {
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
  active_ = true;
  address_sent_ = false;
  waiting_for_data_ = false;
  data_left_ = unsigned(conf_fifo_) + 1;
  message_address_ = address_;
  current_ = I2cMessage{sched_.now(), 0, device, {}};
  // The device address (and the write bit), then its acknowledge.
  pending_ = sched_.schedule_in(kByteTime, [this](Cycles when) {
    pending_ = 0;
    chip_->start();
    next_byte(when);
  });
}

void I2cMaster::send_byte(uint8_t byte, Cycles from) {
  pending_ = sched_.schedule_at(from + kByteTime, [this, byte](Cycles when) {
    pending_ = 0;
    current_.bytes.push_back(byte);
    chip_->receive(byte);
    next_byte(when);
  });
}

void I2cMaster::next_byte(Cycles now) {
  if (!address_sent_) {
    address_sent_ = true;
    send_byte(message_address_, now);
    return;
  }
  if (data_left_ == 0) {
    chip_->stop();
    active_ = false;
    cmd_ &= ~kStart;
    messages_sent_++;
    current_.end = now;
    for (const auto& l : listeners_) l(current_);
    return;
  }
  if (fifo_.empty()) {
    waiting_for_data_ = true;  // the bus is held until the next byte is written
    return;
  }
  uint8_t b = fifo_.front();
  fifo_.pop_front();
  data_left_--;
  send_byte(b, now);
}

}  // namespace velmora::emu
