// emulator/frontend/web_protocol.cpp
#include "emulator/frontend/web_protocol.h"

#include <charconv>
#include <cstdio>

#include "emulator/frontend/console_colours.h"
#include "emulator/frontend/png.h"
#include "emulator/frontend/screen_grid.h"
#include "emulator/frontend/terminal_view.h"

namespace velmora::emu {
namespace {

// One table serves both directions: speed_command looks a row up by name, pace_name and pace_rate
// by pace. A Pace without a row here could not be chosen by a page and would be reported as
// "realtime" at rate 1.
struct PaceName {
  Pace pace;
  const char* name;
  double rate;
};
constexpr PaceName kPaces[] = {
    {Pace::realtime, "realtime", 1.0}, {Pace::ten_times, "10x", 10.0}, {Pace::unpaced, "max", 0}};

// The result always holds a value, so callers write through c-> without a check. Only kind is set;
// the caller fills the one field its kind uses and the rest keep their defaults, which keeps
// operator== meaningful.
std::optional<PageCommand> command(PageCommand::Kind kind) {
  PageCommand c;
  c.kind = kind;
  return c;
}

// Splits at the first space only, so in "KEY_5 down now" the second part is "down now", which
// matches neither word and drops the command.
std::optional<PageCommand> key_command(std::string_view args) {
  auto space = args.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto key = phone_key(args.substr(0, space));
  std::string_view how = args.substr(space + 1);
  if (!key || (how != "down" && how != "up")) return std::nullopt;
  auto c = command(how == "down" ? PageCommand::Kind::key_down : PageCommand::Kind::key_up);
  c->key = *key;
  return c;
}

std::optional<PageCommand> battery_command(std::string_view args) {
  int mv = 0;
  auto [end, ec] = std::from_chars(args.data(), args.data() + args.size(), mv);
  // from_chars stops at the first character that is not a digit and still reports success, so the
  // end check is what rejects "3700mV". It also takes a minus sign, hence the test for mv < 0; a
  // number too large for int comes back as an error in ec.
  if (args.empty() || ec != std::errc{} || end != args.data() + args.size() || mv < 0 ||
      mv > kMaxBatteryMv)
    return std::nullopt;
  auto c = command(PageCommand::Kind::battery);
  c->millivolts = mv;
  return c;
}

std::optional<PageCommand> speed_command(std::string_view args) {
  for (const auto& p : kPaces) {
    // The whole argument must match, case included: "10X" and "10x " are both dropped.
    if (args != p.name) continue;
    auto c = command(PageCommand::Kind::speed);
    c->pace = p.pace;
    return c;
  }
  return std::nullopt;
}

std::optional<PageCommand> line_command(std::string_view text) {
  if (text.empty() || text.size() > kMaxConsoleLine) return std::nullopt;
  // The unsigned type matters: where char is signed, UTF-8 bytes from 0x80 up would be negative,
  // compare below 0x20 and be refused as control characters.
  for (unsigned char ch : text)
    if (ch < 0x20 || ch == 0x7F) return std::nullopt;
  auto c = command(PageCommand::Kind::line);
  c->text = std::string(text);
  return c;
}

// The name a browser gives a key of the keyboard (KeyboardEvent.key), for the bindings the
// page forwards.
std::optional<std::string> browser_key(const KeyStroke& k) {
  using N = KeyStroke::Named;
  switch (k.named) {
    case N::up:
      return "ArrowUp";
    case N::down:
      return "ArrowDown";
    case N::left:
      return "ArrowLeft";
    case N::right:
      return "ArrowRight";
    case N::enter:
      return "Enter";
    case N::none:
      break;
    // Other named keys have no browser name here, and must not fall through to the character test
    // below.
    default:
      return std::nullopt;
  }
  if (k.ch <= 0x20 || k.ch >= 0x7F) return std::nullopt;  // space holds, controls are raw
  return std::string(1, char(k.ch));
}

// What a bound key does on the page: a phone key's name, or one of the page's own actions.
std::optional<std::string> page_action(const KeyBinding& b) {
  switch (b.action) {
    case ViewAction::phone_key:
      return key_name(b.key);
    case ViewAction::charger:
      return "charger";
    case ViewAction::brown_out:
      return "brown-out";
    case ViewAction::screenshot:
      return "picture";
    case ViewAction::type_line:
      return "type";
    // No page action stands for these two, so hello_message leaves their bindings out.
    case ViewAction::hold_next:
    case ViewAction::quit:
      break;
  }
  return std::nullopt;
}

std::string colour_hex(GlassColour c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
  return buf;
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

const char* boolean(bool b) { return b ? "true" : "false"; }

}  // namespace

const char* pace_name(Pace pace) {
  for (const auto& p : kPaces)
    if (p.pace == pace) return p.name;
  return "realtime";
}

double pace_rate(Pace pace) {
  for (const auto& p : kPaces)
    if (p.pace == pace) return p.rate;
  return 1.0;
}

std::optional<PageCommand> parse_page_command(std::string_view m) {
  using K = PageCommand::Kind;
  auto space = m.find(' ');
  // Without a space, space is npos and substr takes the whole message as the verb.
  std::string_view verb = m.substr(0, space);
  std::string_view args =
      space == std::string_view::npos ? std::string_view{} : m.substr(space + 1);
  // Tells "pause" from "pause ": args is empty for both, but only the first is accepted.
  bool bare = space == std::string_view::npos;
  if (verb == "key") return key_command(args);
  if (verb == "battery") return battery_command(args);
  if (verb == "speed") return speed_command(args);
  // The text is everything after the first space, so further spaces belong to the line: "line  a"
  // sends " a".
  if (verb == "line") return bare ? std::nullopt : line_command(args);
  if (verb == "charger" && args == "plug") return command(K::plug_charger);
  if (verb == "charger" && args == "unplug") return command(K::unplug_charger);
  // The verbs below take no argument, so one followed by even a lone space is dropped here.
  if (!bare) return std::nullopt;
  if (verb == "brown-out") return command(K::brown_out);
  if (verb == "pause") return command(K::pause);
  if (verb == "resume") return command(K::resume);
  return std::nullopt;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char32_t c : decode_utf8(text)) {
    if (c == U'"' || c == U'\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c));
      out += buf;
    } else {
      out += utf8(c);
    }
  }
  return out + "\"";
}

std::string hello_message() {
  std::string keyboard;
  for (const BoundKey& b : key_bindings()) {
    auto key = browser_key(b.stroke);
    auto action = page_action(b.binding);
    // A binding needs both a browser key and a page action; one without either is skipped before
    // the comma is added, so the list stays valid JSON.
    if (!key || !action) continue;
    keyboard += (keyboard.empty() ? "" : ",") + json_string(*key) + ":" + json_string(*action);
  }
  return std::string("{\"type\":\"hello\",\"glass\":{\"width\":") + std::to_string(Glass::kWidth) +
         ",\"height\":" + std::to_string(Glass::kHeight) +
         ",\"dark\":" + json_string(colour_hex(kGlassDark)) +
         ",\"light\":" + json_string(colour_hex(kGlassLight)) + "},\"keyboard\":{" + keyboard +
         "},\"max_line\":" + std::to_string(kMaxConsoleLine) +
         ",\"max_battery_mv\":" + std::to_string(kMaxBatteryMv) +
         ",\"charger_mv\":" + std::to_string(BatteryModel::kDefaultChargerMv) + "}";
}

std::string status_message(const PhoneStatus& s, bool paused, Pace pace, double wall_seconds) {
  std::string held;
  for (PhoneKey k : s.held) held += (held.empty() ? "" : ",") + json_string(key_name(k));
  return std::string("{\"type\":\"status\",\"time\":") + number(to_seconds(s.time)) +
         ",\"speed\":" + (s.speed && !paused ? number(*s.speed) : std::string("null")) +
         ",\"battery_mv\":" + std::to_string(s.battery_mv) +
         ",\"charger\":" + boolean(s.charger_plugged) + ",\"on\":" + boolean(s.on) + ",\"held\":[" +
         held + "],\"paused\":" + boolean(paused) + ",\"pace\":" + json_string(pace_name(pace)) +
         ",\"wall\":" + number(wall_seconds) + "}";
}

std::string console_line_json(std::string_view line) {
  std::string spans;
  for (const ConsoleSpan& s : console_spans(line)) {
    spans += (spans.empty() ? "{" : ",{") + std::string("\"text\":") + json_string(s.text);
    // Default colours and plain weight are left out, so the page has to treat a missing field as
    // the default.
    if (s.colour.fg != ConsoleColour::kDefault) spans += ",\"fg\":" + std::to_string(s.colour.fg);
    if (s.colour.bg != ConsoleColour::kDefault) spans += ",\"bg\":" + std::to_string(s.colour.bg);
    if (s.colour.bold) spans += ",\"bold\":true";
    spans += "}";
  }
  return "{\"spans\":[" + spans + "]}";
}

std::string console_note_json(std::string_view note) {
  return "{\"note\":" + json_string(note) + "}";
}

// The lines are joined as they are, with no escaping, because each is already a JSON object from
// console_line_json or console_note_json. Raw text passed here would make the whole message
// unreadable.
std::string console_message(const std::vector<std::string>& lines, size_t skipped) {
  std::string out = "{\"type\":\"console\",\"skipped\":" + std::to_string(skipped) + ",\"lines\":[";
  for (size_t i = 0; i < lines.size(); i++) out += (i ? "," : "") + lines[i];
  return out + "]}";
}

std::string end_message(std::string_view why) {
  return "{\"type\":\"end\",\"why\":" + json_string(why) + "}";
}

std::string glass_message(const Glass& g) {
  // Starts as all zero bits, so only dark pixels need writing.
  std::string out(kGlassBytes, '\0');
  for (int y = 0; y < Glass::kHeight; y++)
    for (int x = 0; x < Glass::kWidth; x++)
      if (g.at(x, y)) {
        // Pixels are numbered row by row. At a width of 96, pixel (10, 2) is bit 202: byte 25,
        // remainder 2, so mask 0x80 >> 2 = 0x20. Since 96 is a multiple of 8, each row starts on a
        // fresh byte.
        size_t bit = size_t(y) * Glass::kWidth + size_t(x);
        out[bit / 8] = char(uint8_t(out[bit / 8]) | (0x80 >> (bit % 8)));
      }
  return out;
}

}  // namespace velmora::emu
