// emulator/frontend/script.cpp
#include "emulator/frontend/script.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "emulator/core/input_file.h"
#include "emulator/frontend/command_line.h"
#include "emulator/frontend/png.h"

namespace velmora::emu {
namespace {

std::string seconds_text(Cycles t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g s", to_seconds(t));
  return buf;
}

std::string key_list() {
  std::string out;
  for (unsigned k = 0; k < kPhoneKeys; k++) {
    if (k) out += ", ";
    out += key_name(PhoneKey(k));
  }
  return out;
}

constexpr const char kEventList[] =
    "press, release, plug-charger, unplug-charger, battery, brown-out, send, send-hex, "
    "screenshot, end";

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The first word of `s`, taken off it.
std::string_view take_word(std::string_view& s) {
  s = trim(s);
  size_t end = 0;
  while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) end++;
  std::string_view word = s.substr(0, end);
  s = trim(s.substr(end));
  return word;
}

// The line without its comment: from a '#' outside double quotes on.
std::string_view strip_comment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); i++) {
    if (quoted && line[i] == '\\') {
      i++;
    } else if (line[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && line[i] == '#') {
      return line.substr(0, i);
    }
  }
  return line;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = char(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// One line of a script file, turned into an event or a ScriptError naming the line.
class LineParser {
 public:
  LineParser(std::string where, Cycles previous) : where_(std::move(where)), previous_(previous) {}

  ScriptEvent parse(std::string_view line) {
    ScriptEvent e;
    e.where = where_;
    std::string_view rest = line;
    std::string_view time = take_word(rest);
    e.at = parse_time(time);
    std::string_view kind = take_word(rest);
    if (kind.empty()) fail("no event after the time (" + std::string(kEventList) + ")");
    if (kind == "press" || kind == "release") {
      e.kind = kind == "press" ? ScriptEvent::Kind::press : ScriptEvent::Kind::release;
      std::string_view name = take_word(rest);
      if (name.empty()) fail(std::string(kind) + " needs a key (" + key_list() + ")");
      auto key = phone_key(name);
      if (!key) fail("unknown key '" + std::string(name) + "' (" + key_list() + ")");
      e.key = *key;
    } else if (kind == "plug-charger") {
      e.kind = ScriptEvent::Kind::plug_charger;
      std::string_view v = take_word(rest);
      e.mv = v.empty() ? BatteryModel::kDefaultChargerMv : voltage(v);
    } else if (kind == "battery") {
      e.kind = ScriptEvent::Kind::battery;
      std::string_view v = take_word(rest);
      if (v.empty()) fail("battery needs a voltage (3700mV, 3.7V)");
      e.mv = voltage(v);
    } else if (kind == "unplug-charger") {
      e.kind = ScriptEvent::Kind::unplug_charger;
    } else if (kind == "brown-out") {
      e.kind = ScriptEvent::Kind::brown_out;
    } else if (kind == "end") {
      e.kind = ScriptEvent::Kind::end;
    } else if (kind == "send" || kind == "send-hex") {
      e.kind = ScriptEvent::Kind::send;
      e.dlci = channel(take_word(rest));
      e.payload = kind == "send" ? text(rest, "send needs a payload") : hex(rest);
      if (e.payload.size() > Script::kMaxPayload)
        fail("a frame carries at most " + std::to_string(Script::kMaxPayload) + " bytes, not " +
             std::to_string(e.payload.size()));
      rest = {};
    } else if (kind == "screenshot") {
      e.kind = ScriptEvent::Kind::screenshot;
      auto path = text(rest, "screenshot needs a file name");
      e.path.assign(path.begin(), path.end());
      rest = {};
    } else {
      fail("unknown event '" + std::string(kind) + "' (" + kEventList + ")");
    }
    if (!rest.empty())
      fail("'" + std::string(rest) + "' after the " + std::string(kind) + " event");
    return e;
  }

 private:
  [[noreturn]] void fail(const std::string& why) const { throw ScriptError(where_ + ": " + why); }

  Cycles parse_time(std::string_view word) const {
    bool relative = !word.empty() && word[0] == '+';
    auto span = parse_duration(relative ? word.substr(1) : word);
    if (!span)
      fail("'" + std::string(word) + "' is not a time (1.5s, 200ms, 250us, or +100ms after " +
           "the event before)");
    return relative ? previous_ + *span : *span;
  }

  int voltage(std::string_view word) const {
    auto mv = parse_millivolts(word);
    if (!mv || *mv > Script::kMaxMillivolts)
      fail("'" + std::string(word) + "' is not a voltage of 0 to " +
           std::to_string(Script::kMaxMillivolts) + "mV (3700mV, 3.7V)");
    return *mv;
  }

  uint8_t channel(std::string_view word) const {
    if (word.empty() || word.size() > 3 || word.find_first_not_of("0123456789") != word.npos ||
        std::stoi(std::string(word)) > 255)
      fail("'" + std::string(word) + "' is not a channel (0..255)");
    return uint8_t(std::stoi(std::string(word)));
  }

  // The rest of the line as it stands, or a double-quoted string with C escapes.
  std::vector<uint8_t> text(std::string_view rest, const char* missing) const {
    if (rest.empty()) fail(missing);
    if (rest.front() != '"') return {rest.begin(), rest.end()};
    std::vector<uint8_t> out;
    size_t i = 1;
    for (; i < rest.size() && rest[i] != '"'; i++) {
      if (rest[i] != '\\') {
        out.push_back(uint8_t(rest[i]));
        continue;
      }
      if (++i == rest.size()) break;
      switch (rest[i]) {
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '"':
          out.push_back('"');
          break;
        case 'x': {
          int hi = i + 1 < rest.size() ? hex_digit(rest[i + 1]) : -1;
          int lo = i + 2 < rest.size() ? hex_digit(rest[i + 2]) : -1;
          if (hi < 0 || lo < 0) fail("\\x needs two hex digits");
          out.push_back(uint8_t(hi << 4 | lo));
          i += 2;
          break;
        }
        default:
          fail(std::string("unknown escape '\\") + rest[i] + "' (\\n \\r \\t \\\\ \\\" \\xNN)");
      }
    }
    if (i >= rest.size()) fail("the quoted text has no closing '\"'");
    if (!trim(rest.substr(i + 1)).empty())
      fail("'" + std::string(trim(rest.substr(i + 1))) + "' after the quoted text");
    return out;
  }

  // "01 ff 7e" or "01ff7e".
  std::vector<uint8_t> hex(std::string_view rest) const {
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : rest) {
      if (std::isspace(static_cast<unsigned char>(c))) {
        if (high >= 0) break;
        continue;
      }
      int v = hex_digit(c);
      if (v < 0) fail("'" + std::string(rest) + "' is not hex bytes (01 ff 7e)");
      if (high < 0) {
        high = v;
      } else {
        out.push_back(uint8_t(high << 4 | v));
        high = -1;
      }
    }
    if (high >= 0) fail("'" + std::string(rest) + "' is not hex bytes (01 ff 7e)");
    if (out.empty()) fail("send-hex needs a payload");
    return out;
  }

  std::string where_;
  Cycles previous_;
};

}  // namespace

Script Script::parse(std::string_view text, const std::string& name) {
  Script s;
  size_t number = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == text.npos ? std::string_view{} : text.substr(nl + 1);
    number++;
    line = trim(strip_comment(line));
    if (line.empty()) continue;
    Cycles previous = s.events_.empty() ? 0 : s.events_.back().at;
    s.add(LineParser(name + ":" + std::to_string(number), previous).parse(line));
  }
  return s;
}

Script Script::load(const std::string& path) {
  std::vector<uint8_t> text;
  try {
    text = read_input_file(path, kMaxFile, "a script may be");
  } catch (const InputFileError& e) {
    throw ScriptError(e.what());
  }
  return parse(std::string(text.begin(), text.end()), path);
}

Script Script::merged(const Script& a, const Script& b) {
  std::vector<ScriptEvent> both;
  std::merge(a.events_.begin(), a.events_.end(), b.events_.begin(), b.events_.end(),
             std::back_inserter(both),
             [](const ScriptEvent& x, const ScriptEvent& y) { return x.at < y.at; });
  Script s;
  s.events_ = std::move(both);
  return s;
}

Script& Script::add(ScriptEvent e) {
  if (e.where.empty()) e.where = "event " + std::to_string(events_.size() + 1);
  if (!events_.empty() && e.at < events_.back().at)
    throw ScriptError(e.where + ": " + seconds_text(e.at) + " is before the event before it (" +
                      seconds_text(events_.back().at) + ", " + events_.back().where +
                      "): times go forward");
  if ((e.kind == ScriptEvent::Kind::plug_charger || e.kind == ScriptEvent::Kind::battery) &&
      (e.mv < 0 || e.mv > kMaxMillivolts))
    throw ScriptError(e.where + ": " + std::to_string(e.mv) + "mV is not a voltage of 0 to " +
                      std::to_string(kMaxMillivolts) + "mV");
  if (e.payload.size() > kMaxPayload)
    throw ScriptError(e.where + ": a frame carries at most " + std::to_string(kMaxPayload) +
                      " bytes");
  events_.push_back(std::move(e));
  return *this;
}

Script& Script::press(Cycles at, PhoneKey key) {
  return add({at, ScriptEvent::Kind::press, key, 0, 0, {}, {}, {}});
}
Script& Script::release(Cycles at, PhoneKey key) {
  return add({at, ScriptEvent::Kind::release, key, 0, 0, {}, {}, {}});
}
Script& Script::plug_charger(Cycles at, int mv) {
  return add({at, ScriptEvent::Kind::plug_charger, PhoneKey::KEY_0, mv, 0, {}, {}, {}});
}
Script& Script::unplug_charger(Cycles at) {
  return add({at, ScriptEvent::Kind::unplug_charger, PhoneKey::KEY_0, 0, 0, {}, {}, {}});
}
Script& Script::set_battery(Cycles at, int mv) {
  return add({at, ScriptEvent::Kind::battery, PhoneKey::KEY_0, mv, 0, {}, {}, {}});
}
Script& Script::brown_out(Cycles at) {
  return add({at, ScriptEvent::Kind::brown_out, PhoneKey::KEY_0, 0, 0, {}, {}, {}});
}
Script& Script::send_frame(Cycles at, uint8_t dlci, std::vector<uint8_t> payload) {
  return add({at, ScriptEvent::Kind::send, PhoneKey::KEY_0, 0, dlci, std::move(payload), {}, {}});
}
Script& Script::send_frame(Cycles at, uint8_t dlci, std::string_view text) {
  return send_frame(at, dlci, std::vector<uint8_t>(text.begin(), text.end()));
}
Script& Script::screenshot(Cycles at, std::string path) {
  return add({at, ScriptEvent::Kind::screenshot, PhoneKey::KEY_0, 0, 0, {}, std::move(path), {}});
}
Script& Script::end(Cycles at) {
  return add({at, ScriptEvent::Kind::end, PhoneKey::KEY_0, 0, 0, {}, {}, {}});
}

ScriptPlayer::ScriptPlayer(Board& board, Script script, Options opts)
    : board_(board), script_(std::move(script)), opts_(opts) {
  const auto& events = script_.events();
  if (!events.empty() && events.front().at < board_.now())
    throw ScriptError(events.front().where + ": " + seconds_text(events.front().at) +
                      " is in the past: the board is at " + seconds_text(board_.now()));
}

Cycles ScriptPlayer::next_at() const {
  if (ended_ || next_ >= script_.events().size()) return kNever;
  return script_.events()[next_].at;
}

void ScriptPlayer::act_due() {
  while (next_at() <= board_.now()) act(script_.events()[next_++]);
}

void ScriptPlayer::act(const ScriptEvent& e) {
  switch (e.kind) {
    case ScriptEvent::Kind::press:
      board_.press_key(e.key);
      break;
    case ScriptEvent::Kind::release:
      board_.release_key(e.key);
      break;
    case ScriptEvent::Kind::plug_charger:
      board_.plug_charger(e.mv);
      break;
    case ScriptEvent::Kind::unplug_charger:
      board_.unplug_charger();
      break;
    case ScriptEvent::Kind::battery:
      board_.set_battery_mv(e.mv);
      break;
    case ScriptEvent::Kind::brown_out:
      board_.brown_out();
      break;
    case ScriptEvent::Kind::send:
      board_.modem().send_frame(e.dlci, e.payload);
      break;
    case ScriptEvent::Kind::end:
      ended_ = true;
      break;
    case ScriptEvent::Kind::screenshot:
      try {
        write_glass_png(board_.glass(), e.path, opts_.screenshot_scale);
      } catch (const std::exception& x) {
        throw ScriptError(e.where + ": screenshot: " + x.what());
      }
      break;
  }
}

bool ScriptPlayer::run() {
  while (next_at() != kNever) {
    if (next_at() > board_.now()) board_.run_for(next_at() - board_.now());
    if (board_.stopped()) return false;
    act_due();
  }
  return !board_.stopped();
}

}  // namespace velmora::emu
