// emulator/observe/waveform.cpp: what each device tells, turned into the edges of its wires.
//
// Changes reach the trace in time order: a device may tell of edges ahead of time (a UART
// character as it goes onto its line) or after them (an SPI transfer once the chip has
// answered, an I2C byte when the wire is brought up to date), so the writer holds every change
// until no source can still tell of an earlier one: the horizon is the time now, the next
// scheduled event (which may tell of its own time, a little before now), the start of an SPI
// transfer under way and the end of the I2C byte on the wire.
#include "emulator/observe/waveform.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>

#include "emulator/board.h"
#include "emulator/observe/vcd_writer.h"

namespace velmora::emu {
namespace {

constexpr const char* kScopes[] = {"uart_modem", "uart_irda", "spi", "i2c",    "keypad",
                                   "lcd",        "inth",      "cpu", "battery"};

// Changes are held until this many wait, then written up to the horizon.
constexpr size_t kFlushAt = 8192;

// The analog values are looked at every millisecond of virtual time (and at every change of
// the model); a value is written when it has changed.
constexpr Cycles kAnalogStep = 1_ms;

// Registers behind the LCD's reset line and the backlight (plain register blocks).
constexpr uint32_t kCntlRst = 4;                 // clkm: CNTL_RST
constexpr uint8_t kResetExt = 0x04;              // the external reset output, the LCD's reset
constexpr uint32_t kPwlLevel = 0, kPwlCtrl = 1;  // pwl
constexpr uint16_t kPinConfBlPwl = 0x0010;       // pin_conf: the PWL drives the backlight pin
constexpr uint32_t kIoLightLevel = 2;            // io_upper: the light level (6 bits)

struct InthSource {
  unsigned source;
  const char* name;
};
constexpr InthSource kInthSources[] = {
    {IRQ_SRC_TIMER1, "src_timer1"},
    {IRQ_SRC_TIMER2, "src_timer2"},
    {IRQ_SRC_UART_MODEM, "src_uart_modem"},
    {IRQ_SRC_KEYPAD, "src_keypad"},
    {IRQ_SRC_RTC_TIMER, "src_rtc"},
    {IRQ_SRC_EXTERNAL, "src_external"},
    {IRQ_SRC_EXTERNAL_FIQ, "src_external_fiq"},
    {IRQ_SRC_UART_IRDA, "src_uart_irda"},
};

// The bits of one character on a UART line, first the start bit, as LCR frames it: 5 to 8
// data bits least significant first, the parity bit (odd, even or stuck), 1 or 2 stop bits
// (1.5 for 5 data bits, drawn as 2 half-length halves). Line errors the host attached: a
// framing error as a low first stop bit, a parity error as the wrong parity bit, a break as
// the line low for the whole character.
struct UartFrame {
  std::vector<uint8_t> bits;  // each one bit time long
  unsigned half_stop = 0;     // 1: the last stop bit lasts half a bit time
};

UartFrame uart_frame(uint8_t byte, uint8_t lcr, uint8_t errors) {
  UartFrame f;
  unsigned data = 5 + (lcr & 0x03);
  f.bits.push_back(0);
  unsigned ones = 0;
  for (unsigned i = 0; i < data; i++) {
    uint8_t b = (byte >> i) & 1;
    ones += b;
    f.bits.push_back(b);
  }
  if (lcr & 0x08) {
    bool even = lcr & 0x10;
    uint8_t p = (lcr & 0x20) ? (even ? 0 : 1) : uint8_t(even ? (ones & 1) : !(ones & 1));
    if (errors & Uart::LSR_PARITY) p ^= 1;
    f.bits.push_back(p);
  }
  f.bits.push_back((errors & Uart::LSR_FRAMING) ? 0 : 1);
  if (lcr & 0x04) {
    f.bits.push_back(1);
    if (data == 5) f.half_stop = 1;
  }
  if (errors & Uart::LSR_BREAK) std::fill(f.bits.begin(), f.bits.end(), 0);
  return f;
}

}  // namespace

struct Waveform::Impl final : RunObserver {
  Impl(Board& b, std::ostream& out, const Options& o) : board(b), vcd(out), opts(o) {}

  Board& board;
  VcdWriter vcd;
  Options opts;
  bool detached = false;

  // The sources whose changes may still come before the time now.
  Cycles spi_open = kNever;   // the start of a transfer under way
  Cycles i2c_known = kNever;  // the end of the I2C byte on the wire, as last told

  bool on(const char* scope) const {
    return opts.scopes.empty() ||
           std::find(opts.scopes.begin(), opts.scopes.end(), scope) != opts.scopes.end();
  }
  Cycles now() const { return board.now(); }
  Cycles horizon() const {
    Cycles next = board.machine().scheduler().next_time();
    return std::min({now(), next, spi_open, i2c_known});
  }
  void flush() {
    Cycles h = horizon();
    advance_analog(h);
    vcd.flush(h);
    if (h >= opts.until) finish();
  }
  // After a flush that the horizon held back, the next waits for as many changes again.
  size_t flush_at = kFlushAt;
  void changed() {
    if (vcd.pending() < flush_at) return;
    flush();
    flush_at = vcd.pending() + kFlushAt;
  }
  void finish() {
    if (vcd.finished()) return;
    advance_analog(now() + 1);
    vcd.finish(now());
  }

  // ---- UARTs -----------------------------------------------------------------------------
  void add_uart(const char* scope, const char* prefix, Uart& uart) {
    VcdWriter::Id tx = vcd.wire(std::string("board.") + scope, std::string(prefix) + "_tx", 1);
    VcdWriter::Id rx = vcd.wire(std::string("board.") + scope, std::string(prefix) + "_rx", 1);
    uart.add_line_listener([this, tx, rx](Uart::Line line, const Uart::LineCharacter& c) {
      if (detached) return;
      VcdWriter::Id id = line == Uart::Line::Tx ? tx : rx;
      if (c.cut)
        vcd.cut(id, c.start, 1);
      else
        character(id, c);
      changed();
    });
  }
  // The board times every character as 10 bit times: a longer frame is cut there (the next
  // character may start), a shorter one leaves the line idle until then.
  void character(VcdWriter::Id id, const Uart::LineCharacter& c) {
    UartFrame f = uart_frame(c.byte, c.lcr, c.errors);
    const Cycles end = c.start + 10 * c.bit_time;
    Cycles t = c.start;
    for (size_t i = 0; i < f.bits.size() && t < end; i++) {
      vcd.set(id, t, f.bits[i]);
      t += (f.half_stop && i + 1 == f.bits.size()) ? c.bit_time / 2 : c.bit_time;
    }
    vcd.set(id, std::min(t, end), 1);
  }

  // ---- SPI -------------------------------------------------------------------------------
  // Mode 0: the clock idles low; each bit is put on MOSI and MISO as its bit time begins and
  // taken on the rising edge in the middle of it; the chip select of the device is low for
  // the whole transfer, and MISO floats while no chip is selected.
  void add_spi(SpiMaster& spi) {
    const std::string scope = "board.spi";
    VcdWriter::Id clk = vcd.wire(scope, "spi_clk", 0);
    VcdWriter::Id mosi = vcd.wire(scope, "spi_mosi", 0);
    VcdWriter::Id miso = vcd.wire(scope, "spi_miso", VcdWriter::kHighZ);
    std::vector<VcdWriter::Id> ncs;
    for (unsigned d = 0; d < SpiMaster::kDevices; d++)
      ncs.push_back(vcd.wire(scope, "spi_ncs" + std::to_string(d), 1));
    spi.add_transfer_listener([this, clk, mosi, miso, ncs](const SpiMaster::Transfer& x) {
      if (detached) return;
      if (!x.done) {
        spi_open = x.start;
        return;
      }
      constexpr Cycles bit = SpiMaster::kCyclesPerBit;
      if (x.device < ncs.size()) vcd.set(ncs[x.device], x.start, 0);
      for (unsigned i = 0; i < x.bits; i++) {
        Cycles t = x.start + i * bit;
        unsigned shift = x.bits - 1 - i;
        vcd.set(mosi, t, (x.out >> shift) & 1);
        vcd.set(miso, t, (x.in >> shift) & 1);
        vcd.set(clk, t + bit / 2, 1);
        vcd.set(clk, t + bit, 0);
      }
      Cycles end = x.start + x.bits * bit;
      if (x.device < ncs.size()) vcd.set(ncs[x.device], end, 1);
      vcd.set(miso, end, VcdWriter::kHighZ);
      spi_open = kNever;
      changed();
    });
  }

  // ---- I2C -------------------------------------------------------------------------------
  // Both lines idle high. A start condition is SDA falling while SCL is high; SCL falls an
  // eighth of a bit time later. Each bit time begins with SCL falling, SDA taking the bit as it
  // does (the bus allows a hold time of 0), and ends with SCL high for its second half, the
  // receiver acknowledging with SDA low in the ninth (a chip that declines its address leaves
  // it high, and the master then takes SDA low with SCL for the stop, a quarter bit past the
  // acknowledge). The stop condition is SDA rising while SCL is high, at the end of the last
  // acknowledge; a held bus (the FIFO ran dry) keeps SCL low.
  void add_i2c(I2cMaster& i2c) {
    const std::string scope = "board.i2c";
    VcdWriter::Id scl = vcd.wire(scope, "i2c_scl", 1);
    VcdWriter::Id sda = vcd.wire(scope, "i2c_sda", 1);
    i2c.add_wire_listener([this, scl, sda](const I2cMaster::WireStep& w) {
      if (detached) return;
      constexpr Cycles bit = I2cMaster::kBitTime;
      switch (w.kind) {
        case I2cMaster::WireStep::Start:
          vcd.set(sda, w.at, 0);
          [[fallthrough]];
        case I2cMaster::WireStep::Byte:
          for (unsigned k = 0; k < 9; k++) {
            Cycles s = w.at + k * bit;
            Cycles low = k || w.kind == I2cMaster::WireStep::Byte ? s : s + bit / 8;
            vcd.set(scl, low, 0);
            vcd.set(sda, low, k < 8 ? (w.byte >> (7 - k)) & 1 : w.nack);
            vcd.set(scl, s + bit / 2, 1);
          }
          i2c_known = w.at + I2cMaster::kByteTime;
          break;
        case I2cMaster::WireStep::Hold:
          vcd.set(scl, w.at, 0);
          i2c_known = kNever;
          break;
        case I2cMaster::WireStep::Stop:
          if (w.nack) {  // SDA is high: the master takes it low with SCL before the stop
            vcd.set(scl, w.at, 0);
            vcd.set(sda, w.at, 0);
            vcd.set(scl, w.at + bit / 8, 1);
          }
          vcd.set(sda, w.at + (w.nack ? bit / 4 : 0), 1);
          i2c_known = kNever;
          break;
      }
      changed();
    });
  }

  // ---- keypad ----------------------------------------------------------------------------
  void add_keypad(Keypad& keypad) {
    const std::string scope = "board.keypad";
    std::vector<VcdWriter::Id> cols, rows;
    for (unsigned c = 0; c < 5; c++)
      cols.push_back(vcd.wire(scope, "kp_col" + std::to_string(c), (keypad.columns() >> c) & 1));
    for (unsigned r = 0; r < 5; r++)
      rows.push_back(vcd.wire(scope, "kp_row" + std::to_string(r), (keypad.rows() >> r) & 1));
    keypad.add_line_listener([this, &keypad, cols, rows] {
      if (detached) return;
      for (unsigned i = 0; i < 5; i++) {
        vcd.set(cols[i], now(), (keypad.columns() >> i) & 1);
        vcd.set(rows[i], now(), (keypad.rows() >> i) & 1);
      }
      changed();
    });
  }

  // ---- LCD reset and backlight -----------------------------------------------------------
  // The backlight pin is driven by the PWL generator (its level while it is enabled) when the
  // pin configuration gives it the pin, else by the I/O block's 6-bit light level (shown in
  // the same 8-bit scale).
  uint8_t backlight_level() {
    PlainRegisters& pin = board.registers("pin_conf");
    PlainRegisters& pwl = board.registers("pwl");
    if (pin.peek(0, 2) & kPinConfBlPwl)
      return (pwl.peek(kPwlCtrl, 1) & 1) ? uint8_t(pwl.peek(kPwlLevel, 1)) : 0;
    return uint8_t((board.registers("io_upper").peek(kIoLightLevel, 1) & 0x3F) << 2);
  }
  bool lcd_in_reset() { return board.registers("clkm").peek(kCntlRst, 1) & kResetExt; }
  void add_lcd() {
    const std::string scope = "board.lcd";
    VcdWriter::Id reset = vcd.wire(scope, "lcd_reset", lcd_in_reset());
    VcdWriter::Id light = vcd.vector(scope, "lcd_backlight", 8, backlight_level());
    const Device* clkm = &board.registers("clkm");
    const std::array<const Device*, 3> light_regs = {
        &board.registers("pwl"), &board.registers("pin_conf"), &board.registers("io_upper")};
    board.machine().bus().add_write_observer(
        [this, reset, light, clkm, light_regs](const Device& dev, const Access& a) {
          if (detached) return;
          if (&dev == clkm)
            vcd.set(reset, a.time, lcd_in_reset());
          else if (std::find(light_regs.begin(), light_regs.end(), &dev) != light_regs.end())
            vcd.set(light, a.time, backlight_level());
          else
            return;
          changed();
        });
  }

  // ---- interrupt controller --------------------------------------------------------------
  // An edge from a device (a timer's period end) raises and drops its wire at once: it is
  // drawn one cycle long.
  void add_inth(Inth& inth) {
    const std::string scope = "board.inth";
    std::vector<VcdWriter::Id> src;
    for (const auto& s : kInthSources)
      src.push_back(vcd.wire(scope, s.name, (inth.lines() >> s.source) & 1));
    VcdWriter::Id irq = vcd.wire(scope, "irq", inth.irq_asserted());
    VcdWriter::Id fiq = vcd.wire(scope, "fiq", inth.fiq_asserted());
    auto state = std::make_shared<std::pair<uint32_t, std::vector<Cycles>>>(
        inth.lines(), std::vector<Cycles>(Inth::kSources, kNever));
    inth.add_line_listener([this, &inth, src, irq, fiq, state] {
      if (detached) return;
      auto& [was, rose_at] = *state;
      const Cycles t = now();
      const uint32_t lines = inth.lines();
      for (size_t i = 0; i < src.size(); i++) {
        unsigned n = kInthSources[i].source;
        bool before = (was >> n) & 1, after = (lines >> n) & 1;
        if (before == after) continue;
        if (after) rose_at[n] = t;
        vcd.set(src[i], !after && rose_at[n] == t ? t + 1 : t, after);
      }
      was = lines;
      vcd.set(irq, t, inth.irq_asserted());
      vcd.set(fiq, t, inth.fiq_asserted());
      changed();
    });
  }

  // ---- processor mode --------------------------------------------------------------------
  VcdWriter::Id mode_id = 0;
  bool mode_on = false;
  void exception(Cycles at, uint32_t mode, uint32_t) override { this->mode(at, mode); }
  void mode(Cycles at, uint32_t mode) override {
    if (detached || !mode_on) return;
    vcd.set(mode_id, at, mode);
    changed();
  }

  // ---- battery and charger ---------------------------------------------------------------
  // The model's values follow from its state since its last change: a copy of it taken then
  // gives them for any time until the next one.
  std::optional<BatteryModel> since_change;
  Cycles analog_at = 0;  // the values are written up to here
  VcdWriter::Id vbat = 0, vchg = 0, ichg = 0;
  double last_vbat = -1, last_vchg = -1, last_ichg = -1;
  void analog_values(Cycles t) {
    const BatteryModel& m = *since_change;
    double v = m.battery_input_mv_at(t) / 1000.0, c = m.charger_input_mv() / 1000.0,
           i = m.charging_ma_at(t) / 1000.0;
    if (v != last_vbat) vcd.set_real(vbat, t, last_vbat = v);
    if (c != last_vchg) vcd.set_real(vchg, t, last_vchg = c);
    if (i != last_ichg) vcd.set_real(ichg, t, last_ichg = i);
  }
  // Every step before `until`.
  void advance_analog(Cycles until) {
    if (!since_change) return;
    for (Cycles t = (analog_at / kAnalogStep + 1) * kAnalogStep; t < until; t += kAnalogStep)
      analog_values(analog_at = t);
  }
  void add_battery(BatteryModel& battery) {
    const std::string scope = "board.battery";
    since_change.emplace(battery);
    analog_at = now();
    vbat = vcd.real(scope, "battery_v", battery.battery_input_mv_at(now()) / 1000.0);
    vchg = vcd.real(scope, "charger_v", battery.charger_input_mv() / 1000.0);
    ichg = vcd.real(scope, "charging_a", battery.charging_ma_at(now()) / 1000.0);
    analog_values(now());
    battery.add_change_listener([this, &battery] {
      if (detached) return;
      advance_analog(now());
      since_change.emplace(battery);
      analog_values(analog_at = now());
      changed();
    });
  }
};

const std::vector<std::string>& Waveform::scope_names() {
  static const std::vector<std::string> names(std::begin(kScopes), std::end(kScopes));
  return names;
}

Waveform::Waveform(Board& board, std::ostream& out, Options opts) {
  for (const auto& s : opts.scopes)
    if (std::find(scope_names().begin(), scope_names().end(), s) == scope_names().end())
      throw std::invalid_argument("no signal scope named '" + s + "'");
  impl_ = std::make_shared<Impl>(board, out, opts);
  Impl& w = *impl_;
  const CalypsoDevices& d = board.devices();
  if (w.on("uart_modem")) w.add_uart("uart_modem", "modem", *d.modem);
  if (w.on("uart_irda")) w.add_uart("uart_irda", "irda", *d.irda);
  if (w.on("spi")) w.add_spi(*d.spi);
  if (w.on("i2c")) w.add_i2c(*d.i2c);
  if (w.on("keypad")) w.add_keypad(*d.keypad);
  if (w.on("lcd")) w.add_lcd();
  if (w.on("inth")) w.add_inth(board.inth());
  if (w.on("cpu")) {
    w.mode_id = w.vcd.vector("board.cpu", "cpu_mode", 5, board.machine().cpsr() & 0x1F);
    w.mode_on = true;
  }
  if (w.on("battery")) w.add_battery(*d.battery);
  // A board restored from a snapshot starts later than 0: so does its trace.
  w.opts.from = std::max(opts.from, board.now());
  w.vcd.begin(w.opts.from, opts.until);
  if (w.mode_on) board.machine().add_run_observer(w, false);
  // The devices keep what they are to tell it as long as the board lives.
  board.machine().keep<std::shared_ptr<Impl>>(impl_);
}

Waveform::~Waveform() {
  impl_->detached = true;
  impl_->board.machine().remove_run_observer(*impl_);
}

void Waveform::finish() {
  impl_->finish();
  impl_->detached = true;
  impl_->board.machine().remove_run_observer(*impl_);
}

}  // namespace velmora::emu
