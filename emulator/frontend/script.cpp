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
#include <regex>
#include <sstream>

#include "emulator/core/input_file.h"
#include "emulator/frontend/command_line.h"
#include "emulator/frontend/png.h"
#include "emulator/testbench/fault_syntax.h"
#include "emulator/testbench/golden.h"

namespace velmora::emu {
namespace {

// Reads scripts of timed phone events, plays them on a board and judges what the phone shows.
// Script::parse splits the text into lines, LineParser makes a ScriptEvent of each, and
// Script::add checks and appends it, as it does for events built in code. ScriptPlayer then takes
// the events in order: act performs one, watch keeps an expectation that needs time, judge_watches
// settles the open ones and decide records the result. Matches move a shared console or frame
// cursor, so the next expectation looks at later output. judgement sums the outcomes up in one
// verdict.
std::string seconds_text(Cycles t) {
  char buf[32];
  // Nine significant digits without trailing zeros: 1.5 s shows as "1.5 s" and 250 us as "0.00025
  // s".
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

// The words that may follow a time, for error messages; parse() compares against its own literals,
// so a new event has to be added in both places. restore is not among them because it takes no
// time.
constexpr const char kEventList[] =
    "press, release, plug-charger, unplug-charger, battery, brown-out, send, send-hex, "
    "screenshot, end, expect, wait-for, never, fault";
constexpr const char kExpectList[] = "console, frame, glass, off, on, no-fault";

// The casts matter: isspace is undefined for negative values, which bytes from 0x80 on can have as
// plain char.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The first word of `s`, taken off it.
std::string_view take_word(std::string_view& s) {
  // Trimming on both sides of the cut means that an empty remainder really says nothing is left,
  // which parse() relies on to find stray words. An empty input gives an empty word.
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
    // The character after a backslash is skipped, so an escaped quote does not end the quoted part
    // and a '#' after it is still kept.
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

// Takes both cases, so 'F' and 'f' give 15. Callers test for -1 before they shift the value into a
// byte.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = char(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// One line of a script file, turned into an event or a ScriptError naming the line.
class LineParser {
 public:
  // `previous`: the event before, if any; `dir`: where the script's own files (golden
  // pictures) are, "" for the working directory.
  LineParser(std::string where, const ScriptEvent* previous, std::string dir)
      : where_(std::move(where)),
        previous_(previous ? previous->at : 0),
        previous_counts_from_wait_(
            previous &&
            (previous->kind == ScriptEvent::Kind::wait_for_console || previous->after_wait)),
        dir_(std::move(dir)) {}

  // Takes the time, then the event word, and lets that event's branch take its arguments off rest.
  // What a branch leaves there is reported as an error at the end, so each branch must either
  // consume its words or clear rest itself.
  ScriptEvent parse(std::string_view line) {
    ScriptEvent e;
    e.where = where_;
    std::string_view rest = line;
    std::string_view time = take_word(rest);
    // Tested before the time is parsed, because a restore line starts with the word itself.
    if (time == "restore") return restore(rest, e);
    e.at = parse_time(time);
    // A relative time already includes the time of the event before it. The flag also makes it
    // move with the moment the wait-for was met, and is passed on through a run of '+' lines until
    // a line with an absolute time ends it.
    e.after_wait = time.front() == '+' && previous_counts_from_wait_;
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
      // add() checks the same limit for events built in code; this one can also say how long the
      // payload was.
      if (e.payload.size() > Script::kMaxPayload)
        fail("a frame carries at most " + std::to_string(Script::kMaxPayload) + " bytes, not " +
             std::to_string(e.payload.size()));
      // text() and hex() work on a copy of rest, so without this the payload would be reported as
      // stray words below.
      rest = {};
    } else if (kind == "screenshot") {
      e.kind = ScriptEvent::Kind::screenshot;
      auto path = text(rest, "screenshot needs a file name");
      e.path.assign(path.begin(), path.end());
      rest = {};
    } else if (kind == "expect" || kind == "wait-for" || kind == "never") {
      expectation(kind, rest, e);
    } else if (kind == "fault") {
      fault(rest, e);
      rest = {};
    } else {
      fail("unknown event '" + std::string(kind) + "' (" + kEventList + ")");
    }
    // For example "brown-out now" fails with "'now' after the brown-out event".
    if (!rest.empty())
      fail("'" + std::string(rest) + "' after the " + std::string(kind) + " event");
    return e;
  }

 private:
  // Being noreturn, it lets callers use a parsed value right after the check that may call it.
  [[noreturn]] void fail(const std::string& why) const { throw ScriptError(where_ + ": " + why); }

  Cycles parse_time(std::string_view word) const {
    bool relative = !word.empty() && word[0] == '+';
    auto span = parse_duration(relative ? word.substr(1) : word);
    if (!span)
      fail("'" + std::string(word) + "' is not a time (1.5s, 200ms, 250us, or +100ms after " +
           "the event before)");
    // "+100ms" after an event at 2 s gives 2.1 s. On the first line previous_ is 0, so a relative
    // time equals an absolute one there.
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
    // The length check comes before stoi, which then sees at most 999 and cannot overflow; the
    // digit check keeps signs out. "007" gives 7, "256" is refused.
    if (word.empty() || word.size() > 3 || word.find_first_not_of("0123456789") != word.npos ||
        std::stoi(std::string(word)) > 255)
      fail("'" + std::string(word) + "' is not a channel (0..255)");
    return uint8_t(std::stoi(std::string(word)));
  }

  // The rest of the line as it stands, or a double-quoted string with C escapes.
  std::vector<uint8_t> text(std::string_view rest, const char* missing) const {
    if (rest.empty()) fail(missing);
    // Unquoted text keeps its inner spaces, and a backslash means nothing special in it: "send 10
    // a b" carries the three bytes "a b".
    if (rest.front() != '"') return {rest.begin(), rest.end()};
    std::vector<uint8_t> out = quoted(rest);
    if (!rest.empty()) fail("'" + std::string(rest) + "' after the quoted text");
    return out;
  }

  // A double-quoted string with C escapes at the start of rest, taken off it.
  std::vector<uint8_t> quoted(std::string_view& rest) const {
    std::vector<uint8_t> out;
    // Starts behind the opening quote, which the callers have already seen at the front of rest.
    size_t i = 1;
    for (; i < rest.size() && rest[i] != '"'; i++) {
      if (rest[i] != '\\') {
        out.push_back(uint8_t(rest[i]));
        continue;
      }
      // A backslash at the very end leaves i at the size of rest, so the check after the loop
      // reports the missing quote.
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
          // "\x41" gives 4 << 4 | 1 = 65, the letter 'A'. i then moves over the two digits, and
          // the loop's own step goes on to the next character.
          out.push_back(uint8_t(hi << 4 | lo));
          i += 2;
          break;
        }
        default:
          fail(std::string("unknown escape '\\") + rest[i] + "' (\\n \\r \\t \\\\ \\\" \\xNN)");
      }
    }
    if (i >= rest.size()) fail("the quoted text has no closing '\"'");
    rest = trim(rest.substr(i + 1));
    return out;
  }

  // "01 ff 7e" or "01ff7e".
  std::vector<uint8_t> hex(std::string_view rest) const {
    std::vector<uint8_t> out;
    // The first digit of a byte waiting for its second; -1 when no byte is open.
    int high = -1;
    for (char c : rest) {
      if (std::isspace(static_cast<unsigned char>(c))) {
        // A space inside a byte leaves the loop with high still set, so "0 1" is refused below,
        // while "01 ff" and "01ff" give the same two bytes.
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

  // Judging: "expect console ...", "wait-for console ...", "never console ...", "expect frame
  // ...", "expect glass ...", "expect off ...", "expect on", "expect no-fault".
  void expectation(std::string_view verb, std::string_view& rest, ScriptEvent& e) {
    std::string_view what = take_word(rest);
    // The words as the script has them, so that an error can quote the expectation it is about.
    const std::string line_kind = std::string(verb) + " " + std::string(what);
    if (verb == "expect") {
      if (what.empty()) fail("expect needs what to expect (" + std::string(kExpectList) + ")");
      if (what == "console") {
        e.kind = ScriptEvent::Kind::expect_console;
        console_text(rest, line_kind, e);
        e.within = within(rest, line_kind);
      } else if (what == "frame") {
        e.kind = ScriptEvent::Kind::expect_frame;
        e.dlci = channel(take_word(rest));
        e.payload = frame_payload(rest);
        e.within = within(rest, line_kind);
      } else if (what == "glass") {
        e.kind = ScriptEvent::Kind::expect_glass;
        auto name = text(rest, "expect glass needs a picture (FILE.png or FILE.pbm)");
        e.path = in_dir(std::string(name.begin(), name.end()));
        // The picture is read while the script is parsed, so one that cannot be read is reported
        // with its line before the phone has run at all.
        try {
          e.golden = std::make_shared<const Glass>(read_golden_glass(e.path));
        } catch (const GoldenError& x) {
          fail(x.what());
        }
        rest = {};
      } else if (what == "off") {
        e.kind = ScriptEvent::Kind::expect_off;
        e.within = within(rest, line_kind);
      } else if (what == "on" || what == "no-fault") {
        e.kind = what == "on" ? ScriptEvent::Kind::expect_on : ScriptEvent::Kind::expect_no_fault;
        no_time_bound(rest, line_kind);
      } else {
        fail("unknown expectation '" + std::string(what) + "' (" + kExpectList + ")");
      }
      return;
    }
    if (what != "console")
      fail(std::string(verb) + " watches the console: " + std::string(verb) +
           " console \"TEXT\" or /REGEX/");
    e.kind =
        verb == "never" ? ScriptEvent::Kind::never_console : ScriptEvent::Kind::wait_for_console;
    console_text(rest, line_kind, e);
    // never holds until the run ends, so a bound has no meaning for it; wait-for holds back the
    // lines after it and must give up at some point.
    if (verb == "never")
      no_time_bound(rest, line_kind);
    else
      e.within = within(rest, line_kind);
  }

  // A quoted text or a /regex/ at the start of rest, taken off it.
  void console_text(std::string_view& rest, const std::string& line_kind, ScriptEvent& e) {
    if (rest.empty() || (rest.front() != '"' && rest.front() != '/'))
      fail(line_kind + " needs a text in double quotes or a /regex/");
    if (rest.front() == '"') {
      auto bytes = quoted(rest);
      e.text.assign(bytes.begin(), bytes.end());
      return;
    }
    size_t i = 1;
    for (; i < rest.size() && rest[i] != '/'; i++) {
      // Only "\/" loses its backslash; other escapes stay for the regex, so /a\/b\d/ is kept as
      // a/b\d.
      if (rest[i] == '\\' && i + 1 < rest.size() && rest[i + 1] == '/') {
        e.text += '/';
        i++;
      } else {
        e.text += rest[i];
      }
    }
    if (i >= rest.size()) fail("the regex has no closing '/'");
    rest = trim(rest.substr(i + 1));
    e.regex = true;
    try {
      // Built just to check the pattern, so that a bad one is reported with its line; find_in
      // compiles it again when it searches.
      std::regex check(e.text);
    } catch (const std::regex_error& x) {
      fail("/" + e.text + "/ is not a regex: " + x.what());
    }
  }

  // "within SPAN", which must end the line.
  Cycles within(std::string_view& rest, const std::string& line_kind) {
    std::string_view word = take_word(rest);
    if (word != "within")
      fail(line_kind + " needs a time bound: 'within 2s'" +
           (word.empty() ? std::string() : " (not '" + std::string(word) + "')"));
    std::string_view span = take_word(rest);
    auto t = parse_duration(span);
    // Zero is refused as well, because add() reads a bound of 0 as one that was not given.
    if (!t || *t == 0)
      fail("'" + std::string(span) + "' is not a time bound (2s, 500ms) after within");
    return *t;
  }

  void no_time_bound(std::string_view rest, const std::string& line_kind) {
    // rest is a copy here, so other words after the expectation are still there for parse() to
    // report.
    if (take_word(rest) == "within") fail(line_kind + " takes no time bound");
  }

  // A frame's payload: a quoted text, or hex bytes up to "within".
  std::vector<uint8_t> frame_payload(std::string_view& rest) {
    if (!rest.empty() && rest.front() == '"') return quoted(rest);
    // The letter 'w' is no hex digit, so the word cannot be part of the payload. Without it the
    // substr takes everything and rest ends up empty, which within() then reports as a missing
    // bound.
    size_t w = rest.find("within");
    std::string_view hex_part = trim(rest.substr(0, w));
    rest = w == rest.npos ? std::string_view{} : rest.substr(w);
    if (hex_part.empty()) fail("expect frame needs a payload: hex bytes or \"TEXT\"");
    std::string joined;
    for (char c : hex_part)
      if (!std::isspace(static_cast<unsigned char>(c))) joined += c;
    return hex(joined);
  }

  // "restore FILE.snap" (no time: it is the script's start).
  ScriptEvent restore(std::string_view rest, ScriptEvent& e) {
    e.kind = ScriptEvent::Kind::restore;
    auto name = text(rest, "restore needs a snapshot (FILE.snap)");
    e.path = in_dir(std::string(name.begin(), name.end()));
    try {
      // Loaded at parsing time, so a bad snapshot fails with its line. The event holds it by
      // shared pointer, so copies of a script share one loaded state.
      e.snapshot =
          std::make_shared<const StateFile>(StateFile::load(e.path, StateFileKind::Snapshot));
    } catch (const std::exception& x) {
      fail(x.what());
    }
    return e;
  }

  void fault(std::string_view rest, ScriptEvent& e) {
    // "fault none" ends the faults that are running instead of starting one, and has an event kind
    // of its own.
    if (trim(rest) == "none") {
      e.kind = ScriptEvent::Kind::end_faults;
      return;
    }
    e.kind = ScriptEvent::Kind::fault;
    try {
      e.fault = parse_fault(rest);
    } catch (const FaultError& x) {
      fail(x.what());
    }
    if (e.fault.kind == FaultKind::flash_bitflips && e.at != 0)
      fail("flash-bitflips acts before start-up: its line's time is 0");
  }

  std::string in_dir(const std::string& name) const {
    // With the script in "tests", "a.png" becomes "tests/a.png"; absolute names stay as they are.
    // Golden pictures and snapshots go through here, while a screenshot's path does not and counts
    // from the working directory.
    if (dir_.empty() || name.empty() || name.front() == '/') return name;
    return dir_ + "/" + name;
  }

  std::string where_;
  Cycles previous_;
  bool previous_counts_from_wait_;
  std::string dir_;
};

std::string dir_of(const std::string& path) {
  auto slash = path.rfind('/');
  // For "/a.txt" the slash itself is kept, since an empty result would mean the working directory.
  return slash == std::string::npos ? "" : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

Script Script::parse(std::string_view text, const std::string& name) {
  Script s;
  size_t number = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == text.npos ? std::string_view{} : text.substr(nl + 1);
    // Blank and comment lines count too, so the number in an error is the line's number in the
    // file.
    number++;
    line = trim(strip_comment(line));
    if (line.empty()) continue;
    // Points into events_, which add() may move as it grows. The parser's constructor copies what
    // it needs from it, so the pointer is no longer used by then.
    const ScriptEvent* previous = s.events_.empty() ? nullptr : &s.events_.back();
    s.add(LineParser(name + ":" + std::to_string(number), previous, dir_of(name)).parse(line));
  }
  return s;
}

Script Script::load(const std::string& path) {
  std::vector<uint8_t> text;
  try {
    text = read_input_file(path, kMaxFile, "a script may be");
  } catch (const InputFileError& e) {
    // Scripts and scenarios have always said a file they could not open "cannot be read".
    std::string why = e.what();
    const std::string opened = path + ": cannot open: ";
    if (why.rfind(opened, 0) == 0) why = path + ": cannot read: " + why.substr(opened.size());
    throw ScriptError(why);
  }
  return parse(std::string(text.begin(), text.end()), path);
}

Script Script::merged(const Script& a, const Script& b) {
  std::vector<ScriptEvent> both;
  // merge needs both lists sorted by time, which add() has made sure of. At equal times the events
  // of a come before those of b.
  std::merge(a.events_.begin(), a.events_.end(), b.events_.begin(), b.events_.end(),
             std::back_inserter(both),
             [](const ScriptEvent& x, const ScriptEvent& y) { return x.at < y.at; });
  Script s;
  s.events_ = std::move(both);
  return s;
}

Script& Script::add(ScriptEvent e) {
  if (e.where.empty()) e.where = "event " + std::to_string(events_.size() + 1);
  // Keeps events_ sorted by time, which merged() and the player build on. Equal times are accepted
  // and act in the order they were added. The checks come before the push, so a refused event
  // leaves the script as it was.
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
  // The kinds whose deadline is made from within. With 0 the deadline would be the very moment the
  // watch starts, leaving the phone no time to answer.
  bool bounded = e.kind == ScriptEvent::Kind::expect_console ||
                 e.kind == ScriptEvent::Kind::wait_for_console ||
                 e.kind == ScriptEvent::Kind::expect_frame ||
                 e.kind == ScriptEvent::Kind::expect_off;
  if (bounded && e.within == 0) throw ScriptError(e.where + ": the expectation needs a time bound");
  // starts_from() looks at the first event alone, so a restore further down would not be loaded.
  if (e.kind == ScriptEvent::Kind::restore && !events_.empty())
    throw ScriptError(e.where + ": restore comes first: a scenario starts from the snapshot");
  if (e.kind == ScriptEvent::Kind::fault && e.fault.kind == FaultKind::flash_bitflips && e.at != 0)
    throw ScriptError(e.where + ": flash-bitflips acts before start-up: its time is 0");
  events_.push_back(std::move(e));
  return *this;
}

bool ScriptEvent::judges() const {
  // The kinds listed here get an outcome in ScriptPlayer. A new expectation has to be added here,
  // in described(), and in whichever of act() or watch() and judge_watches() settles it.
  switch (kind) {
    case Kind::expect_console:
    case Kind::wait_for_console:
    case Kind::never_console:
    case Kind::expect_frame:
    case Kind::expect_glass:
    case Kind::expect_off:
    case Kind::expect_on:
    case Kind::expect_no_fault:
      return true;
    default:
      return false;
  }
}

bool Script::judges() const {
  return std::any_of(events_.begin(), events_.end(),
                     [](const ScriptEvent& e) { return e.judges(); });
}

Script& Script::press(Cycles at, PhoneKey key) {
  return add({at, ScriptEvent::Kind::press, key, 0, 0, {}, {}, {}});
}
Script& Script::release(Cycles at, PhoneKey key) {
  return add({at, ScriptEvent::Kind::release, key, 0, 0, {}, {}, {}});
}
Script& Script::plug_charger(Cycles at, int mv) {
  // KEY_0 just fills the key's place in the initializer; act() does not look at the key for this
  // kind. The same goes for the methods below that pass it.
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

namespace {

// where stays empty, so add() names the event by its position, as in "event 3".
ScriptEvent judging(Cycles at, ScriptEvent::Kind kind, Cycles within = 0) {
  ScriptEvent e;
  e.at = at;
  e.kind = kind;
  e.within = within;
  return e;
}

}  // namespace

Script& Script::expect_console(Cycles at, std::string text, Cycles within, bool regex) {
  ScriptEvent e = judging(at, ScriptEvent::Kind::expect_console, within);
  e.text = std::move(text);
  e.regex = regex;
  return add(std::move(e));
}
Script& Script::wait_for_console(Cycles at, std::string text, Cycles within, bool regex) {
  ScriptEvent e = judging(at, ScriptEvent::Kind::wait_for_console, within);
  e.text = std::move(text);
  e.regex = regex;
  return add(std::move(e));
}
Script& Script::never_console(Cycles at, std::string text, bool regex) {
  ScriptEvent e = judging(at, ScriptEvent::Kind::never_console);
  e.text = std::move(text);
  e.regex = regex;
  return add(std::move(e));
}
Script& Script::expect_frame(Cycles at, uint8_t dlci, std::vector<uint8_t> payload, Cycles within) {
  ScriptEvent e = judging(at, ScriptEvent::Kind::expect_frame, within);
  e.dlci = dlci;
  e.payload = std::move(payload);
  return add(std::move(e));
}
Script& Script::expect_glass(Cycles at, const std::string& picture) {
  ScriptEvent e = judging(at, ScriptEvent::Kind::expect_glass);
  e.path = picture;
  try {
    e.golden = std::make_shared<const Glass>(read_golden_glass(picture));
  } catch (const GoldenError& x) {
    // The picture is read before add() can name the event, so the same "event N" is made here.
    throw ScriptError("event " + std::to_string(events_.size() + 1) + ": " + x.what());
  }
  return add(std::move(e));
}
Script& Script::expect_off(Cycles at, Cycles within) {
  return add(judging(at, ScriptEvent::Kind::expect_off, within));
}
Script& Script::expect_on(Cycles at) { return add(judging(at, ScriptEvent::Kind::expect_on)); }
Script& Script::expect_no_fault(Cycles at) {
  return add(judging(at, ScriptEvent::Kind::expect_no_fault));
}
Script& Script::fault(Cycles at, const Fault& f) {
  ScriptEvent e = judging(at, ScriptEvent::Kind::fault);
  e.fault = f;
  return add(std::move(e));
}
Script& Script::end_faults(Cycles at) { return add(judging(at, ScriptEvent::Kind::end_faults)); }
Script& Script::restore(const std::string& snapshot) {
  ScriptEvent e = judging(0, ScriptEvent::Kind::restore);
  e.path = snapshot;
  // Set before the loading, which may fail and needs the name for its message.
  e.where = "event " + std::to_string(events_.size() + 1);
  try {
    e.snapshot =
        std::make_shared<const StateFile>(StateFile::load(snapshot, StateFileKind::Snapshot));
  } catch (const std::exception& x) {
    throw ScriptError(e.where + ": " + x.what());
  }
  return add(std::move(e));
}

// The snapshot belongs to the script's first event, so the pointer is good only as long as that
// event is. Null means the script starts from the board as it is.
const StateFile* Script::starts_from() const {
  if (events_.empty() || events_.front().kind != ScriptEvent::Kind::restore) return nullptr;
  return events_.front().snapshot.get();
}

const char* verdict_name(Verdict v) {
  switch (v) {
    case Verdict::passed:
      return "passed";
    case Verdict::failed:
      return "failed";
    case Verdict::fault:
      return "fault";
    case Verdict::undecided:
      return "not decided";
  }
  return "?";
}

// ---- playing and judging ------------------------------------------------------------------------

namespace {

// A moment of the run in a message, to the millisecond: "1.100 s".
std::string moment(Cycles t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f s", to_seconds(t));
  return buf;
}

// Text as a message shows it: printable characters as they are, the rest escaped.
std::string shown(std::string_view s) {
  std::string out;
  // The unsigned type keeps a byte such as 0xE9 at "\xe9"; a negative char would print with its
  // sign extended.
  for (unsigned char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    }
  }
  return out;
}

// The last `n` bytes of s, marked when cut.
std::string tail(std::string_view s, size_t n = 160) {
  // The end is kept because the newest output is closest to what went wrong. The cut is made
  // before escaping, so the message can be longer than n.
  if (s.size() <= n) return "\"" + shown(s) + "\"";
  return "\"..." + shown(s.substr(s.size() - n)) + "\"";
}

std::string hex_bytes(const std::vector<uint8_t>& b, size_t max = 24) {
  std::string out;
  // Just large enough for a space, two digits and the terminating zero.
  char h[4];
  for (size_t i = 0; i < b.size() && i < max; i++) {
    std::snprintf(h, sizeof h, "%s%02x", i ? " " : "", b[i]);
    out += h;
  }
  if (b.size() > max) out += " ...";
  return out.empty() ? "(empty)" : out;
}

bool printable(const std::vector<uint8_t>& b) {
  // True for an empty payload too, which described() therefore shows as an empty pair of quotes.
  return std::all_of(b.begin(), b.end(), [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

std::string described(const ScriptEvent& e) {
  // The texts follow the script's own syntax, so an outcome reads like the line that asked for it,
  // also when the event was built in code.
  auto bound = [&] { return " within " + seconds_text(e.within); };
  auto text = [&] { return e.regex ? "/" + e.text + "/" : "\"" + shown(e.text) + "\""; };
  switch (e.kind) {
    case ScriptEvent::Kind::expect_console:
      return "expect console " + text() + bound();
    case ScriptEvent::Kind::wait_for_console:
      return "wait-for console " + text() + bound();
    case ScriptEvent::Kind::never_console:
      return "never console " + text();
    case ScriptEvent::Kind::expect_frame:
      return "expect frame " + std::to_string(e.dlci) + " " +
             (printable(e.payload)
                  ? "\"" + shown({(const char*)e.payload.data(), e.payload.size()}) + "\""
                  : hex_bytes(e.payload)) +
             bound();
    case ScriptEvent::Kind::expect_glass:
      return "expect glass " + e.path;
    case ScriptEvent::Kind::expect_off:
      return "expect off" + bound();
    case ScriptEvent::Kind::expect_on:
      return "expect on";
    case ScriptEvent::Kind::expect_no_fault:
      return "expect no-fault";
    default:
      return "";
  }
}

// Where `wanted` shows in `text` from `from` on: the position and length of the first match.
std::optional<std::pair<size_t, size_t>> find_in(const std::string& text, size_t from,
                                                 const ScriptEvent& e) {
  // Past the end there is nothing to find, and forming the iterator below would be invalid.
  if (from > text.size()) return std::nullopt;
  if (!e.regex) {
    size_t at = text.find(e.text, from);
    if (at == std::string::npos) return std::nullopt;
    return std::make_pair(at, e.text.size());
  }
  std::smatch m;
  std::regex re(e.text);
  auto begin = text.begin() + std::string::difference_type(from);
  if (!std::regex_search(begin, text.end(), m, re)) return std::nullopt;
  // The match's position counts from where the search began: from 10 and a match 3 further on give
  // 13.
  return std::make_pair(from + size_t(m.position(0)), size_t(m.length(0)));
}

std::string stop_text(const StopReport& r) {
  return r.kind == StopKind::Halted ? r.message : "the board stopped: " + r.message;
}

}  // namespace

ScriptPlayer::ScriptPlayer(Board& board, Script script, Options opts)
    : board_(board), script_(std::move(script)), opts_(opts) {
  const auto& events = script_.events();
  if (const StateFile* snap = script_.starts_from()) {
    try {
      // Done before anything else is read from the board, since its clock, console and frames are
      // taken below.
      board_.restore(*snap);
    } catch (const std::exception& x) {
      throw ScriptError(events.front().where + ": restore " + events.front().path + ": " +
                        x.what());
    }
    // Script times count from the snapshot's moment: with a snapshot taken at 10 s, an event at 2
    // s is due at 12 s. The restore event has been dealt with, so playing starts at the second
    // one.
    origin_ = board_.now();
    next_ = 1;
  } else if (!events.empty() && events.front().at < board_.now())
    throw ScriptError(events.front().where + ": " + seconds_text(events.front().at) +
                      " is in the past: the board is at " + seconds_text(board_.now()));
  // outcome_of_ runs parallel to the events, with SIZE_MAX for those that judge nothing. press,
  // expect on, end gives SIZE_MAX, 0, SIZE_MAX and a single outcome.
  for (const ScriptEvent& e : events) {
    if (!e.judges()) {
      outcome_of_.push_back(SIZE_MAX);
      continue;
    }
    outcome_of_.push_back(outcomes_.size());
    Outcome o;
    o.where = e.where;
    o.what = described(e);
    outcomes_.push_back(std::move(o));
  }
  // Output already there when the player is made does not count as new for something_new().
  seen_console_ = board_.console_text().size();
  seen_frames_ = board_.modem().frames().size();
}

Cycles ScriptPlayer::due(const ScriptEvent& e) const {
  // A wait-for at 1 s that is met at 3 s sets a shift of 2 s. The line "+100ms" after it has at =
  // 1.1 s and so is due at 3.1 s, that is 100 ms after the text was seen.
  return origin_ + (e.after_wait ? e.at + wait_shift_ : e.at);
}

bool ScriptPlayer::waiting() const {
  // While a wait-for is open, the events after it are held back, both in act_due() and in
  // next_at().
  for (const Watch& w : watches_)
    if (!w.done && script_.events()[w.event].kind == ScriptEvent::Kind::wait_for_console)
      return true;
  return false;
}

Cycles ScriptPlayer::next_at() const {
  // kNever means that neither an event nor a deadline is left to run towards.
  if (ended_) return kNever;
  Cycles t = kNever;
  if (!waiting() && next_ < script_.events().size()) t = due(script_.events()[next_]);
  for (const Watch& w : watches_)
    if (!w.done) t = std::min(t, w.deadline);
  return t;
}

bool ScriptPlayer::finished() const {
  if (ended_) return true;
  if (next_ < script_.events().size()) return false;
  // Watches without a deadline, never and expect no-fault, do not keep the run going; judgement()
  // settles them when it ends.
  for (const Watch& w : watches_)
    if (!w.done && w.deadline != kNever) return false;
  return true;
}

void ScriptPlayer::act_due() {
  // Output that has come in since the last call may meet a wait-for, which lets the events below
  // it act in this same call.
  judge_watches();
  while (!ended_ && !waiting() && next_ < script_.events().size() &&
         due(script_.events()[next_]) <= board_.now()) {
    const size_t i = next_++;
    act(script_.events()[i]);
    // expect on and expect glass are decided inside act(), so only outcomes still pending need a
    // watch.
    if (outcome_of_[i] != SIZE_MAX && outcomes_[outcome_of_[i]].state == Outcome::State::pending)
      watch(script_.events()[i], outcome_of_[i]);
    // Judged after each event, so text that is already there meets its expectation before the next
    // event acts, and a failure stops the loop.
    judge_watches();
  }
}

void ScriptPlayer::decide(size_t outcome, Outcome::State state, std::string message) {
  Outcome& o = outcomes_[outcome];
  o.state = state;
  o.decided = board_.now();
  // Place and expectation go in front, so the message can stand alone as the verdict's.
  if (!message.empty()) o.message = o.where + ": " + o.what + ": " + message;
  if (state == Outcome::State::failed) ended_ = true;  // the first failure ends the run
}

void ScriptPlayer::watch(const ScriptEvent& e, size_t outcome) {
  using K = ScriptEvent::Kind;
  // The index is worked out from the address, so e must be a reference into script_.events() and
  // not a copy.
  Watch w{size_t(&e - script_.events().data()), outcome, kNever};
  switch (e.kind) {
    case K::expect_console:
    case K::wait_for_console:
    case K::expect_frame:
    case K::expect_off:
      // The bound counts from the moment the expectation starts, not from the start of the run.
      w.deadline = board_.now() + e.within;
      break;
    case K::never_console:
      // Text shown before this line is ignored; a match has to begin at or after this position.
      w.from = board_.console_text().size();
      break;
    case K::expect_no_fault:
      break;
    default:
      return;  // judged as it acted
  }
  watches_.push_back(w);
}

// The time the console text up to position `end` had arrived: the frame that carried it.
static Cycles console_time(Board& board, size_t end) {
  // Adds up the console frames' payloads until they reach end: with frames of 5 and 8 bytes,
  // position 9 came with the second. If the frames kept do not reach that far, the present time
  // stands in.
  size_t n = 0;
  for (const Frame& f : board.modem().frames()) {
    if (f.dlci != kConsoleDlci) continue;
    n += f.payload.size();
    if (n >= end) return f.time;
  }
  return board.now();
}

bool ScriptPlayer::judge_watches() {
  using K = ScriptEvent::Kind;
  const std::string& console = board_.console_text();
  const auto& frames = board_.modem().frames();
  // Noted before judging, so something_new() measures from the output this pass has looked at.
  seen_console_ = console.size();
  seen_frames_ = frames.size();
  const bool off = board_.switched_off();
  const bool stopped = board_.stopped();
  bool decided = false;
  for (Watch& w : watches_) {
    // A failure sets ended_, so the watches after it in this pass stay open for judgement().
    if (w.done || ended_) continue;
    const ScriptEvent& e = script_.events()[w.event];
    bool held = false;
    switch (e.kind) {
      case K::expect_console:
      case K::wait_for_console:
        if (auto m = find_in(console, console_cursor_, e)) {
          // Moves behind the match, so two expectations of the same text need it to show twice.
          // The search starts at this cursor and not at the event, so text shown since the last
          // match counts.
          console_cursor_ = m->first + m->second;
          held = true;
          // The lines after it count from now: from the moment it showed, or (when it had
          // shown already) from the wait-for's own.
          if (e.kind == K::wait_for_console) wait_shift_ = board_.now() - origin_ - e.at;
        }
        break;
      case K::expect_frame:
        for (size_t i = frame_cursor_; i < frames.size(); i++)
          if (frames[i].dlci == e.dlci && frames[i].payload == e.payload) {
            // The cursor is one for all channels: frames before the match, on whichever channel,
            // are not looked at again by later expectations.
            frame_cursor_ = i + 1;
            held = true;
            break;
          }
        break;
      case K::expect_off:
        held = off;
        break;
      case K::never_console:
        if (auto m = find_in(console, w.from, e)) {
          w.done = decided = true;
          decide(w.outcome, Outcome::State::failed,
                 "it showed at " + moment(console_time(board_, m->first + m->second)) + ": " +
                     tail(std::string_view(console).substr(0, m->first + m->second), 120));
        }
        continue;
      case K::expect_no_fault:
        // Switching off also stops the board, but it is not a fault, so this expectation stays
        // open and can hold to the end.
        if (stopped && !off) {
          w.done = decided = true;
          decide(w.outcome, Outcome::State::failed, stop_text(board_.stop_report()));
        }
        continue;
      default:
        continue;
    }
    // Looked at before the time limit, so output that is there at the deadline itself still
    // counts.
    if (held) {
      w.done = decided = true;
      decide(w.outcome, Outcome::State::held);
      continue;
    }
    // Not there (yet): the time runs out, or nothing more can come.
    const bool over = board_.now() >= w.deadline || stopped;
    if (!over) continue;
    if (stopped && !off) continue;  // a fault: not decided (the fault is the verdict)
    w.done = decided = true;
    std::string why =
        off && e.kind != K::expect_off
            ? "the phone switched off at " + moment(board_.stop_report().time) + " first"
            : "not seen by " + moment(w.deadline);
    if (e.kind == K::expect_console || e.kind == K::wait_for_console) {
      // Starts at the cursor, so the message shows output that no earlier expectation has matched.
      std::string_view after =
          std::string_view(console).substr(std::min(console_cursor_, console.size()));
      why += after.empty() ? "; the console showed nothing new"
                           : "; the console showed " + tail(after);
    } else if (e.kind == K::expect_frame) {
      std::string others;
      int n = 0;
      for (size_t i = frame_cursor_; i < frames.size(); i++)
        if (frames[i].dlci == e.dlci && n++ < 3)
          others += (n > 1 ? "; " : "") + hex_bytes(frames[i].payload);
      why += n ? "; channel " + std::to_string(e.dlci) + " sent " + std::to_string(n) +
                     " other frame" + (n > 1 ? "s: " : ": ") + others
               : "; no frame on channel " + std::to_string(e.dlci);
    } else if (e.kind == K::expect_off) {
      why = "the phone is still on at " + moment(w.deadline);
    }
    decide(w.outcome, Outcome::State::failed, why);
  }
  return decided;
}

void ScriptPlayer::judge_glass(const ScriptEvent& e, size_t outcome) {
  const Glass seen = board_.glass();
  const int differ = differing_pixels(seen, *e.golden);
  if (differ == 0) return decide(outcome, Outcome::State::held);
  const std::string diff = diff_picture_path(e.path);
  std::string written = "marked in " + diff;
  // Failing to write the diff picture changes the message alone; the expectation still fails
  // because of the glass.
  try {
    write_glass_diff_png(seen, *e.golden, diff, opts_.screenshot_scale);
  } catch (const std::exception& x) {
    written = "the diff picture could not be written: " + std::string(x.what());
  }
  decide(outcome, Outcome::State::failed,
         "the glass differs in " + std::to_string(differ) + " pixel" + (differ == 1 ? "" : "s") +
             " (" + written + ")");
}

void ScriptPlayer::act(const ScriptEvent& e) {
  // SIZE_MAX for events that judge nothing; only the two expectations decided here use it.
  const size_t outcome = outcome_of_[size_t(&e - script_.events().data())];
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
      // Watches still open are left as they are, and judgement() settles them.
      ended_ = true;
      break;
    case ScriptEvent::Kind::screenshot:
      try {
        write_glass_png(board_.glass(), e.path, opts_.screenshot_scale);
      } catch (const std::exception& x) {
        // A picture that cannot be written says nothing about the phone, so it is thrown as an
        // error of the script and not recorded as a failed outcome.
        throw ScriptError(e.where + ": screenshot: " + x.what());
      }
      break;
    case ScriptEvent::Kind::expect_glass:
      judge_glass(e, outcome);
      break;
    case ScriptEvent::Kind::expect_on:
      // A switch-off and a fault both count as not being on.
      if (board_.stopped())
        decide(outcome, Outcome::State::failed,
               stop_text(board_.stop_report()) + " at " + moment(board_.stop_report().time));
      else
        decide(outcome, Outcome::State::held);
      break;
    case ScriptEvent::Kind::fault:
      try {
        board_.start_fault(e.fault);
      } catch (const std::invalid_argument& x) {
        throw ScriptError(e.where + ": fault " + e.fault.text() + ": " + x.what());
      }
      break;
    case ScriptEvent::Kind::end_faults:
      board_.end_faults();
      break;
    default:
      break;  // the others are watched
  }
}

bool ScriptPlayer::something_new() const {
  // Compares with the sizes judge_watches() noted, so run_until() comes back once there is output
  // that has not been judged.
  return board_.console_text().size() != seen_console_ ||
         board_.modem().frames().size() != seen_frames_;
}

bool ScriptPlayer::watching() const {
  // expect no-fault and expect off do not depend on output. Leaving them out lets the board run on
  // without stopping at each new piece of text.
  for (const Watch& w : watches_)
    if (!w.done && script_.events()[w.event].kind != ScriptEvent::Kind::expect_no_fault &&
        script_.events()[w.event].kind != ScriptEvent::Kind::expect_off)
      return true;
  return false;
}

void ScriptPlayer::advance(Cycles span) {
  if (!board_.stopped()) {
    const Cycles now = board_.now();
    // The subtraction tests whether now + span would pass kNever, so that a span of kNever cannot
    // overflow. The run ends at the next event or deadline even when the span is longer.
    Cycles until = std::min(next_at(), span >= kNever - now ? kNever : now + span);
    if (until > now) {
      // Stopping at new output lets a wait-for be met close to when its text appears, and the '+'
      // lines after it count from that moment.
      if (watching())
        board_.run_until([this] { return something_new(); }, until - now);
      else
        board_.run_for(until - now);
    }
  }
  if (board_.stopped()) return after_the_board_stopped();
  act_due();
}

// The board will not run again: what the expectations waiting can still be told, and the
// lines not reached that can be judged on the board as it stopped (a switch-off: the phone is
// off, what it showed is all it will show).
void ScriptPlayer::after_the_board_stopped() {
  // Both advance() and run() come here, and the remaining lines must be gone through just once.
  if (stop_judged_) return;
  stop_judged_ = true;
  judge_watches();
  // After a fault the lines not reached stay pending, and judgement() reports them as not decided.
  if (!board_.switched_off()) return;
  while (!ended_ && next_ < script_.events().size()) {
    const size_t i = next_++;
    const ScriptEvent& e = script_.events()[i];
    if (e.kind == ScriptEvent::Kind::end) break;
    // Keys, charger, sends and the like are passed over, as the board will not run to react to
    // them.
    if (outcome_of_[i] == SIZE_MAX) continue;
    act(e);
    if (outcomes_[outcome_of_[i]].state == Outcome::State::pending) watch(e, outcome_of_[i]);
    // On a stopped board a watch with a deadline is settled at once, as held or as failed; a never
    // stays open and holds.
    judge_watches();
  }
  next_ = script_.events().size();  // nothing else acts
}

bool ScriptPlayer::run() {
  while (!finished()) {
    // Without a span of its own, this goes as far as the next event or deadline and then acts on
    // it.
    advance(kNever);
    if (board_.stopped()) {
      after_the_board_stopped();
      break;
    }
  }
  // False after an ordinary switch-off too, so whether the script passed has to be taken from
  // judgement().
  return !board_.stopped();
}

Judgement ScriptPlayer::judgement() const {
  Judgement j;
  // Works on a copy, so asking in the middle of a run leaves the player's own outcomes pending.
  j.outcomes = outcomes_;
  const bool fault = board_.stopped() && !board_.switched_off();
  const std::string when = moment(board_.now());
  for (const Watch& w : watches_) {
    if (w.done) continue;
    Outcome& o = j.outcomes[w.outcome];
    const ScriptEvent& e = script_.events()[w.event];
    // No deadline means never or expect no-fault. When the run ended without a fault, nothing
    // spoke against them and they hold; after a fault a never stays undecided, because the phone
    // did not get to the end.
    if (w.deadline == kNever && !(fault && e.kind == ScriptEvent::Kind::expect_no_fault)) {
      o.state = fault ? Outcome::State::undecided : Outcome::State::held;  // to the end: held
      if (fault) o.message = o.where + ": " + o.what + ": not decided: the board stopped first";
      continue;
    }
    o.state = fault && e.kind == ScriptEvent::Kind::expect_no_fault ? Outcome::State::failed
                                                                    : Outcome::State::undecided;
    o.message = o.where + ": " + o.what + ": " +
                (o.state == Outcome::State::failed
                     ? stop_text(board_.stop_report())
                     : "not decided: the run ended at " + when + (fault ? " on a fault" : "") +
                           ", before " + moment(w.deadline));
  }
  // What is still pending here had no watch: the run ended before its event's turn came.
  for (Outcome& o : j.outcomes)
    if (o.state == Outcome::State::pending) {
      o.state = Outcome::State::undecided;
      o.message = o.where + ": " + o.what + ": not reached: the run ended at " + when;
    }
  // A fault outranks failed expectations, since the board did not get through the run.
  if (fault) {
    j.verdict = Verdict::fault;
    j.message = board_.stop_report().message;
    return j;
  }
  // Failures are looked for among all the outcomes first, so a later failure goes before an
  // earlier undecided one. Within each kind, the first in script order gives the message.
  for (const Outcome& o : j.outcomes)
    if (o.state == Outcome::State::failed) {
      j.verdict = Verdict::failed;
      j.message = o.message;
      return j;
    }
  for (const Outcome& o : j.outcomes)
    if (o.state == Outcome::State::undecided) {
      j.verdict = Verdict::undecided;
      j.message = o.message;
      return j;
    }
  return j;
}

}  // namespace velmora::emu
