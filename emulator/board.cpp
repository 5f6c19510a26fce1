// emulator/board.cpp
#include "emulator/board.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "emulator/core/input_file.h"
#include "tools/tiffs/tiffs_image.h"

namespace velmora::emu {

// Builds the virtual board around a machine and passes inputs from outside on to its devices.
// Construction installs the devices, connects the two UART links, loads the image, fills the flash
// file system area, then starts the faults and runs the attachment. An input goes through apply(),
// which checks it and tells the listeners before deliver() acts on the device; redo() goes
// straight to deliver(). The run_until functions let the machine run until a condition holds, and
// the text searches among them keep absolute positions, because old output may be dropped from the
// front.
static_assert(kTiffsArea.base == tiffs_image::kAreaBase &&
                  kTiffsArea.size == tiffs_image::kAreaSize,
              "the board's area is the one the tool writes");

// Any word other than the two fixed ones goes to file(), so a misspelt "valid" is taken for a file
// name.
TiffsArea TiffsArea::parse(const std::string& word) {
  if (word == "valid") return valid();
  if (word == "erased") return erased();
  return file(word);
}

// The two built-in areas are returned as they come; bytes and files must have exactly the size of
// the area, and any other size ends in a TiffsError.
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
    // The reader may give up without knowing the full size; the message then says "more than" the
    // area's size.
    refuse(path, e.size ? std::to_string(*e.size) : "more than " + std::to_string(kTiffsArea.size));
  } catch (const InputFileError& e) {
    throw TiffsError(e.what());
  }
  // The reader's limit stops a file that is too long, but one that is too short gets this far and
  // is refused here.
  check_size(path, b.size());
  return b;
}

namespace {

// The flash file system area is filled from BoardOptions::tiffs after the image: an image whose
// bytes reach into it would lose them there without a word.
void refuse_the_area(const std::string& path, uint32_t at, size_t size) {
  // The sums are made in 64 bits, so an image near the top of the address space cannot wrap round
  // to a small end.
  const uint64_t end = uint64_t(at) + size, area_end = uint64_t(kTiffsArea.base) + kTiffsArea.size;
  // Both ranges exclude their end: an image that stops right at the area's base, or starts right
  // at its end, does not overlap. Size 0 needs its own test, since an empty segment addressed
  // inside the area would otherwise count as overlapping.
  if (size == 0 || end <= kTiffsArea.base || at >= area_end) return;
  throw ImageError(path + ": its bytes at " + hex32(at) + "-" + hex32(uint32_t(end - 1)) +
                   " reach into the flash file system area " + hex32(kTiffsArea.base) + "-" +
                   hex32(uint32_t(area_end - 1)) + ", which --tiffs fills");
}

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

// The order matters where one part is handed to another: the battery exists before the analog
// baseband that takes it, the baseband before the keypad's power key callback, and the chips
// before the fault plan is given to them.
CalypsoDevices install_calypso_devices(Machine& m, const BoardOptions& opts) {
  Scheduler& s = m.scheduler();
  CalypsoDevices d{};
  // The interrupt controller belongs to the machine already, so it is just mapped on the bus and
  // entered as a state part here.
  m.bus().map(kInthBlock.base, kInthBlock.size, m.inth());
  m.add_state_part(m.inth().name(), m.inth());
  d.irda = &add<Uart>(m, kUartIrdaBlock, "uart_irda", s, m.irq_line(IRQ_SRC_UART_IRDA), &m);
  d.modem = &add<Uart>(m, kUartModemBlock, "uart_modem", s, m.irq_line(IRQ_SRC_UART_MODEM), &m);
  d.irda->set_rx_trigger(opts.irda_rx_trigger);
  d.modem->set_rx_trigger(opts.modem_rx_trigger);
  d.timer1 = &add<HwTimer>(m, kTimer1Block, "timer1", s, m.irq_line(IRQ_SRC_TIMER1));
  d.timer2 = &add<HwTimer>(m, kTimer2Block, "timer2", s, m.irq_line(IRQ_SRC_TIMER2));
  d.rtc = &add<Rtc>(m, kRtcBlock, s, m.irq_line(IRQ_SRC_RTC_TIMER));
  d.i2c = &add<I2cMaster>(m, kI2cBlock, s, m);
  d.lcd = &d.i2c->wires().add<St7558>(St7558::kAddress);
  // The display hangs on the I2C wires and not on the bus, so it is entered as a state part by
  // hand, as the battery and the analog baseband are below.
  m.add_state_part("st7558", *d.lcd);
  // The analog baseband on SPI device 0, with the battery and charger behind it. A charger
  // plugged in from the start is there at power-on: no plug event is pending.
  d.spi = &add<SpiMaster>(m, kSpiBlock, s, &m);
  d.battery = &m.keep<BatteryModel>(s, opts.battery_mv);
  if (opts.charger_mv) d.battery->plug_charger(*opts.charger_mv);
  m.add_state_part("battery", *d.battery);
  d.abb = &d.spi->add<Twl3025>(0, s, *d.battery, m.irq_line(IRQ_SRC_EXTERNAL),
                               m.irq_line(IRQ_SRC_EXTERNAL_FIQ));
  // When the phone switches itself off the machine halts, and a run then ends before its time
  // limit.
  d.abb->on_switch_off([&m] { m.halt("switched off"); });
  m.add_state_part("twl3025", *d.abb);
  // The key matrix; its power key is wired to the analog baseband as well.
  d.keypad = &add<Keypad>(m, kKeypadBlock, s, m.irq_line(IRQ_SRC_KEYPAD));
  // The pointer is copied into the callback; a reference to d would dangle once this function has
  // returned.
  d.keypad->on_power_key([abb = d.abb](bool down) { abb->set_power_key(down); });

  // Faults on purpose, which the chips on the serial link, the SPI and I2C wires and the key
  // matrix consult.
  d.faults = &m.keep<FaultPlan>(opts.fault_seed);
  d.modem->set_fault_plan(d.faults);
  d.spi->set_fault_plan(d.faults);
  d.abb->set_fault_plan(d.faults);
  d.battery->set_fault_plan(d.faults);
  d.lcd->set_fault_plan(d.faults);
  d.keypad->set_fault_plan(d.faults);

  // The name given here is also the one Board::registers() finds the block by.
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

// Bytes the UART transmits go one by one into the decoder, which calls back for a frame. Both
// callbacks hold this, so a link must stay at its address; the board keeps its links behind
// unique_ptr.
UartLink::UartLink(Uart& uart, Scheduler& sched) : uart_(uart), sched_(sched) {
  decoder_.on_frame([this](const Frame& f) {
    per_dlci_[f.dlci]++;
    if (f.dlci != kConsoleDlci) return;
    console_ += f.text();
    // Trimming waits until the text exceeds twice the limit and then cuts it back to the limit, so
    // the costly erase at the front is rare. With a limit of 1000, a text of 2001 characters loses
    // 1001 and console_before_ grows by 1001, so console_before_ plus an index remains a position
    // in the whole output. A limit of 0 keeps everything.
    if (console_limit_ && console_.size() > 2 * console_limit_) {
      const size_t drop = console_.size() - console_limit_;
      console_.erase(0, drop);
      console_before_ += drop;
    }
  });
  uart_.add_transmit_listener([this](uint8_t b, Cycles t) { decoder_.feed(b, t); });
}

void UartLink::keep_at_most(size_t bytes) {
  uart_.keep_transmitted(bytes);
  // For example, 6400 bytes give 101 frames; the 1 added keeps the count above zero for limits
  // under 64.
  decoder_.keep_at_most(bytes / 64 + 1);  // frames of some tens of bytes, lines of the console
  console_limit_ = bytes;
}

// With a funnel set, the input goes to Board::apply(), which tells the listeners and comes back
// through deliver(). Without one it reaches the UART directly.
void UartLink::send(const std::vector<uint8_t>& bytes, uint8_t line_errors) {
  if (!funnel_) return deliver(bytes, line_errors);
  funnel_(
      {.kind = BoardInput::Kind::uart, .uart = index_, .line_errors = line_errors, .bytes = bytes});
}

void UartLink::send_at(Cycles when, const std::vector<uint8_t>& bytes, uint8_t line_errors) {
  if (!funnel_) return deliver_at(when, bytes, line_errors);
  funnel_({.kind = BoardInput::Kind::uart_at,
           .at = when,
           .uart = index_,
           .line_errors = line_errors,
           .bytes = bytes});
}

void UartLink::deliver(const std::vector<uint8_t>& bytes, uint8_t line_errors) {
  uart_.host_send(bytes, line_errors);
}

void UartLink::deliver_at(Cycles when, const std::vector<uint8_t>& bytes, uint8_t line_errors) {
  // The entry is linked before it is scheduled because the callback needs its iterator. A
  // std::list iterator stays valid while other entries come and go, so several timed sends can be
  // pending at once.
  auto it = timed_.insert(timed_.end(), TimedSend{bytes, line_errors, 0});
  it->id = sched_.schedule_at(
      when, [this, it](Cycles) { timed_send(it); }, "a UART's host end");
}

void UartLink::timed_send(std::list<TimedSend>::iterator it) {
  // The entry is taken out before the bytes are sent, so the list holds just the sends still to
  // come.
  TimedSend t = std::move(*it);
  timed_.erase(it);
  uart_.host_send(t.bytes, t.line_errors);
}

void UartLink::send(std::string_view text) { send(std::vector<uint8_t>(text.begin(), text.end())); }

void UartLink::send_frame(uint8_t dlci, std::string_view payload) {
  send(encode_frame(dlci, payload));
}

void UartLink::send_frame(uint8_t dlci, const std::vector<uint8_t>& payload) {
  send(encode_frame(dlci, payload));
}

// Gives the raw bytes, framing included, as far as the UART still keeps them; after keep_at_most()
// the beginning may be gone.
std::string UartLink::received_text() const {
  std::string s;
  for (const auto& tb : uart_.transmitted()) s += char(tb.byte);
  return s;
}

// Copies the frames the decoder still keeps. The count in per_dlci_ goes on rising when old frames
// are dropped, so the two can differ.
std::vector<Frame> UartLink::frames_on(uint8_t dlci) const {
  std::vector<Frame> out;
  for (const auto& f : decoder_.frames())
    if (f.dlci == dlci) out.push_back(f);
  return out;
}

// The board's own part of a snapshot.
class Board::HostState final : public StatePart {
 public:
  explicit HostState(Board& b) : b_(b) {}
  void save(StateWriter& w) const override { b_.save_host(w); }
  void restore(StateReader& r) override { b_.restore_host(r); }
  // A reset of the machine leaves the board's own part as it is.
  void reset() override {}

 private:
  Board& b_;
};

Board::Board(const std::string& image_path, BoardOptions opts)
    : image_path_(image_path),
      opts_(opts),
      machine_(std::make_unique<Machine>(opts.machine)),
      host_state_(std::make_unique<HostState>(*this)) {
  devices_ = install_calypso_devices(*machine_, opts);
  modem_ = std::make_unique<UartLink>(*devices_.modem, machine_->scheduler());
  irda_ = std::make_unique<UartLink>(*devices_.irda, machine_->scheduler());
  machine_->add_state_part("host", *host_state_);
  // The numbers 0 and 1 must match the choice of link in deliver(), which takes 0 for the modem
  // UART and 1 for the other.
  modem_->set_funnel([this](const BoardInput& in) { apply(in); }, 0);
  irda_->set_funnel([this](const BoardInput& in) { apply(in); }, 1);
  machine_->set_outside_write_listener([this](const Machine::OutsideWrite& w) {
    // Register, CPSR and memory inputs that deliver() carries out come back here as outside
    // writes. The flag drops them: apply() has told the listeners already, and redo() is meant to
    // tell nobody.
    if (delivering_ || input_listeners_.empty()) return;
    BoardInput in;
    in.number = w.number;
    in.value = w.value;
    if (w.what == Machine::OutsideWrite::What::reg) {
      in.kind = BoardInput::Kind::reg;
    } else if (w.what == Machine::OutsideWrite::What::cpsr) {
      in.kind = BoardInput::Kind::cpsr;
    } else {
      in.kind = BoardInput::Kind::memory;
      in.bytes.assign(static_cast<const uint8_t*>(w.data),
                      static_cast<const uint8_t*>(w.data) + w.size);
    }
    tell_listeners(in);
  });
  // This UART's output is kept as plain text, whatever its framing, and trimmed in the same way as
  // the console text, with irda_before_ counting what was dropped.
  devices_.irda->add_transmit_listener([this](uint8_t b, Cycles) {
    irda_text_ += char(b);
    if (opts_.output_kept && irda_text_.size() > 2 * opts_.output_kept) {
      const size_t drop = irda_text_.size() - opts_.output_kept;
      irda_text_.erase(0, drop);
      irda_before_ += drop;
    }
  });
  if (opts.output_kept) {
    modem_->keep_at_most(opts.output_kept);
    irda_->keep_at_most(opts.output_kept);
  }
  // Serves run_until_write(). The access must start at exactly the watched address; the stop
  // request ends the run soon after the write.
  machine_->bus().add_write_observer([this](const Device&, const Access& a) {
    if (watched_write_ && a.address == *watched_write_) {
      write_seen_ = true;
      machine_->request_stop();
    }
  });
  // The test is case-sensitive and wants at least one character before the ending: "a.bin" is
  // loaded as a raw image, a file named just ".bin" as ELF.
  bool bin = image_path.size() > 4 && image_path.compare(image_path.size() - 4, 4, ".bin") == 0;
  if (bin)
    refuse_the_area(image_path, kImageBase, machine_->load_bin(image_path));
  else
    machine_->load_elf(image_path);
  if (const ElfImage* elf = machine_->elf(); elf && !bin)
    for (const auto& seg : elf->segments())
      refuse_the_area(image_path, seg.paddr, seg.bytes.size());
  std::vector<uint8_t> area = opts.tiffs.contents();
  // The area goes in after the image and before the faults, because flash-bitflips reads it back
  // from flash to change it. options_ comes from the area as given, before any bit is flipped.
  machine_->load_flash(kTiffsArea.base, area);
  options_ = options_section(area);
  for (const Fault& f : opts.faults) start_fault(f);
  // The attachment runs last and so sees a finished board.
  if (every_board()) attached_ = every_board()(*this);
}

// Other kinds are just set in the shared plan, where the chips consult them. Bit flips are carried
// out here at once, and are refused after cycle 0.
void Board::start_fault(const Fault& f) {
  if (f.kind != FaultKind::flash_bitflips) return devices_.faults->set(f);
  if (now() != 0)
    throw std::invalid_argument("flash-bitflips acts before start-up; the board has run " +
                                std::to_string(to_seconds(now())) + " s");
  // Bits at random offsets of the flash file system area, each flipped once.
  FaultPlan& plan = *devices_.faults;
  std::vector<uint8_t> area = machine_->read_bytes(kTiffsArea.base, kTiffsArea.size);
  std::vector<uint64_t> flipped;
  while (flipped.size() < size_t(f.value)) {
    uint64_t bit = plan.below(f.kind, uint64_t(area.size()) * 8);
    // A bit drawn twice would be flipped back, so a repeat is drawn again and f.value different
    // bits end up changed.
    if (std::find(flipped.begin(), flipped.end(), bit) != flipped.end()) continue;
    flipped.push_back(bit);
    // Bit 13, for example, is in byte 1 under the mask 0x20.
    area[bit / 8] ^= uint8_t(1u << (bit % 8));
    char what[64];
    std::snprintf(what, sizeof what, "flash 0x%06x bit %u flipped",
                  unsigned(kTiffsArea.base + bit / 8), unsigned(bit % 8));
    plan.struck(f.kind, 0, what);
  }
  machine_->load_flash(kTiffsArea.base, area);
}

Board::~Board() = default;

Board::Attachment& Board::every_board() {
  // Being local to the function, it is constructed at first use, so it can be set even while other
  // static objects are being initialised.
  static Attachment attach;
  return attach;
}

// There is one attachment for the whole process: a new one replaces the last, an empty one turns
// it off, and boards already built are not affected.
void Board::attach_to_every_board(Attachment attach) { every_board() = std::move(attach); }

PlainRegisters& Board::registers(const std::string& name) {
  // The cast gives null both when nothing has that name and when the device is of another class,
  // so both end in the same exception.
  auto* dev = dynamic_cast<PlainRegisters*>(machine_->bus().find(name));
  if (!dev) throw std::invalid_argument("no plain register block named " + name);
  return *dev;
}

namespace {
// Sets a flag for the length of a scope and puts back its earlier value, not false, so nested uses
// keep it set until the outermost ends. It also restores the flag when an exception leaves the
// scope.
struct Running {
  explicit Running(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
  ~Running() { flag_ = was_; }
  bool& flag_;
  bool was_;
};
}  // namespace

// True means the whole span went by; a halt or any other early stop gives false.
bool Board::run_for(Cycles span) {
  Running r(running_);
  return machine_->run_for(span) == RunResult::TimeLimit;
}

bool Board::run_until(const std::function<bool()>& cond, Cycles timeout) {
  // A condition that already holds returns without running the machine.
  if (cond()) return true;
  Running r(running_);
  return machine_->run_until(cond, timeout) == RunResult::Condition;
}

// The cursor is a position in the whole output, including what was dropped. With before() at 1000
// and the cursor at 1200, the search starts at index 200; a 5-character match at index 250 moves
// the cursor to 1255, so the next call finds later text. If the cursor lies in the dropped part,
// the search starts at 0. On failure the cursor stays put.
bool Board::run_until_text(const std::function<const std::string&()>& text,
                           const std::function<size_t()>& before, size_t& cursor,
                           std::string_view wanted, Cycles timeout) {
  size_t found = std::string::npos;
  auto cond = [&] {
    found = text().find(wanted, cursor > before() ? cursor - before() : 0);
    return found != std::string::npos;
  };
  if (!run_until(cond, timeout)) return false;
  cursor = before() + found + wanted.size();
  return true;
}

// The console and the irda text have a cursor each, so waiting on one does not skip text on the
// other.
bool Board::run_until_console(std::string_view text, Cycles timeout) {
  return run_until_text([this]() -> const std::string& { return modem_->console_text(); },
                        [this] { return modem_->console_before(); }, console_cursor_, text,
                        timeout);
}

bool Board::run_until_irda(std::string_view text, Cycles timeout) {
  return run_until_text([this]() -> const std::string& { return irda_text_; },
                        [this] { return irda_before_; }, irda_cursor_, text, timeout);
}

// A negative dlci accepts a frame on any channel. The count is taken first, so frames received
// before the call do not satisfy it.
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
  // Clearing the watch keeps later writes to the address from stopping other runs.
  watched_write_.reset();
  return ok;
}

// ---- inputs from outside -------------------------------------------------------------------

bool operator==(const BoardInput& a, const BoardInput& b) {
  // All these fields are compared, including ones the kind does not use, so leftovers in an unused
  // field make two inputs unequal.
  return a.kind == b.kind && a.key == b.key && a.down == b.down && a.at == b.at &&
         a.uart == b.uart && a.line_errors == b.line_errors && a.number == b.number &&
         a.value == b.value && a.bytes == b.bytes;
}

// All checks come before the listeners are told, so a refused input is neither reported nor
// delivered. A timed input may be due at the current cycle, but not earlier.
void Board::apply(const BoardInput& in) {
  using K = BoardInput::Kind;
  if (unsigned(in.kind) >= BoardInput::kKinds) throw std::invalid_argument("no such input");
  if ((in.kind == K::key_at || in.kind == K::uart_at) && in.at < now())
    throw std::invalid_argument("an input at cycle " + std::to_string(in.at) +
                                " lies in the past (now " + std::to_string(now()) + ")");
  if ((in.kind == K::key || in.kind == K::key_at) && unsigned(in.key) >= kPhoneKeys)
    throw std::invalid_argument("no such key: code " + std::to_string(unsigned(in.key)));
  if ((in.kind == K::uart || in.kind == K::uart_at) && in.uart > 1)
    throw std::invalid_argument("no UART " + std::to_string(in.uart));
  if (in.kind == K::reg && in.number > 15)
    throw std::invalid_argument("no register r" + std::to_string(in.number));
  tell_listeners(in);
  deliver(in);
}

// Skips the checks and the listeners, so it is for inputs that apply() has accepted before; a
// listener that records inputs does not see them a second time.
void Board::redo(const BoardInput& in) { deliver(in); }

// Ids count up and are not reused, so removing an old id cannot hit a newer listener; removing an
// unknown one does nothing.
int Board::add_input_listener(InputListener listener) {
  input_listeners_.emplace_back(next_listener_, std::move(listener));
  return next_listener_++;
}

void Board::remove_input_listener(int id) {
  std::erase_if(input_listeners_, [id](const auto& l) { return l.first == id; });
}

void Board::deliver(const BoardInput& in) {
  using K = BoardInput::Kind;
  UartLink& link = in.uart == 0 ? *modem_ : *irda_;
  // Stays set until the input is carried out, so the outside write listener ignores the writes
  // made below.
  Running writing(delivering_);
  switch (in.kind) {
    case K::key:
      if (in.down)
        devices_.keypad->press(in.key);
      else
        devices_.keypad->release(in.key);
      break;
    case K::key_at:
      if (in.down)
        devices_.keypad->press_at(in.at, in.key);
      else
        devices_.keypad->release_at(in.at, in.key);
      break;
    case K::battery:
      // The value field is shared by the kinds: millivolts here, a yes or no for overvoltage, the
      // new contents for a register or CPSR.
      devices_.battery->set_battery_mv(int(in.value));
      break;
    case K::plug_charger:
      devices_.battery->plug_charger(int(in.value));
      break;
    case K::unplug_charger:
      devices_.battery->unplug_charger();
      break;
    case K::overvoltage:
      devices_.battery->force_overvoltage(in.value != 0);
      break;
    case K::charge_rate:
      devices_.battery->set_charge_rate(int(in.value));
      break;
    case K::brown_out:
      devices_.abb->brown_out();
      break;
    case K::uart:
      link.deliver(in.bytes, in.line_errors);
      break;
    case K::uart_at:
      link.deliver_at(in.at, in.bytes, in.line_errors);
      break;
    case K::reg:
      machine_->set_reg(in.number, uint32_t(in.value));
      break;
    case K::cpsr:
      machine_->set_cpsr(uint32_t(in.value));
      break;
    case K::memory:
      // For memory, number is the start address; for a register it is the index from 0 to 15.
      machine_->write_ram(in.number, in.bytes.data(), in.bytes.size());
      break;
  }
}

}  // namespace velmora::emu
