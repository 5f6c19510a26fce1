// Fuzz target: what a page sends the board, and what the board sends its pages.
//
// The input is one message of a page. If it reads as a command, the command must be within its
// bounds (a line of 1 to 255 bytes without control characters, a battery of 0 to 10000 mV) and
// written out again it must read as the same command. The input as a JSON string, and as a
// console line in JSON, must hold no raw control character and no unescaped quote.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "emulator/frontend/web_protocol.h"

namespace {

using velmora::emu::PageCommand;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "page_command_fuzz: %s\n", what);
  std::abort();
}

std::string message(const PageCommand& c) {
  using K = PageCommand::Kind;
  switch (c.kind) {
    case K::key_down:
      return std::string("key ") + velmora::emu::key_name(c.key) + " down";
    case K::key_up:
      return std::string("key ") + velmora::emu::key_name(c.key) + " up";
    case K::plug_charger:
      return "charger plug";
    case K::unplug_charger:
      return "charger unplug";
    case K::battery:
      return "battery " + std::to_string(c.millivolts);
    case K::brown_out:
      return "brown-out";
    case K::pause:
      return "pause";
    case K::resume:
      return "resume";
    case K::speed:
      return std::string("speed ") + velmora::emu::pace_name(c.pace);
    case K::line:
      return "line " + c.text;
  }
  fail("a command of no kind");
}

// A JSON string or object as the page reads it: no raw control character, and every quote
// inside a string escaped (strings end where the JSON says).
void check_json(const std::string& json, bool object) {
  for (unsigned char ch : json)
    if (ch < 0x20) fail("a raw control character in JSON");
  if (!object && (json.size() < 2 || json.front() != '"' || json.back() != '"'))
    fail("a JSON string without its quotes");
  if (object) return;
  for (size_t i = 1; i + 1 < json.size(); i++) {
    if (json[i] == '\\') {
      i++;
      if (i + 1 >= json.size()) fail("an escape at the end of a JSON string");
    } else if (json[i] == '"') {
      fail("an unescaped quote in a JSON string");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto c = velmora::emu::parse_page_command(input)) {
    if (c->kind == PageCommand::Kind::line) {
      if (c->text.empty() || c->text.size() > velmora::emu::kMaxConsoleLine)
        fail("a line out of bounds");
      for (unsigned char ch : c->text)
        if (ch < 0x20 || ch == 0x7F) fail("a control character in a line");
    }
    if (c->millivolts < 0 || c->millivolts > velmora::emu::kMaxBatteryMv)
      fail("a battery out of bounds");
    if (velmora::emu::parse_page_command(message(*c)) != c)
      fail("a command that reads back otherwise");
  }
  check_json(velmora::emu::json_string(input), false);
  check_json(velmora::emu::console_line_json(input), true);
  return 0;
}
