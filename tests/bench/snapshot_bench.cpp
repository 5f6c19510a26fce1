// snapshot_bench: what going back in time costs on this host. A snapshot of the booted phone
// (and of one that has run a minute) taken and restored in memory, as a checkpoint is, and
// written as a file; its size; and the board's speed while a recording runs against without.
// Reports, never asserts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "emulator/board.h"
#include "emulator/debug/history.h"
#include "emulator/state/recording.h"

using namespace velmora::emu;

namespace {

constexpr int kRepeats = 200;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void goal(const std::string& figure, double value, const char* unit, const char* op, double target,
          bool met) {
  std::printf("goal  %s: %.2f %s (goal %s %.2f %s) %s\n", figure.c_str(), value, unit, op, target,
              unit, met ? "met" : "NOT MET");
}

// The median of kRepeats timings of f, in milliseconds.
template <class F>
double median_ms(F&& f) {
  std::vector<double> t;
  for (int i = 0; i < kRepeats; i++) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    t.push_back(seconds_since(t0) * 1e3);
  }
  std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
  return t[t.size() / 2];
}

void snapshots(const std::string& image, Cycles after, const char* what) {
  Board board(image);
  board.run_until(
      [&] { return board.console_text().find("entering interrupt loop\n") != std::string::npos; },
      5_s);
  board.run_for(after);
  StateFile snap = board.snapshot();
  const double save = median_ms([&] { snap = board.snapshot(); });
  const double restore = median_ms([&] { board.restore(snap); });
  std::vector<uint8_t> bytes;
  const double file = median_ms([&] { bytes = snap.bytes(); });
  size_t sram = snap.find("sram")->bytes.size();
  std::printf("snapshot: %s at %.1f s: %zu bytes (SRAM %zu), encoded as a file in %.3f ms\n", what,
              to_seconds(board.now()), bytes.size(), sram, file);
  goal(std::string("snapshot save, ") + what, save, "ms", "<=", 5, save <= 5);
  goal(std::string("snapshot restore, ") + what, restore, "ms", "<=", 5, restore <= 5);
  goal(std::string("snapshot size, ") + what, double(bytes.size()) / 1024, "KiB", "<=", 300,
       bytes.size() <= 300 * 1024);
}

// Virtual seconds per wall second over 60 s of the image, with a recording of every input and
// of what the phone sends, or without: the same session of inputs between 100 ms slices.
double speed(const std::string& image, bool recording) {
  Board board(image);
  std::optional<Recorder> rec;
  if (recording) rec.emplace(board);
  auto t0 = std::chrono::steady_clock::now();
  for (int slice = 0; slice < 600; slice++) {
    if (slice % 50 == 10) board.press_key(PhoneKey::KEY_5);
    if (slice % 50 == 13) board.release_key(PhoneKey::KEY_5);
    if (slice % 50 == 20) board.modem().send_frame(kConsoleDlci, "abc");
    board.run_for(100_ms);
    if (rec) rec->mark();
  }
  return to_seconds(board.now()) / seconds_since(t0);
}

// A reverse-stepi at the end of 60 s of a run under the debugger's history, with inputs from
// outside between its slices as the UART host ends bring them: a restore of the nearest
// checkpoint and the run from there to the instruction before, each of several in a row.
void reverse_step(const std::string& image) {
  Board board(image);
  History history(board);
  int slices = 0;
  const std::function<void()> traffic = [&] {
    slices++;
    if (slices % 50 == 10) board.press_key(PhoneKey::KEY_5);
    if (slices % 50 == 13) board.release_key(PhoneKey::KEY_5);
    if (slices % 50 == 20) board.modem().send_frame(kConsoleDlci, "abc");
  };
  const std::function<bool()> one_slice = [] { return true; };
  while (board.now() < 60_s) history.resume(100_ms, one_slice, traffic);
  std::vector<double> t;
  for (int i = 0; i < 50; i++) {
    auto t0 = std::chrono::steady_clock::now();
    history.reverse_step();
    t.push_back(seconds_since(t0) * 1e3);
  }
  std::sort(t.begin(), t.end());
  const History::Facts f = history.facts();
  std::printf(
      "history: 60 s under the debugger: %zu checkpoints in %.1f MiB from %.1f s on, %zu inputs; "
      "reverse-stepi median %.2f ms, slowest %.2f ms\n",
      f.checkpoints, double(f.bytes) / (1 << 20), to_seconds(f.start), f.inputs, t[t.size() / 2],
      t.back());
  goal("a reverse-stepi at the end of 60 s of a recorded run", t[t.size() / 2], "ms", "<=", 200,
       t[t.size() / 2] <= 200);
}

}  // namespace

int main(int argc, char** argv) {
  std::string image = argc > 1 ? argv[1] : VELMORA_FIRMWARE_ELF;
  try {
    std::printf("== snapshots and recordings (firmware %s)\n", image.c_str());
    snapshots(image, 0, "the booted phone");
    snapshots(image, 60_s, "a minute later");
    reverse_step(image);
    // Rounds of both, the median cost counting (the host's load changes between runs).
    std::vector<double> costs;
    for (int round = 0; round < 5; round++) {
      double plain = speed(image, false), recorded = speed(image, true);
      costs.push_back(100.0 * (plain - recorded) / plain);
    }
    std::sort(costs.begin(), costs.end());
    double cost = std::max(0.0, costs[costs.size() / 2]);
    goal("the cost of recording, of the board's speed", cost, "%", "<=", 5, cost <= 5);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "snapshot_bench: %s\n", e.what());
    return 2;
  }
}
