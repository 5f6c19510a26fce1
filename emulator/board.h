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
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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
#include "emulator/core/machine.h"
#include "emulator/link/sercomm_codec.h"

namespace velmora::emu {

// What the flash file system area (kTiffsArea: 0x1F0000, 6 sectors of 0x2000 bytes) holds as the board
// starts: the small valid file system of tools/tiffs (the default), erased flash, the bytes of
// a file, or bytes given here. A file or bytes must be exactly the area's size.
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
};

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

 private:
  Uart& uart_;
  Scheduler& sched_;
  FrameDecoder decoder_;
  std::string console_;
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
};

class Board {
 public:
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
  void press_key(PhoneKey key) { devices_.keypad->press(key); }
  void release_key(PhoneKey key) { devices_.keypad->release(key); }
  void press_key_at(Cycles when, PhoneKey key) { devices_.keypad->press_at(when, key); }
  void release_key_at(Cycles when, PhoneKey key) { devices_.keypad->release_at(when, key); }
  // The battery and the charger.
  void set_battery_mv(int mv) { devices_.battery->set_battery_mv(mv); }
  int battery_mv() const { return devices_.battery->battery_mv(); }
  void plug_charger(int mv = BatteryModel::kDefaultChargerMv) { devices_.battery->plug_charger(mv); }
  void unplug_charger() { devices_.battery->unplug_charger(); }
  bool charger_plugged() const { return devices_.battery->charger_plugged(); }
  // The charger voltage reads as an over-voltage (and so does the battery while it charges).
  void force_overvoltage(bool on) { devices_.battery->force_overvoltage(on); }
  // A supply brown-out: the IRQ_EXTERNAL_FIQ line is active until the phone is switched off.
  void brown_out() { devices_.abb->brown_out(); }
  // VRPCDEV was written 1: the run has ended with "switched off".
  bool switched_off() const { return devices_.abb->switched_off(); }
  Twl3025& abb() { return *devices_.abb; }
  Keypad& keypad() { return *devices_.keypad; }
  BatteryModel& battery() { return *devices_.battery; }
  SpiMaster& spi() { return *devices_.spi; }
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

  uint32_t symbol(const std::string& name) const { return machine_->symbol(name); }
  uint32_t read32(uint32_t addr) const { return machine_->read32(addr); }
  uint32_t read_symbol32(const std::string& name) const { return machine_->read_symbol32(name); }

 private:
  bool run_until_text(const std::function<const std::string&()>& text, size_t& cursor,
                      std::string_view wanted, Cycles timeout);

  std::unique_ptr<Machine> machine_;
  CalypsoDevices devices_{};
  std::unique_ptr<UartLink> modem_;
  std::unique_ptr<UartLink> irda_;
  std::string irda_text_;
  size_t console_cursor_ = 0;
  size_t irda_cursor_ = 0;
  std::optional<uint32_t> watched_write_;
  bool write_seen_ = false;
};

// Puts every chip of the Calypso and the board at its address on the machine's bus (the
// interrupt controller too, which the machine keeps because its outputs are the processor's
// IRQ and FIQ inputs). Used by Board; exposed for tests that build their own machine.
CalypsoDevices install_calypso_devices(Machine& m, const BoardOptions& opts);

}  // namespace velmora::emu
