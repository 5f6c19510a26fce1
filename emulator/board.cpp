// emulator/board.cpp
#include "emulator/board.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "emulator/core/input_file.h"
#include "tools/tiffs/tiffs_image.h"

namespace velmora::emu {

static_assert(kTiffsArea.base == tiffs_image::kAreaBase &&
                  kTiffsArea.size == tiffs_image::kAreaSize,
              "the board's area is the one the tool writes");

TiffsArea TiffsArea::parse(const std::string& word) {
  if (word == "valid") return valid();
  if (word == "erased") return erased();
  return file(word);
}

std::vector<uint8_t> TiffsArea::contents() const {
  auto refuse = [](const std::string& what, const std::string& size) {
    throw TiffsError(what + ": " + size + " bytes; a flash file system area is " +
                     std::to_string(kTiffsArea.size) + " bytes (6 sectors of 0x2000)");
  };
  auto check_size = [&](const std::string& what, size_t n) {
    if (n != kTiffsArea.size) refuse(what, std::to_string(n));
  };
  switch (kind) {
    case Kind::Valid:
      return tiffs_image::valid_area();
    case Kind::Erased:
      return tiffs_image::erased_area();
    case Kind::Bytes:
      check_size("flash file system area", bytes.size());
      return bytes;
    case Kind::File:
      break;
  }
  std::vector<uint8_t> b;
  try {
    b = read_input_file(path, kTiffsArea.size, "a flash file system area");
  } catch (const InputFileTooLarge& e) {
    refuse(path, e.size ? std::to_string(*e.size) : "more than " + std::to_string(kTiffsArea.size));
  } catch (const InputFileError& e) {
    throw TiffsError(e.what());
  }
  check_size(path, b.size());
  return b;
}

namespace {

// The read-back register blocks, by the names their accesses are traced and logged under.
struct PlainBlock {
  const char* name;
  Block block;
};
constexpr PlainBlock kPlainBlocks[] = {
    {"dpll", kDpllBlock},        {"clkm", kClkmBlock}, {"memif", kMemifBlock},
    {"rhea", kRheaBlock},        {"dma", kDmaBlock},   {"pwl", kPwlBlock},
    {"pin_conf", kPinConfBlock}, {"io", kIoBlock},     {"io_upper", kIoUpperBlock},
};

template <class D, class... Args>
D& add(Machine& m, Block at, Args&&... args) {
  return m.add_device<D>(at.base, at.size, std::forward<Args>(args)...);
}

}  // namespace

CalypsoDevices install_calypso_devices(Machine& m, const BoardOptions& opts) {
  Scheduler& s = m.scheduler();
  CalypsoDevices d{};
  m.bus().map(kInthBlock.base, kInthBlock.size, m.inth());
  d.irda = &add<Uart>(m, kUartIrdaBlock, "uart_irda", s, m.irq_line(IRQ_SRC_UART_IRDA), &m);
  d.modem = &add<Uart>(m, kUartModemBlock, "uart_modem", s, m.irq_line(IRQ_SRC_UART_MODEM), &m);
  d.irda->set_rx_trigger(opts.irda_rx_trigger);
  d.modem->set_rx_trigger(opts.modem_rx_trigger);
  d.timer1 = &add<HwTimer>(m, kTimer1Block, "timer1", s, m.irq_line(IRQ_SRC_TIMER1));
  d.timer2 = &add<HwTimer>(m, kTimer2Block, "timer2", s, m.irq_line(IRQ_SRC_TIMER2));
  d.rtc = &add<Rtc>(m, kRtcBlock, s, m.irq_line(IRQ_SRC_RTC_TIMER));
  d.i2c = &add<I2cMaster>(m, kI2cBlock, s, m);
  d.lcd = &d.i2c->wires().add<St7558>(St7558::kAddress);
  // The analog baseband on SPI device 0, with the battery and charger behind it. A charger
  // plugged in from the start is there at power-on: no plug event is pending.
  d.spi = &add<SpiMaster>(m, kSpiBlock, s, &m);
  d.battery = &m.keep<BatteryModel>(s, opts.battery_mv);
  if (opts.charger_mv) d.battery->plug_charger(*opts.charger_mv);
  d.abb = &d.spi->add<Twl3025>(0, s, *d.battery, m.irq_line(IRQ_SRC_EXTERNAL),
                               m.irq_line(IRQ_SRC_EXTERNAL_FIQ));
  d.abb->on_switch_off([&m] { m.halt("switched off"); });
  // The key matrix; its power key is wired to the analog baseband as well.
  d.keypad = &add<Keypad>(m, kKeypadBlock, s, m.irq_line(IRQ_SRC_KEYPAD));
  d.keypad->on_power_key([abb = d.abb](bool down) { abb->set_power_key(down); });

  for (const PlainBlock& p : kPlainBlocks) add<PlainRegisters>(m, p.block, p.name, p.block.size);
  auto& id = add<IdRegisters>(m, kChipIdBlock, "chip_id", kChipIdBlock.size);
  id.set(0, 2, opts.device_id);
  id.set(2, 2, opts.device_version);
  auto& die = add<IdRegisters>(m, kDieIdBlock, "die_id", kDieIdBlock.size);
  die.set(0, 4, opts.die_id[0]);
  die.set(4, 4, opts.die_id[1]);
  auto& arm = add<IdRegisters>(m, kArmIdBlock, "arm_id", kArmIdBlock.size);
  arm.set(0, 2, opts.arm_id);
  arm.set(2, 2, opts.cdsp_id);
  return d;
}

UartLink::UartLink(Uart& uart, Scheduler& sched) : uart_(uart), sched_(sched) {
  decoder_.on_frame([this](const Frame& f) {
    per_dlci_[f.dlci]++;
    if (f.dlci == kConsoleDlci) console_ += f.text();
  });
  uart_.add_transmit_listener([this](uint8_t b, Cycles t) { decoder_.feed(b, t); });
}

void UartLink::send(const std::vector<uint8_t>& bytes, uint8_t line_errors) {
  uart_.host_send(bytes, line_errors);
}

void UartLink::send_at(Cycles when, const std::vector<uint8_t>& bytes, uint8_t line_errors) {
  sched_.schedule_at(when,
                     [this, bytes, line_errors](Cycles) { uart_.host_send(bytes, line_errors); });
}

void UartLink::send(std::string_view text) { send(std::vector<uint8_t>(text.begin(), text.end())); }

void UartLink::send_frame(uint8_t dlci, std::string_view payload) {
  send(encode_frame(dlci, payload));
}

void UartLink::send_frame(uint8_t dlci, const std::vector<uint8_t>& payload) {
  send(encode_frame(dlci, payload));
}

std::string UartLink::received_text() const {
  std::string s;
  for (const auto& tb : uart_.transmitted()) s += char(tb.byte);
  return s;
}

std::vector<Frame> UartLink::frames_on(uint8_t dlci) const {
  std::vector<Frame> out;
  for (const auto& f : decoder_.frames())
    if (f.dlci == dlci) out.push_back(f);
  return out;
}

Board::Board(const std::string& image_path, BoardOptions opts)
    : machine_(std::make_unique<Machine>(opts.machine)) {
  devices_ = install_calypso_devices(*machine_, opts);
  modem_ = std::make_unique<UartLink>(*devices_.modem, machine_->scheduler());
  irda_ = std::make_unique<UartLink>(*devices_.irda, machine_->scheduler());
  devices_.irda->add_transmit_listener([this](uint8_t b, Cycles) { irda_text_ += char(b); });
  machine_->bus().add_write_observer([this](const Device&, const Access& a) {
    if (watched_write_ && a.address == *watched_write_) {
      write_seen_ = true;
      machine_->request_stop();
    }
  });
  bool bin = image_path.size() > 4 && image_path.compare(image_path.size() - 4, 4, ".bin") == 0;
  if (bin)
    machine_->load_bin(image_path);
  else
    machine_->load_elf(image_path);
  machine_->load_flash(kTiffsArea.base, opts.tiffs.contents());
}

PlainRegisters& Board::registers(const std::string& name) {
  auto* dev = dynamic_cast<PlainRegisters*>(machine_->bus().find(name));
  if (!dev) throw std::invalid_argument("no plain register block named " + name);
  return *dev;
}

bool Board::run_for(Cycles span) { return machine_->run_for(span) == RunResult::TimeLimit; }

bool Board::run_until(const std::function<bool()>& cond, Cycles timeout) {
  if (cond()) return true;
  return machine_->run_until(cond, timeout) == RunResult::Condition;
}

bool Board::run_until_text(const std::function<const std::string&()>& text, size_t& cursor,
                           std::string_view wanted, Cycles timeout) {
  size_t found = std::string::npos;
  auto cond = [&] {
    found = text().find(wanted, cursor);
    return found != std::string::npos;
  };
  if (!run_until(cond, timeout)) return false;
  cursor = found + wanted.size();
  return true;
}

bool Board::run_until_console(std::string_view text, Cycles timeout) {
  return run_until_text([this]() -> const std::string& { return modem_->console_text(); },
                        console_cursor_, text, timeout);
}

bool Board::run_until_irda(std::string_view text, Cycles timeout) {
  return run_until_text([this]() -> const std::string& { return irda_text_; }, irda_cursor_, text,
                        timeout);
}

bool Board::run_until_frame(int dlci, Cycles timeout) {
  auto count = [&] {
    return dlci < 0 ? modem_->frames().size() : modem_->frame_count(uint8_t(dlci));
  };
  size_t before = count();
  return run_until([&] { return count() > before; }, timeout);
}

bool Board::run_until_write(uint32_t address, Cycles timeout) {
  watched_write_ = address;
  write_seen_ = false;
  bool ok = run_until([&] { return write_seen_; }, timeout);
  watched_write_.reset();
  return ok;
}

}  // namespace velmora::emu
