// emulator/observe/vcd_writer.h: a Value Change Dump (IEEE 1364) of signals over virtual time.
// Time stamps are nanoseconds from cycle 0 (timescale 1 ns; a cycle at 52 MHz is 19.23 ns, so
// every cycle has its own stamp). Signals are declared first, each in a scope ("board.spi")
// and under a name of its own in the whole trace (tools that read a trace as a flat list of
// channels, sigrok's among them, find a signal by that name). Changes may be given in any
// order; they are written in time order once flush() is told nothing earlier can still come.
//
// A window: changes before its start only set the values the trace starts with (the
// $dumpvars at the start); changes at or after its end are left out.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/core/time.h"

namespace velmora::emu {

class VcdWriter {
 public:
  using Id = uint32_t;
  // The values of a one-bit wire: 0, 1, and high impedance.
  static constexpr uint32_t kHighZ = 2;

  explicit VcdWriter(std::ostream& out) : out_(out) {}

  // Declarations, before begin().
  Id wire(const std::string& scope, const std::string& name, uint32_t initial);
  Id vector(const std::string& scope, const std::string& name, unsigned width, uint32_t initial);
  Id real(const std::string& scope, const std::string& name, double initial);

  // The header, for the window [from, until).
  void begin(Cycles from, Cycles until);

  // A change at cycle t; of two at the same cycle the one given later holds.
  void set(Id id, Cycles t, uint32_t value) { add(id, t, value, 0); }
  void set_real(Id id, Cycles t, double value) { add(id, t, 0, value); }
  // The changes of `id` after t that are not written yet are dropped (a character cut short),
  // then it is set at t.
  void cut(Id id, Cycles t, uint32_t value);

  // Writes every change before `horizon`, in time order.
  void flush(Cycles horizon);
  size_t pending() const { return pending_.size(); }
  // Writes the changes up to `end` (later ones never happened) and the trace's last time stamp:
  // `end`, or the window's end when that comes first. Nothing is written after it.
  void finish(Cycles end);
  bool finished() const { return finished_; }

  // Nanoseconds at cycle c, rounded to the nearest.
  static uint64_t ns(Cycles c) { return (c * 250 + 6) / 13; }

 private:
  enum class Kind : uint8_t { Wire, Vector, Real };
  struct Signal {
    std::string scope, name, code;
    Kind kind;
    unsigned width;
    uint32_t bits;  // the value last written (or the initial one)
    double real;
    std::array<char, 8> line_end{};  // the code and the line's end, copied whole
    uint8_t line_end_len = 0;
  };
  struct Change {
    Cycles t;
    Id id;
    uint32_t bits;
    double real;
  };

  Id declare(Signal s);
  void add(Id id, Cycles t, uint32_t bits, double real);
  void write_dump();
  void write_value(const Signal& s);
  void write_change(Cycles t, const Change& c, bool& stamped);
  void put_stamp(uint64_t stamp);
  void put_text(const std::string& text);
  // Writes what is buffered once there is enough of it (or all of it).
  void drain(bool all);
  // The changes of one cycle, in the order given: the last value of each signal counts.
  void write_cycle(Cycles t, const Change* begin, const Change* end);

  std::ostream& out_;
  std::vector<Signal> signals_;
  std::vector<Change> pending_;
  std::vector<uint32_t> touched_;  // per signal: the index + 1 of its change in the cycle
  bool declared_done_ = false;
  Cycles from_ = 0, until_ = kNever;
  bool dumped_ = false, finished_ = false;
  uint64_t last_stamp_ = 0;
  bool stamped_ = false;
  std::vector<const Change*> cycle_;  // the last change of each signal in a cycle
  static constexpr size_t kOutBuffer = 1 << 20, kSlack = 256;
  std::unique_ptr<char[]> buf_;  // the text not written yet, up to at_
  char* at_ = nullptr;
  uint64_t high_ = 0;  // the digits of the last stamp above its lowest eight
  char high_digits_[24] = {};
  size_t high_len_ = 0;
};

}  // namespace velmora::emu
