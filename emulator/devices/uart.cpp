// emulator/devices/uart.cpp
#include "emulator/devices/uart.h"

#include <algorithm>
#include <cstdio>

namespace velmora::emu {

Uart::Uart(std::string name, Scheduler& sched, IrqLine irq, FaultSink* faults)
    : name_(std::move(name)), sched_(sched), irq_(irq), faults_(faults) {}

void Uart::set_rx_trigger(unsigned level) {
  trigger_ = std::clamp(level, 1u, 60u);
  // A lower level can make bytes already in the FIFO enough for an interrupt.
  update_irq();
}

// The time runs from the last arrival, and reading RHR does not restart it. With a divisor of 7 a
// character takes 4480 cycles, so the timeout comes 17920 cycles after the last byte. Without a
// bit clock there is none.
bool Uart::timed_out() const {
  Cycles ct = char_time();
  return ct != 0 && sched_.now() >= last_rx_ + 4 * ct;
}

uint8_t Uart::iir() const {
  uint8_t mirror = (fcr_ & 0x01) ? 0xC0 : 0x00;
  // The tests below run in order of priority and only the first cause found is reported. Byte
  // errors count only once the byte has reached the front of the FIFO, so the interrupt refers to
  // the byte RHR gives next.
  bool line_status = overrun_ || (!rx_.empty() && rx_.front().errors);
  if ((ier_ & 0x04) && line_status) return mirror | 0x06;
  if ((ier_ & 0x01) && rx_.size() >= trigger_) return mirror | 0x04;
  if ((ier_ & 0x01) && !rx_.empty() && timed_out()) return mirror | 0x0C;
  if ((ier_ & 0x02) && tx_.empty()) return mirror | 0x02;
  return mirror | 0x01;
}

void Uart::update_irq() { irq_.set(irq_active()); }

std::optional<uint32_t> Uart::read(uint32_t offset, unsigned width) {
  if (width != 1 || offset > LAST) return std::nullopt;
  uint8_t v = read_register(offset);
  update_irq();  // reading RHR or LSR changes what is pending (the last byte, an overrun)
  return v;
}

uint8_t Uart::read_register(uint32_t offset) {
  switch (offset) {
    case RHR_THR: {
      // LCR = 0xBF has bit 7 set too, so the divisor is reached here in the enhanced set as well
      // as behind the plain divisor latch.
      if (divisor_latch()) return dll_;
      return rhr_read();
    }
    case IER:
      return divisor_latch() ? dlh_ : ier_;
    case IIR_FCR:
      return enhanced() ? efr_ : iir();
    case LCR:
      return lcr_;
    case MCR:
      return enhanced() ? xon1_ : mcr_;
    case LSR: {
      if (enhanced()) return xon2_;
      return lsr_read();
    }
    case MSR:
      return enhanced() ? xoff1_ : 0;
    case SPR:
      return enhanced() ? xoff2_ : spr_;
    case SSR:
      return tx_.size() >= kFifoSize ? 1 : 0;
    default:
      return plain_[offset];
  }
}

bool Uart::write(uint32_t offset, unsigned width, uint32_t value) {
  if (width != 1 || offset > LAST) return false;
  uint8_t v = uint8_t(value);
  switch (offset) {
    case RHR_THR:
      if (divisor_latch()) {
        dll_ = v;
        divisor_changed();
      } else {
        thr_write(v);
      }
      break;
    case IER:
      if (divisor_latch()) {
        dlh_ = v;
        divisor_changed();
      } else {
        ier_ = v;
      }
      break;
    case IIR_FCR:
      if (enhanced())
        efr_ = v;
      else
        fcr_write(v);
      break;
    case LCR:
      lcr_ = v;
      break;
    case MCR:
      (enhanced() ? xon1_ : mcr_) = v;
      break;
    case LSR:
      if (enhanced()) xon2_ = v;
      break;
    case MSR:
      if (enhanced()) xoff1_ = v;
      break;
    case SPR:
      (enhanced() ? xoff2_ : spr_) = v;
      break;
    case SSR:
      break;  // read-only
    default:
      plain_[offset] = v;
      break;
  }
  // Writes to IER, THR and FCR can each change what is pending, so the line is worked out again
  // after every accepted write.
  update_irq();
  return true;
}

uint8_t Uart::lsr_read() {
  uint8_t lsr = 0;
  if (!rx_.empty()) {
    lsr |= 0x01;
    lsr |= rx_.front().errors & (LSR_PARITY | LSR_FRAMING | LSR_BREAK);
    // Bit 7 tells of an error anywhere in the FIFO, the lower bits only of the front byte. A good
    // byte followed by one with a framing error, with nothing to send, reads 0x01 | 0x80 | 0x60 =
    // 0xE1.
    for (const auto& b : rx_)
      if (b.errors & (LSR_PARITY | LSR_FRAMING | LSR_BREAK)) lsr |= 0x80;
  }
  if (overrun_) lsr |= LSR_OVERRUN;
  if (tx_.empty()) lsr |= 0x60;  // TX FIFO empty, transmitter idle
  // Reading LSR acknowledges the overrun. The front byte's errors stay until that byte leaves the
  // FIFO.
  overrun_ = false;
  return lsr;
}

uint8_t Uart::rhr_read() {
  if (rx_.empty()) return 0;
  uint8_t b = rx_.front().byte;
  rx_.pop_front();
  return b;
}

void Uart::thr_write(uint8_t b) {
  // The byte on the line still occupies its place in tx_, so it counts towards the 64.
  if (tx_.size() >= kFifoSize) {
    tx_dropped_++;
    if (faults_) faults_->firmware_error(*this, "byte written while the transmit FIFO is full");
    return;
  }
  tx_.push_back(b);
  // A size of 1 means the line was idle. Otherwise tx_done() starts this byte in its turn, and a
  // second start here would put two characters on the line at once.
  if (tx_.size() == 1) start_tx(sched_.now());
}

void Uart::fcr_write(uint8_t v) {
  fcr_ = v;
  if (v & 0x02) {
    rx_.clear();
    overrun_ = false;
  }
  if (v & 0x04) {
    // This is asked before the cancel, because listeners are told of a cut only when a character
    // was really on the line. That byte never reaches the log or the transmit listeners.
    bool on_line = sched_.pending(tx_event_);
    tx_.clear();
    sched_.cancel(tx_event_);
    if (on_line) tell_line(Line::Tx, {sched_.now(), 0, 0, lcr_, 0, true});
  }
}

// Called for each half of the divisor. Characters already on a line keep the end they were
// scheduled with; only those that waited for a bit clock start now.
void Uart::divisor_changed() {
  if (!tx_.empty() && !sched_.pending(tx_event_)) start_tx(sched_.now());
  if (!line_in_.empty() && !sched_.pending(rx_event_)) start_rx(sched_.now());
}

void Uart::start_tx(Cycles at) {
  if (char_time() == 0) return;  // no bit clock: the byte waits
  tx_event_ = sched_.schedule_at(
      at + char_time(), [this](Cycles when) { tx_done(when); }, name_.c_str());
  // A character is ten bits, so a divisor of 7 gives a bit time of 448 cycles.
  tell_line(Line::Tx, {at, char_time() / 10, tx_.front(), lcr_, 0, false});
}

void Uart::tx_done(Cycles when) {
  tx_event_ = 0;
  uint8_t b = tx_.front();
  tx_.pop_front();
  tx_log_.push_back({when, b});
  // Trimming waits until the log is past twice the limit, so the costly erase at the front is
  // rare: with a limit of 100, the 201st byte drops 101 and leaves 100.
  if (log_limit_ && tx_log_.size() > 2 * log_limit_) {
    const size_t drop = tx_log_.size() - log_limit_;
    tx_log_.erase(tx_log_.begin(), tx_log_.begin() + long(drop));
    log_before_ += drop;
  }
  for (auto& l : listeners_) l(b, when);
  if (!first_listeners_.empty() && (!first_told_ || when > *first_told_)) {
    first_told_ = when;
    for (auto& l : first_listeners_) l(b, when);
  }
  // The next character starts at the end of this one, so a full FIFO leaves without gaps.
  if (!tx_.empty()) start_tx(when);
  update_irq();
}

void Uart::host_send(const uint8_t* data, size_t n, uint8_t line_errors) {
  for (size_t i = 0; i < n; i++) line_in_.push_back({data[i], line_errors});
  // If a character is already arriving, rx_arrival() goes on to the new bytes by itself.
  if (!line_in_.empty() && !sched_.pending(rx_event_)) start_rx(sched_.now());
}

void Uart::start_rx(Cycles at) {
  if (char_time() == 0) return;
  rx_event_ = sched_.schedule_at(
      at + char_time(), [this](Cycles when) { rx_arrival(when); }, name_.c_str());
  tell_line(Line::Rx,
            {at, char_time() / 10, line_in_.front().byte, lcr_, line_in_.front().errors, false});
}

void Uart::rx_arrival(Cycles when) {
  rx_event_ = 0;
  RxByte b = line_in_.front();
  line_in_.pop_front();
  // A lost character counts as no reception, so it does not move the timeout, but the next one
  // must still be started or the line would stall.
  if (plan_ && !damage_on_the_line(b, when)) {
    if (!line_in_.empty()) start_rx(when);
    return;
  }
  // On overrun the new byte is lost and the queued ones stay.
  if (rx_.size() >= kFifoSize) {
    overrun_ = true;
    rx_overruns_++;
  } else {
    // An injected overrun becomes the receiver's own flag and is taken off the byte. Left there,
    // it would keep the line status interrupt up after LSR has been read.
    if (b.errors & LSR_OVERRUN) overrun_ = true;
    rx_.push_back({b.byte, uint8_t(b.errors & ~LSR_OVERRUN)});
  }
  last_rx_ = when;
  sched_.cancel(timeout_event_);
  // timed_out() only compares times, so something has to look at the interrupt again when the
  // deadline passes; this event does nothing else.
  timeout_event_ = sched_.schedule_at(
      when + 4 * char_time(),
      [this](Cycles) {
        timeout_event_ = 0;
        update_irq();
      },
      name_.c_str());
  if (!line_in_.empty()) start_rx(when);
  update_irq();
}

// ---- snapshots ----------------------------------------------------------------------------

void Uart::save(StateWriter& w) const {
  // restore() reads the same sequence, and each list is preceded by its length.
  for (uint8_t v : {ier_, lcr_, mcr_, spr_, fcr_, dll_, dlh_, efr_, xon1_, xon2_, xoff1_, xoff2_})
    w.u8(v);
  w.raw(plain_, sizeof plain_);
  w.bytes(tx_);
  w.event(sched_, tx_event_);
  w.u32(uint32_t(tx_log_.size()));
  for (const TimedByte& b : tx_log_) {
    w.u64(b.time);
    w.u8(b.byte);
  }
  w.u64(tx_dropped_);
  for (const auto* q : {&rx_, &line_in_}) {
    w.u32(uint32_t(q->size()));
    for (const RxByte& b : *q) {
      w.u8(b.byte);
      w.u8(b.errors);
    }
  }
  w.event(sched_, rx_event_);
  w.event(sched_, timeout_event_);
  w.u64(last_rx_);
  w.boolean(overrun_);
  w.u64(rx_overruns_);
  w.u32(trigger_);
}

void Uart::restore(StateReader& r) {
  for (uint8_t* v :
       {&ier_, &lcr_, &mcr_, &spr_, &fcr_, &dll_, &dlh_, &efr_, &xon1_, &xon2_, &xoff1_, &xoff2_})
    *v = r.u8();
  r.raw(plain_, sizeof plain_);
  tx_ = r.byte_deque(kFifoSize);
  tx_event_ = r.event(
      sched_, [this](Cycles when) { tx_done(when); }, name_.c_str());
  tx_log_.resize(r.u32());
  log_before_ = 0;
  for (TimedByte& b : tx_log_) {
    b.time = r.u64();
    b.byte = r.u8();
  }
  tx_dropped_ = r.u64();
  for (auto* q : {&rx_, &line_in_}) {
    q->resize(r.u32());
    // Only the FIFO has a limit; the host may have queued any number of bytes in line_in_.
    if (q == &rx_ && q->size() > kFifoSize) r.fail("more bytes in the receive FIFO than fit");
    for (RxByte& b : *q) {
      b.byte = r.u8();
      b.errors = r.u8();
    }
  }
  rx_event_ = r.event(
      sched_, [this](Cycles when) { rx_arrival(when); }, name_.c_str());
  timeout_event_ = r.event(
      sched_,
      [this](Cycles) {
        timeout_event_ = 0;
        update_irq();
      },
      name_.c_str());
  last_rx_ = r.u64();
  overrun_ = r.boolean();
  rx_overruns_ = r.u64();
  trigger_ = r.u32();
  // The same range that set_rx_trigger() enforces.
  if (trigger_ < 1 || trigger_ > 60)
    r.fail("a receive trigger level of " + std::to_string(trigger_));
  if ((tx_event_ != 0) != (!tx_.empty() && char_time() != 0))
    r.fail("the byte on the line and its event do not match");
  // rx_arrival() takes the front of line_in_ without checking that there is one.
  if (rx_event_ != 0 && line_in_.empty()) r.fail("a byte arriving that is not on the line");
}

// The trigger level, the log limit and the listeners are settings from outside and stay as they
// are.
void Uart::reset() {
  ier_ = lcr_ = mcr_ = spr_ = fcr_ = dll_ = dlh_ = efr_ = 0;
  xon1_ = xon2_ = xoff1_ = xoff2_ = 0;
  std::fill(std::begin(plain_), std::end(plain_), uint8_t{0});
  tx_.clear();
  sched_.cancel(tx_event_);
  tx_log_.clear();
  log_before_ = 0;
  tx_dropped_ = 0;
  rx_.clear();
  line_in_.clear();
  sched_.cancel(rx_event_);
  sched_.cancel(timeout_event_);
  last_rx_ = 0;
  overrun_ = false;
  rx_overruns_ = 0;
}

// Faults on purpose --------------------------------------------------------------------------

void Uart::set_fault_plan(FaultPlan* plan) {
  plan_ = plan;
  // Only a break is started by the plan. The other serial faults are looked up as each character
  // arrives.
  plan->add_listener([this](const Fault& f, bool on) {
    if (on && f.kind == FaultKind::serial_break) line_break(sched_.now());
  });
}

bool Uart::damage_on_the_line(RxByte& b, Cycles when) {
  // host_send() can start a character during a break; it is dropped here.
  if (break_event_) return false;  // the line is held low: no character can start
  if (repeat_) {
    repeat_ = false;  // the second copy arrives as the first did
    return true;
  }
  auto byte = [&b](const char* what) {
    char text[48];
    std::snprintf(text, sizeof text, "byte 0x%02x %s", b.byte, what);
    return std::string(text);
  };
  // Loss is decided first, so a lost character is not reported with other damage as well.
  if (const Fault* f = plan_->find(FaultKind::serial_drop); f && plan_->chance(*f)) {
    plan_->struck(f->kind, when, byte("lost"));
    return false;
  }
  if (const Fault* f = plan_->find(FaultKind::serial_duplicate); f && plan_->chance(*f)) {
    plan_->struck(f->kind, when, byte("received twice"));
    line_in_.push_front(b);
    // The copy passes without new draws; otherwise a duplicate fault that always strikes would
    // repeat the same byte for ever.
    repeat_ = true;
  }
  if (const Fault* f = plan_->find(FaultKind::serial_framing_errors); f && plan_->chance(*f)) {
    plan_->struck(f->kind, when, byte("without its stop bit"));
    b.errors |= LSR_FRAMING;
  }
  if (plan_->find(FaultKind::serial_bit_errors)) flip_bits(b, when);
  return true;
}

// A character on an 8N1 line is a start bit (0), eight data bits from bit 0 up, a stop bit (1).
// A flipped data bit changes the byte and nothing tells (there is no parity); a flipped stop
// bit is a framing error; a flipped start bit makes the receiver start at the first 0 data bit
// instead, shifting in the rest of the character and the idle line as data, and nothing at all
// arrives when there is no 0 data bit.
void Uart::flip_bits(RxByte& b, Cycles when) {
  // The caller has already found this fault, so the pointer is not null.
  const Fault& f = *plan_->find(FaultKind::serial_bit_errors);
  uint16_t flipped = 0;  // bit 0 the start bit, 1-8 the data, 9 the stop bit
  for (unsigned bit = 0; bit < 10; bit++)
    if (plan_->chance(f)) flipped |= uint16_t(1u << bit);
  if (!flipped) return;
  const uint8_t sent = b.byte;
  // The shift lines the data bits up with the byte, and the cast drops the stop bit: flipped =
  // 0x004 turns 0x41 into 0x43.
  b.byte ^= uint8_t(flipped >> 1);
  if (flipped & 0x200) b.errors |= LSR_FRAMING;
  if (flipped & 0x001) {
    unsigned zero = 0;
    while (zero < 8 && (b.byte >> zero & 1)) zero++;
    // The bits after the false start move down and ones from the stop bit and the idle line fill
    // the top. For 0x41 the first 0 is bit 1: 0x41 >> 2 = 0x10, the fill is 0xC0, and 0xD0 is
    // received.
    b.byte = zero < 8 ? uint8_t((b.byte >> (zero + 1)) | (0xFF << (7 - zero))) : 0xFF;
    if (zero == 8) b.errors |= LSR_FRAMING;  // the receiver saw a start in the stop bit
  }
  char what[64];
  std::snprintf(what, sizeof what, "byte 0x%02x received as 0x%02x%s (bits 0x%03x)", sent, b.byte,
                (b.errors & LSR_FRAMING) ? " with a framing error" : "", flipped);
  plan_->struck(f.kind, when, what);
}

// The line is held low for two character times: the character on it is lost, the receiver
// takes a break character (0x00 with the break and framing flags) when the line comes back
// up, and the host's next character starts after that.
void Uart::line_break(Cycles when) {
  Cycles ct = char_time();
  if (ct == 0 || break_event_) return;  // no bit clock: nothing is sampled
  if (sched_.pending(rx_event_)) {
    sched_.cancel(rx_event_);
    line_in_.pop_front();
    // The character lost may have been the duplicate, and the flag must not pass to the next one.
    repeat_ = false;
  }
  plan_->struck(FaultKind::serial_break, when, "the line held low for two character times");
  break_event_ = sched_.schedule_at(when + 2 * ct, [this](Cycles at) { break_ends(at); });
}

void Uart::break_ends(Cycles when) {
  // Cleared first, so that damage_on_the_line() lets characters through again.
  break_event_ = 0;
  if (rx_.size() >= kFifoSize) {
    overrun_ = true;
    rx_overruns_++;
  } else {
    rx_.push_back({0x00, uint8_t(LSR_BREAK | LSR_FRAMING)});
  }
  last_rx_ = when;
  sched_.cancel(timeout_event_);
  timeout_event_ = sched_.schedule_at(when + 4 * char_time(), [this](Cycles) {
    timeout_event_ = 0;
    update_irq();
  });
  // A character sent by the host during the break may still be under way; its arrival then starts
  // the rest.
  if (!line_in_.empty() && !sched_.pending(rx_event_)) start_rx(when);
  update_irq();
}

}  // namespace velmora::emu
