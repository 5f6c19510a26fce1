// emulator/observe/waveform.h: the board's wires over a run, as a Value Change Dump that
// GTKWave and PulseView/sigrok read (velmora-emu --vcd). The signals come in scopes, each of
// which can be left out:
//
//   uart_modem, uart_irda  modem_tx modem_rx / irda_tx irda_rx: every character at the bit time
//                          and in the frame format the firmware programmed (idle high)
//   spi                    spi_clk spi_mosi spi_miso spi_ncs0..4: each transfer, mode 0
//   i2c                    i2c_scl i2c_sda: each message at 400 kHz, start to stop
//   keypad                 kp_col0..4 (0: driven), kp_row0..4 (0: a key meets a driven column)
//   lcd                    lcd_reset (1: held in reset), lcd_backlight[7:0]
//   inth                   src_<source> (each device's wire), irq, fiq (the lines into the core)
//   cpu                    cpu_mode[4:0] (CPSR bits 0-4)
//   battery                battery_v, charger_v, charging_a (real)
//
// emulator/README.md says how each one is drawn. The waveform only watches: the devices tell
// it what they do, the run loop which mode the processor is in, and the run is the same with
// it as without it.
#pragma once
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/core/time.h"

namespace velmora::emu {

class Board;

class Waveform {
 public:
  struct Options {
    Cycles from = 0;
    Cycles until = kNever;
    std::vector<std::string> scopes;  // none: all of them
  };
  // Every scope, in the order of the trace.
  static const std::vector<std::string>& scope_names();

  // Starts the trace: its header goes out at once. Throws std::invalid_argument for a scope
  // that does not exist. The waveform is to be finished, or destroyed, before its board.
  Waveform(Board& board, std::ostream& out, Options opts);
  ~Waveform();
  Waveform(const Waveform&) = delete;
  Waveform& operator=(const Waveform&) = delete;

  // Writes the trace up to the board's time now and ends it (a complete file); the board may
  // run on, unwatched.
  void finish();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace velmora::emu
