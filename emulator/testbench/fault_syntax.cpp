// emulator/testbench/fault_syntax.cpp
#include "emulator/testbench/fault_syntax.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "emulator/devices/keypad.h"
#include "emulator/frontend/command_line.h"

namespace velmora::emu {
namespace {

// Turns the text of one injected fault into a Fault record, or throws FaultError with a message
// for whoever wrote the text. parse_fault splits the text on whitespace, looks up the first word
// as the kind, checks how many arguments that kind takes, and passes the arguments to small
// converters that return a value in range or call fail. The first problem found ends the parse, so
// a half-filled Fault is never returned.
constexpr int kMaxSagMv = 10000;
constexpr int kMaxFlips = 65536;
constexpr int kAdcFullScale = 1023;

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) i++;
    size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) i++;
    // Trailing blanks leave start at the end of the text; without this test they would add an
    // empty word.
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

// Declared noreturn because channel ends in a call to it, with no return statement after.
[[noreturn]] void fail(const std::string& why) { throw FaultError(why); }

double rate(const std::string& word) {
  char* end = nullptr;
  double r = std::strtod(word.c_str(), &end);
  // A character left at end means trailing text, so "0.5x" is refused. NaN has to be caught here,
  // since it compares false with both bounds and would pass the range test below.
  if (word.empty() || *end || !std::isfinite(r))
    fail("'" + word + "' is not a rate (a number of 0 to 1: 0.01)");
  if (r < 0 || r > 1) fail("the rate " + word + " is outside 0..1");
  return r;
}

int whole(const std::string& word, int lo, int hi, const std::string& what) {
  char* end = nullptr;
  // Base 0 honours prefixes: "0x10" is 16 and "010" is 8. A number too large for long comes back
  // as LONG_MAX, which the range test refuses.
  long v = std::strtol(word.c_str(), &end, 0);
  if (word.empty() || *end || v < lo || v > hi)
    fail("'" + word + "' is not " + what + " (" + std::to_string(lo) + ".." + std::to_string(hi) +
         ")");
  return int(v);
}

unsigned channel(const std::string& word) {
  for (unsigned c = 0; c < 8; c++)
    if (word == adc_channel_name(c)) return c;
  if (word.size() == 1 && word[0] >= '0' && word[0] <= '7') return unsigned(word[0] - '0');
  fail("'" + word + "' is not an ADC channel (vbat, vchg, ichg, vbkp, adin1..adin4, or 0..7)");
}

unsigned key(const std::string& word) {
  auto k = phone_key(word);
  if (!k) fail("unknown key '" + word + "' (KEY_0 .. KEY_9, KEY_STAR, ..., KEY_POWER)");
  return unsigned(*k);
}

}  // namespace

Fault parse_fault(std::string_view text) {
  std::vector<std::string> w = words(text);
  if (w.empty()) fail("fault needs a kind (" + fault_kind_list() + ", or none)");
  auto kind = fault_kind(w[0]);
  if (!kind) fail("unknown fault '" + w[0] + "' (" + fault_kind_list() + ", or none)");
  Fault f;
  f.kind = *kind;
  // How many arguments the kind takes, and a reminder of them.
  auto want = [&](size_t lo, size_t hi, const char* usage) {
    // w holds at least the kind by now, so this cannot wrap. Cases call want before they index
    // w[1] or w[2], which keeps those reads in bounds.
    size_t n = w.size() - 1;
    if (n < lo || n > hi) fail(w[0] + " takes " + usage);
  };
  switch (f.kind) {
    case FaultKind::serial_bit_errors:
    case FaultKind::serial_framing_errors:
    case FaultKind::serial_drop:
    case FaultKind::serial_duplicate:
    case FaultKind::spi_corrupt:
    case FaultKind::lcd_nack:
      want(1, 1, "a rate (0..1)");
      f.rate = rate(w[1]);
      break;
    case FaultKind::serial_break:
      want(0, 0, "no arguments");
      break;
    case FaultKind::adc_stuck:
      want(2, 2, "a channel and a raw reading (adc-stuck vbat 700)");
      f.target = channel(w[1]);
      f.value = whole(w[2], 0, kAdcFullScale, "a raw reading");
      break;
    case FaultKind::adc_noise:
      want(2, 2, "a channel and a number of LSB (adc-noise vbat 4)");
      f.target = channel(w[1]);
      f.value = whole(w[2], 0, kAdcFullScale, "a number of LSB");
      break;
    case FaultKind::charger_sag: {
      want(1, 1, "a voltage (charger-sag 800mV)");
      auto mv = parse_millivolts(w[1]);
      if (!mv || *mv > kMaxSagMv)
        fail("'" + w[1] + "' is not a voltage of 0 to " + std::to_string(kMaxSagMv) +
             "mV (800mV, 0.8V)");
      f.value = *mv;
      break;
    }
    case FaultKind::brown_out:
      want(0, 2, "nothing, 'random' or 'random SPAN' (brown-out random 30s)");
      if (w.size() == 1) break;
      if (w[1] != "random") fail("'" + w[1] + "' after brown-out: 'random' or nothing");
      f.random = true;
      // Stands unless a third word replaces it: "brown-out random" keeps the default span,
      // "brown-out random 30s" does not.
      f.within = FaultPlan::kDefaultRandomSpan;
      if (w.size() == 3) {
        auto span = parse_duration(w[2]);
        if (!span || *span == 0) fail("'" + w[2] + "' is not a span of time (30s, 500ms)");
        f.within = *span;
      }
      break;
    case FaultKind::key_bounce:
      want(2, 2, "a key and a rate (key-bounce KEY_5 0.5)");
      f.target = key(w[1]);
      f.rate = rate(w[2]);
      break;
    case FaultKind::key_stuck:
      want(1, 1, "a key (key-stuck KEY_5)");
      f.target = key(w[1]);
      break;
    case FaultKind::flash_bitflips:
      want(1, 1, "a count (flash-bitflips 8)");
      f.value = whole(w[1], 0, kMaxFlips, "a count of bits");
      break;
  }
  return f;
}

}  // namespace velmora::emu
