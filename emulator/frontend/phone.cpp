// emulator/frontend/phone.cpp
#include "emulator/frontend/phone.h"

#include <algorithm>

namespace velmora::emu {
namespace {

// The speed shown is measured over at least this much wall time.
constexpr std::chrono::milliseconds kSpeedWindow{500};

}  // namespace

// Drives the board in slices for a frontend and gathers what there is to draw. run advances
// virtual time and breaks the slice at each tap's release, so that release_due_taps lets the key
// up on time. key, tap and let_go share down_, down_since_ and tap_release_: a key that is down
// with no release time is held on purpose. view joins the cached glass, the status and the console
// lines completed since the view before.
Phone::Phone(Board& board) : board_(board), speed_virtual_(board.now()) {
  console_cursor_ = board_.modem().console_before() + board_.console_text().size();
  irda_cursor_ = board_.irda().uart().transmitted_before() + board_.irda().received().size();
}

bool Phone::run(Cycles span) {
  Cycles end = board_.now() + span;
  release_due_taps();
  while (board_.now() < end && !board_.stopped()) {
    Cycles until = end;
    // The slice is cut at the earliest release due; the max with now keeps the span from going
    // below zero.
    for (const auto& t : tap_release_)
      if (t) until = std::min(until, std::max(*t, board_.now()));
    RunResult r = board_.machine().run_for(until - board_.now());
    release_due_taps();
    if (r == RunResult::Yielded) break;  // the view looks at the keys, then goes on
  }
  measure_speed();
  return !board_.stopped();
}

void Phone::release_due_taps() {
  for (size_t i = 0; i < kKeys; i++) {
    if (tap_release_[i] && *tap_release_[i] <= board_.now()) key(PhoneKey(i), Input::release);
  }
}

void Phone::key(PhoneKey key, Input input) {
  size_t i = index(key);
  // Cleared before the early return, so pressing a key that a tap keeps down turns it into a held
  // key without a second press on the board.
  tap_release_[i].reset();
  bool press = input == Input::press;
  if (down_[i] == press) return;
  down_[i] = press;
  if (press) {
    down_since_[i] = board_.now();
    board_.press_key(key);
  } else {
    board_.release_key(key);
  }
}

void Phone::let_go(PhoneKey key) {
  size_t i = index(key);
  if (!down_[i]) return;
  // A key let go 50 ms after it went down stays down for another 150 ms.
  Cycles earliest = down_since_[i] + kTapHold;
  if (board_.now() >= earliest)
    this->key(key, Input::release);
  else
    tap_release_[i] = earliest;
}

bool Phone::send_console_line(const std::string& line) {
  if (board_.modem().uart().host_pending() > kConsoleBacklog) return false;
  board_.modem().send_frame(kConsoleDlci, line);
  return true;
}

void Phone::tap(PhoneKey key) {
  size_t i = index(key);
  if (held(key)) return;
  if (!down_[i]) {
    down_[i] = true;
    down_since_[i] = board_.now();
    board_.press_key(key);
  }
  tap_release_[i] = board_.now() + kTapHold;
}

bool Phone::held(PhoneKey key) const {
  size_t i = index(key);
  return down_[i] && !tap_release_[i];
}

void Phone::measure_speed() {
  auto wall = Clock::now();
  // The window's start stays put here, so short calls add up until 500 ms have passed.
  if (wall - speed_wall_ < kSpeedWindow) return;
  double seconds = std::chrono::duration<double>(wall - speed_wall_).count();
  speed_ = to_seconds(board_.now() - speed_virtual_) / seconds;
  speed_wall_ = wall;
  speed_virtual_ = board_.now();
}

// The cursors count from the first byte sent; the board may have let go of what came before
// the text it keeps (BoardOptions::output_kept).
void Phone::take_console_lines(std::vector<std::string>& out) {
  const std::string& console = board_.console_text();
  const size_t console_before = board_.modem().console_before();
  // With the cursor at 1000 and 400 bytes dropped, reading starts at 600; with 1500 dropped it
  // starts at 0, the oldest byte kept.
  const size_t from = console_cursor_ > console_before ? console_cursor_ - console_before : 0;
  console_lines_.feed(std::string_view(console).substr(std::min(from, console.size())), out);
  console_cursor_ = console_before + console.size();
  const auto& irda = board_.irda().received();
  const uint64_t irda_before = board_.irda().uart().transmitted_before();
  std::string text;
  for (size_t i = irda_cursor_ > irda_before ? size_t(irda_cursor_ - irda_before) : 0;
       i < irda.size(); i++)
    text += char(irda[i].byte);
  irda_cursor_ = irda_before + irda.size();
  irda_lines_.feed(text,
                   [&out](std::string_view line) { out.push_back("[irda] " + std::string(line)); });
}

const Glass& Phone::glass() {
  uint64_t changes = board_.lcd().changes();
  if (glass_changes_ != changes) {
    glass_ = board_.glass();
    glass_changes_ = changes;
  }
  return glass_;
}

PhoneView Phone::view() {
  PhoneView v;
  v.glass = glass();
  take_console_lines(v.new_console_lines);
  v.status.time = board_.now();
  v.status.speed = speed_;
  v.status.battery_mv = board_.battery_mv();
  v.status.charger_plugged = board_.charger_plugged();
  v.status.on = !board_.switched_off();
  for (size_t i = 0; i < kKeys; i++)
    if (held(PhoneKey(i))) v.status.held.push_back(PhoneKey(i));
  return v;
}

void PhoneRun::run_slice(Phone& phone, Cycles start) const {
  const Cycles now = phone.board().now();
  Cycles span = slice;
  // With a limit of 25 ms and slices of 10 ms, the third slice is 5 ms.
  if (limit) span = std::min(span, start + *limit - now);
  if (next_stop) {
    const Cycles stop = next_stop();
    // A stop at or before now is passed over, since it would leave no time to run.
    if (stop > now) span = std::min(span, stop - now);
  }
  phone.run(span);
  if (between_slices) between_slices();
}

}  // namespace velmora::emu
