// emulator/devices/uart.h: one of the two UARTs (IrDA at 0xFFFF5000, modem at 0xFFFF5800):
// 16550-like registers with the chip's enhanced set behind LCR = 0xBF, 64-byte FIFOs each
// way, character timing from the divisor, and a level interrupt while IIR bit 0 is 0.
//
// The host end of the line: bytes pushed with host_send() arrive one character time apart;
// bytes the firmware writes leave one character time after they start, and are kept with
// their time in transmitted() and handed to every transmit listener.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "emulator/core/scheduler.h"
#include "emulator/devices/device.h"
#include "emulator/testbench/fault_plan.h"

namespace velmora::emu {

struct TimedByte {
  Cycles time;
  uint8_t byte;
};

class Uart final : public Device {
 public:
  static constexpr size_t kFifoSize = 64;

  // Line error bits of LSR, as injected per received byte.
  enum LineError : uint8_t {
    LSR_OVERRUN = 0x02,
    LSR_PARITY = 0x04,
    LSR_FRAMING = 0x08,
    LSR_BREAK = 0x10,
  };

  using TransmitListener = std::function<void(uint8_t byte, Cycles time)>;

  // A character as its line carries it (waveforms): from `start` on, one bit every `bit_time`
  // cycles in the frame format of `lcr`, with the line errors the host attached (RX). `cut`:
  // the transmitter stopped (FCR bit 2) and the TX line is idle from `start` on.
  enum class Line : uint8_t { Tx, Rx };
  struct LineCharacter {
    Cycles start;
    Cycles bit_time;
    uint8_t byte;
    uint8_t lcr;
    uint8_t errors;
    bool cut;
  };
  using LineListener = std::function<void(Line, const LineCharacter&)>;

  // A byte written while the transmit FIFO is full is a firmware error, reported to `faults`
  // (none: it is only counted).
  Uart(std::string name, Scheduler& sched, IrqLine irq, FaultSink* faults = nullptr);
  const std::string& name() const override { return name_; }
  std::optional<uint32_t> read(uint32_t offset, unsigned width) override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  // Snapshots: the registers and everything in flight, with the pending events.
  void save(StateWriter& w) const override;
  void restore(StateReader& r) override;
  void reset() override;

  // Host side.
  void host_send(const uint8_t* data, size_t n, uint8_t line_errors = 0);
  void host_send(const std::vector<uint8_t>& bytes, uint8_t line_errors = 0) {
    host_send(bytes.data(), bytes.size(), line_errors);
  }
  size_t host_pending() const { return line_in_.size(); }
  // Every byte sent, with its time; with keep_transmitted(n), only the last n to 2n of them
  // (transmitted_before() counts those let go of).
  const std::vector<TimedByte>& transmitted() const { return tx_log_; }
  void keep_transmitted(size_t at_most) { log_limit_ = at_most; }
  uint64_t transmitted_before() const { return log_before_; }
  void add_transmit_listener(TransmitListener l) { listeners_.push_back(std::move(l)); }
  // For what leaves the program (a backend, a printer, a recording's digest): told of each
  // byte once. The debugger's history runs stretches of the past again from a checkpoint, to
  // the same bytes at the same cycles; the cycle of the last byte told is the host's own and
  // no snapshot restores it, and a UART sends at most one byte a cycle.
  void add_first_transmit_listener(TransmitListener l) {
    first_listeners_.push_back(std::move(l));
  }
  // Told as each character goes onto a line (both lines), and when the TX line is cut.
  void add_line_listener(LineListener l) { line_listeners_.push_back(std::move(l)); }

  // Receive FIFO trigger level, 1..60 (1 unless told otherwise).
  void set_rx_trigger(unsigned level);
  unsigned rx_trigger() const { return trigger_; }

  // One character (10 bits) in cycles at the current divisor; 0 while the divisor is 0.
  Cycles char_time() const { return Cycles{640} * divisor(); }
  unsigned divisor() const { return dll_ | (dlh_ << 8); }
  uint8_t iir() const;
  bool irq_active() const { return !(iir() & 0x01); }
  size_t tx_fifo_level() const { return tx_.size(); }
  size_t rx_fifo_level() const { return rx_.size(); }
  uint64_t tx_dropped() const { return tx_dropped_; }
  uint64_t rx_overruns() const { return rx_overruns_; }

  // Faults on purpose: the line from the host misbehaves as the plan says (serial-*), and the
  // receiver takes what arrives as a real one would (emulator/README.md, UARTs).
  void set_fault_plan(FaultPlan* plan);

 private:
  struct RxByte {
    uint8_t byte;
    uint8_t errors;
  };
  enum Offset : uint32_t {
    RHR_THR = 0,
    IER = 1,
    IIR_FCR = 2,
    LCR = 3,
    MCR = 4,
    LSR = 5,
    MSR = 6,
    SPR = 7,
    SCR = 16,
    SSR = 17,
    LAST = 18,
  };

  bool enhanced() const { return lcr_ == 0xBF; }
  bool divisor_latch() const { return lcr_ & 0x80; }
  uint8_t read_register(uint32_t offset);
  uint8_t lsr_read();
  uint8_t rhr_read();
  void thr_write(uint8_t b);
  void fcr_write(uint8_t v);
  void divisor_changed();
  void start_tx(Cycles at);
  void tx_done(Cycles when);
  void start_rx(Cycles at);
  void rx_arrival(Cycles when);
  bool timed_out() const;
  void update_irq();
  void tell_line(Line line, LineCharacter c) const {
    for (const auto& l : line_listeners_) l(line, c);
  }

  std::string name_;
  Scheduler& sched_;
  IrqLine irq_;

  uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, spr_ = 0, fcr_ = 0;
  uint8_t dll_ = 0, dlh_ = 0, efr_ = 0;
  uint8_t xon1_ = 0, xon2_ = 0, xoff1_ = 0, xoff2_ = 0;
  uint8_t plain_[LAST + 1] = {};  // MDR1 .. EBLR and SCR: read back as written

  std::deque<uint8_t> tx_;  // the front byte is on the line
  EventId tx_event_ = 0;
  std::vector<TimedByte> tx_log_;
  size_t log_limit_ = 0;  // 0: the whole log
  uint64_t log_before_ = 0;
  std::vector<TransmitListener> listeners_;
  std::vector<TransmitListener> first_listeners_;
  std::optional<Cycles> first_told_;  // the cycle of the last byte first_listeners_ were told of
  uint64_t tx_dropped_ = 0;
  FaultSink* faults_;

  std::deque<RxByte> rx_;
  std::deque<RxByte> line_in_;  // host bytes not yet on the line
  EventId rx_event_ = 0;
  EventId timeout_event_ = 0;
  Cycles last_rx_ = 0;
  bool overrun_ = false;
  uint64_t rx_overruns_ = 0;
  unsigned trigger_ = 1;
  std::vector<LineListener> line_listeners_;

  // Faults on purpose.
  // What the line makes of the character at the front of line_in_ as it arrives: false when
  // the receiver never sees it.
  bool damage_on_the_line(RxByte& b, Cycles when);
  void flip_bits(RxByte& b, Cycles when);
  void line_break(Cycles when);
  void break_ends(Cycles when);
  FaultPlan* plan_ = nullptr;
  bool repeat_ = false;      // the character at the front of line_in_ is a duplicate
  EventId break_event_ = 0;  // the line is held low until it runs
};

}  // namespace velmora::emu
