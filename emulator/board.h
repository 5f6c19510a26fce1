// emulator/board.h: the Compal E88 as tests and the velmora-emu program see it: the machine
// with the Calypso's devices in place, the host ends of both UARTs, and helpers that run the
// board until something shows on the wire.
//
//   Board board(firmware_image());
//   board.run_until_console("entering interrupt loop\n", 5_s);
//   board.modem().send_frame(10, "abc");
//   EXPECT_TRUE(board.run_until_console("Message on console DLCI: 'abc'\n", 100_ms));
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/core/machine.h"
#include "emulator/devices/battery.h"
#include "emulator/devices/glass.h"
#include "emulator/devices/hw_timer.h"
#include "emulator/devices/i2c_master.h"
#include "emulator/devices/keypad.h"
#include "emulator/devices/plain_registers.h"
#include "emulator/devices/rtc.h"
#include "emulator/devices/spi_master.h"
#include "emulator/devices/st7558.h"
#include "emulator/devices/twl3025.h"
#include "emulator/devices/uart.h"
#include "emulator/link/sercomm_codec.h"
#include "emulator/state/state_file.h"
#include "emulator/testbench/fault_plan.h"

namespace velmora::emu {

// What the flash file system area (kTiffsArea: 0x1F0000, 6 sectors of 0x2000 bytes) holds as the
// board starts: the small valid file system of tools/tiffs (the default), erased flash, the bytes
// of a file, or bytes given here. A file or bytes must be exactly the area's size.
struct TiffsArea {
  enum class Kind : uint8_t { Valid, Erased, File, Bytes };
  Kind kind = Kind::Valid;
  std::string path;            // Kind::File
  std::vector<uint8_t> bytes;  // Kind::Bytes

  static TiffsArea valid() { return {}; }
  static TiffsArea erased() { return {Kind::Erased, {}, {}}; }
  static TiffsArea file(std::string path) { return {Kind::File, std::move(path), {}}; }
  static TiffsArea of(std::vector<uint8_t> bytes) { return {Kind::Bytes, {}, std::move(bytes)}; }
  // The command line's word: "valid", "erased", or the name of a file.
  static TiffsArea parse(const std::string& word);

  // The area's bytes. Throws TiffsError for a file that cannot be read or bytes of the wrong
  // size, with a message that names the file.
  std::vector<uint8_t> contents() const;
};

struct TiffsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct BoardOptions {
  Machine::Options machine;
  TiffsArea tiffs;
  unsigned modem_rx_trigger = 1;
  unsigned irda_rx_trigger = 1;
  // Identification registers.
  uint16_t device_id = 0xB4FB;
  uint16_t device_version = 0x0000;
  uint16_t arm_id = 0x0AE8;
  uint16_t cdsp_id = 0x0AE9;
  uint32_t die_id[2] = {0, 0};
  // The battery at power-on, and the charger when one is plugged in from the start.
  int battery_mv = BatteryModel::kDefaultBatteryMv;
  std::optional<int> charger_mv;
  // How much of what each UART sent the board keeps (received(), frames(), the console and
  // IrDA text): about this many bytes, older ones let go of half at a time; 0 keeps it all.
  // A program that runs for days bounds it (velmora-emu); waits and the phone's view read on
  // from where they were, as long as they read before that much more has come (the view
  // reads every slice of 10 ms, at most 116 bytes at 115200 baud).
  size_t output_kept = 0;
  // Faults on purpose: the seed of the plan's draws, and the faults in force from power-on.
  uint64_t fault_seed = 1;
  std::vector<Fault> faults;
};

// Everything that reaches the board from outside, as one value: keys, the battery and the
// charger, a brown-out, bytes on either UART, and what a debugger writes into the processor or
// SRAM. Every input goes through Board::apply() (the public methods below make one each), so a
// recording sees them all, and a replay gives them back the same way.
struct BoardInput {
  enum class Kind : uint8_t {
    key,             // key, down
    key_at,          // at, key, down
    battery,         // value: mV
    plug_charger,    // value: mV
    unplug_charger,  //
    overvoltage,     // value: 1 on, 0 off
    charge_rate,     // value: mV a second
    brown_out,       //
    uart,            // uart (0 modem, 1 IrDA), bytes, line_errors
    uart_at,         // at, uart, bytes, line_errors
    reg,             // number (0-15), value
    cpsr,            // value
    memory,          // address, bytes
  };
  static constexpr unsigned kKinds = 13;
  Kind kind = Kind::key;
  PhoneKey key = PhoneKey::KEY_0;
  bool down = false;
  Cycles at = 0;
  uint8_t uart = 0;
  uint8_t line_errors = 0;
  uint32_t number = 0;  // register number, or SRAM address
  int64_t value = 0;
  std::vector<uint8_t> bytes;
};
bool operator==(const BoardInput& a, const BoardInput& b);

// The host end of one UART: what the phone sent (raw, as multiplexer frames, and the console
// text of channel 10), and what to send it.
class UartLink {
 public:
  UartLink(Uart& uart, Scheduler& sched);

  // Bytes onto the line now (they arrive one character time apart), or from a given time on.
  void send(const std::vector<uint8_t>& bytes, uint8_t line_errors = 0);
  void send_at(Cycles when, const std::vector<uint8_t>& bytes, uint8_t line_errors = 0);
  void send(std::string_view text);
  void send_frame(uint8_t dlci, std::string_view payload);
  void send_frame(uint8_t dlci, const std::vector<uint8_t>& payload);

  const std::vector<TimedByte>& received() const { return uart_.transmitted(); }
  std::string received_text() const;
  const std::vector<Frame>& frames() const { return decoder_.frames(); }
  std::vector<Frame> frames_on(uint8_t dlci) const;
  size_t frame_count(uint8_t dlci) const { return per_dlci_[dlci]; }
  // Channel-10 payloads, concatenated.
  const std::string& console_text() const { return console_; }
  Uart& uart() { return uart_; }
  // Keeps about the last `bytes` of what the phone sent (the raw bytes, the frames, the
  // console text), letting go of the rest half at a time, for a board that runs for days;
  // console_before() counts the console text let go of.
  void keep_at_most(size_t bytes);
  size_t console_before() const { return console_before_; }

  // Where send() and send_at() go: the board's funnel (Board::apply), which delivers them.
  void set_funnel(std::function<void(BoardInput)> funnel, uint8_t index) {
    funnel_ = std::move(funnel);
    index_ = index;
  }
  // What the funnel does with an input for this UART: onto the line now, or at its time.
  void deliver(const std::vector<uint8_t>& bytes, uint8_t line_errors);
  void deliver_at(Cycles when, const std::vector<uint8_t>& bytes, uint8_t line_errors);

  // Snapshots: the decoder's place in a frame, the frames and console text so far, and bytes
  // scheduled for later.
  void save(StateWriter& w) const;
  void restore(StateReader& r);

 private:
  struct TimedSend {
    std::vector<uint8_t> bytes;
    uint8_t line_errors;
    EventId id;
  };
  void timed_send(std::list<TimedSend>::iterator it);

  Uart& uart_;
  Scheduler& sched_;
  std::function<void(BoardInput)> funnel_;
  uint8_t index_ = 0;
  std::list<TimedSend> timed_;
  FrameDecoder decoder_;
  std::string console_;
  size_t console_limit_ = 0;  // 0: all of it
  size_t console_before_ = 0;
  std::array<size_t, 256> per_dlci_{};
};

// The devices of the Calypso and the board that tests and frontends reach by name.
struct CalypsoDevices {
  Uart* irda;
  Uart* modem;
  HwTimer* timer1;
  HwTimer* timer2;
  Rtc* rtc;
  I2cMaster* i2c;
  St7558* lcd;
  SpiMaster* spi;
  Twl3025* abb;
  BatteryModel* battery;
  Keypad* keypad;
  FaultPlan* faults;  // consulted by the modem UART, SPI, TWL3025, battery, LCD and keypad
};

class Board {
 public:
  ~Board();
  // Loads an ELF image (or, when the path ends in .bin, a flash image from 0x2000), and fills
  // the flash file system area as the options say. Throws ImageError or TiffsError.
  explicit Board(const std::string& image_path, BoardOptions opts = {});
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  Machine& machine() { return *machine_; }
  const Machine& machine() const { return *machine_; }
  const CalypsoDevices& devices() const { return devices_; }
  UartLink& modem() { return *modem_; }
  UartLink& irda() { return *irda_; }
  Inth& inth() { return machine_->inth(); }
  HwTimer& timer(int n) { return n == 1 ? *devices_.timer1 : *devices_.timer2; }
  Rtc& rtc() { return *devices_.rtc; }
  I2cMaster& i2c() { return *devices_.i2c; }
  // The LCD controller, and the picture on the glass now.
  St7558& lcd() { return *devices_.lcd; }
  Glass glass() const { return devices_.lcd->glass(); }
  PlainRegisters& registers(const std::string& name);

  // Keys, by the firmware's key codes (phone_key("KEY_5") from a name), now or at a virtual
  // time (now or later).
  void press_key(PhoneKey key) { apply({.kind = BoardInput::Kind::key, .key = key, .down = true}); }
  void release_key(PhoneKey key) { apply({.kind = BoardInput::Kind::key, .key = key}); }
  void press_key_at(Cycles when, PhoneKey key) {
    apply({.kind = BoardInput::Kind::key_at, .key = key, .down = true, .at = when});
  }
  void release_key_at(Cycles when, PhoneKey key) {
    apply({.kind = BoardInput::Kind::key_at, .key = key, .at = when});
  }
  // The battery and the charger.
  void set_battery_mv(int mv) { apply({.kind = BoardInput::Kind::battery, .value = mv}); }
  int battery_mv() const { return devices_.battery->battery_mv(); }
  void plug_charger(int mv = BatteryModel::kDefaultChargerMv) {
    apply({.kind = BoardInput::Kind::plug_charger, .value = mv});
  }
  void unplug_charger() { apply({.kind = BoardInput::Kind::unplug_charger}); }
  bool charger_plugged() const { return devices_.battery->charger_plugged(); }
  // The charger voltage reads as an over-voltage (and so does the battery while it charges).
  void force_overvoltage(bool on) { apply({.kind = BoardInput::Kind::overvoltage, .value = on}); }
  // How fast constant-current charging raises the battery (BatteryModel::set_charge_rate).
  void set_charge_rate(int mv_per_s) {
    apply({.kind = BoardInput::Kind::charge_rate, .value = mv_per_s});
  }
  // A supply brown-out: the IRQ_EXTERNAL_FIQ line is active until the phone is switched off.
  void brown_out() { apply({.kind = BoardInput::Kind::brown_out}); }

  // The one way in from outside: every method above, the UART links' sends and the machine's
  // register and memory writes (a debugger's) come here, and each is told to the input
  // listeners first (a recording, the debugger's history). std::invalid_argument for an input
  // the board cannot take (a key event in the past, a register that does not exist).
  void apply(const BoardInput& input);
  // An input given back by whoever recorded it (the debugger's history, going over the past
  // again): delivered as apply() does, without telling the listeners.
  void redo(const BoardInput& input);
  using InputListener = std::function<void(const BoardInput&)>;
  // Returns the listener's number, for remove_input_listener().
  int add_input_listener(InputListener listener);
  void remove_input_listener(int id);
  // Inside run_for() or run_until() (an input from a listener called by the run itself).
  bool running() const { return running_; }

  // Snapshots of the whole board: the processor, SRAM, every device with its pending events,
  // the battery and charger, the time and counters, and the host ends' view of the wire (the
  // frames and console text so far, bytes scheduled for later). A snapshot is taken between
  // runs; restored, the board runs on exactly as it did from there.
  //   snapshot()/restore(): in memory (a checkpoint); save()/restore(istream): a .snap file.
  // StateError from a save (a stopped board, an event no part saves); SnapshotError from a
  // restore (another image, another make of board, a missing or unknown part, bytes that do
  // not fit), after which the board is stopped.
  StateFile snapshot() const;
  void save(std::ostream& out) const;
  void restore(const StateFile& snap);
  void restore(std::istream& in);
  // The options a snapshot's board was made with (its flash file system area as bytes).
  static BoardOptions options_of(const StateFile& snap);
  // A board made as the snapshot's was, from the image given, and restored from it.
  static std::unique_ptr<Board> from_snapshot(const std::string& image_path, const StateFile& snap,
                                              Machine::Options machine);
  const BoardOptions& options() const { return opts_; }
  const std::string& image_path() const { return image_path_; }
  // VRPCDEV was written 1: the run has ended with "switched off".
  bool switched_off() const { return devices_.abb->switched_off(); }
  Twl3025& abb() { return *devices_.abb; }
  Keypad& keypad() { return *devices_.keypad; }
  BatteryModel& battery() { return *devices_.battery; }
  SpiMaster& spi() { return *devices_.spi; }

  // Faults on purpose: the plan the devices consult (its seed, what is in force, what struck
  // and when). A fault comes into force now; flash-bitflips acts only before start-up (at
  // cycle 0: std::invalid_argument later). end_faults() ends every fault.
  FaultPlan& faults() { return *devices_.faults; }
  const FaultPlan& faults() const { return *devices_.faults; }
  void start_fault(const Fault& f);
  void end_faults() { devices_.faults->clear(); }
  // Register access log of a device (by bus name: "uart_modem", "inth", "timer2", ...),
  // recorded from the call of record() on.
  void record(const std::string& device) { machine_->bus().record(device); }
  const std::vector<Access>& access_log(const std::string& device) const {
    return machine_->bus().log(device);
  }

  // Each returns true when what it waits for happened, false on a time-out or a fault (see
  // stopped() and stop_report()).
  bool run_for(Cycles span);
  bool run_until(const std::function<bool()>& cond, Cycles timeout);
  // Waits for text in the channel-10 console output after the point the last successful
  // wait matched up to; on success that point moves past the match.
  bool run_until_console(std::string_view text, Cycles timeout);
  // The same for the raw output of the IrDA UART.
  bool run_until_irda(std::string_view text, Cycles timeout);
  // Waits for a new frame on the channel (any channel for -1).
  bool run_until_frame(int dlci, Cycles timeout);
  // Waits for a write to the peripheral register at address.
  bool run_until_write(uint32_t address, Cycles timeout);

  std::string console_text() const { return modem_->console_text(); }
  bool stopped() const { return machine_->stopped(); }
  const StopReport& stop_report() const { return machine_->stop_report(); }
  Cycles now() const { return machine_->now(); }

  // What a whole test run attaches to every board made from then on (make coverage: each
  // board of the system tests counts the lines it runs): called with each board once its image
  // is loaded; what it returns lives as long as the board, and ends before it.
  using Attachment = std::function<std::shared_ptr<void>(Board&)>;
  static void attach_to_every_board(Attachment attach);

  uint32_t symbol(const std::string& name) const { return machine_->symbol(name); }
  uint32_t read32(uint32_t addr) const { return machine_->read32(addr); }
  uint32_t read_symbol32(const std::string& name) const { return machine_->read_symbol32(name); }

 private:
  // text: what is kept of a text, before: how much of it came before that.
  bool run_until_text(const std::function<const std::string&()>& text,
                      const std::function<size_t()>& before, size_t& cursor,
                      std::string_view wanted, Cycles timeout);
  static Attachment& every_board();
  void deliver(const BoardInput& input);
  // The board's own section: the host ends of the UARTs and the waits' places in their text.
  class HostState;
  void save_host(StateWriter& w) const;
  void restore_host(StateReader& r);
  StateSection options_section(const std::vector<uint8_t>& tiffs) const;

  std::string image_path_;
  BoardOptions opts_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<HostState> host_state_;
  std::vector<std::pair<int, InputListener>> input_listeners_;
  int next_listener_ = 1;
  void tell_listeners(const BoardInput& input) const {
    for (const auto& [id, l] : input_listeners_) l(input);
  }
  bool running_ = false;
  bool delivering_ = false;  // a machine write that apply() is making: already told
  StateSection options_;     // what the board was made with, as its snapshots say
  CalypsoDevices devices_{};
  std::unique_ptr<UartLink> modem_;
  std::unique_ptr<UartLink> irda_;
  std::string irda_text_;
  size_t irda_before_ = 0;     // IrDA text let go of (BoardOptions::output_kept)
  size_t console_cursor_ = 0;  // the waits' places, counted from the first byte sent
  size_t irda_cursor_ = 0;
  std::optional<uint32_t> watched_write_;
  bool write_seen_ = false;
  std::shared_ptr<void> attached_;  // last: it goes first
};

// Puts every chip of the Calypso and the board at its address on the machine's bus (the
// interrupt controller too, which the machine keeps because its outputs are the processor's
// IRQ and FIQ inputs). Used by Board; exposed for tests that build their own machine.
CalypsoDevices install_calypso_devices(Machine& m, const BoardOptions& opts);

}  // namespace velmora::emu
