// velmora-bench: how fast the virtual board runs on this host. Reports, never asserts.
//   busy:  code that never idles, on the virtual board and on the bare engine (Unicorn alone,
//          no devices; without hooks, and with one empty block hook) in the same run: the
//          benchmark loop (the count_loop test image) and the real image's renderer
//          (draw_battery_info up to its flush, from a snapshot taken on the board). Host MIPS,
//          the board against the bare engine with its block hook, and the board's speed against
//          a real phone running the same code (the board's own cycle count is the phone's);
//   idle:  an idle loop woken by the 10 ms tick (the tick test image): virtual seconds per wall
//          second;
//   image: the firmware image in its main loop, with and without idle fast-forward;
//   outputs: the image with a waveform, a profile or coverage attached, against none.
// Figures with a goal are printed as "goal  <figure>: <value> (goal <op> <target>) met|NOT MET";
// the speed goals are those of the engine's release (it prints its version first).
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/bench/bare_engine.h"
#include "emulator/board.h"
#include "emulator/core/engine_version.h"
#include "emulator/observe/coverage.h"
#include "emulator/observe/profiler.h"
#include "emulator/observe/waveform.h"

using namespace velmora::emu;
using velmora::emu::bench::BareEngine;
using Hooks = BareEngine::Hooks;

namespace {

// A real phone on ARM code from flash: 52 MHz at 8 cycles an instruction.
constexpr double kPhoneMips = 6.5;
// Board and bare engine take turns many times within a round, a few milliseconds each, so
// both see the same host; the round with the median ratio counts (a burst of load on a shared
// build machine spoils a round, not the figure).
constexpr int kRounds = 25;
constexpr int kTurns = 8;
constexpr uint32_t kPage = 4096;

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// What the board is to reach on an engine: Unicorn 2.1 takes a store to RAM through its fast
// path, 2.0.1 through its slow one, which bounds every figure of busy code.
struct SpeedGoals {
  double x_phone_loop, x_phone_renderer, x_real_time;
};
SpeedGoals speed_goals(EngineVersion v) {
  if (v >= EngineVersion{2, 1, 0}) return {100, 20, 500};
  return {8, 8, 100};
}
constexpr double kBoardOverHookedEngine = 0.8;

void goal(const char* figure, double value, const char* op, double target, bool met,
          const std::string& note = "") {
  std::printf("goal  %s: %.2f (goal %s %.2f) %s%s\n", figure, value, op, target,
              met ? "met" : "NOT MET", note.c_str());
}

struct Result {
  double wall;
  Counters counters;
  bool ok;
};

Result run(const std::string& image, Cycles span, bool fast_forward, bool count_stores = false) {
  BoardOptions opts;
  opts.machine.fast_forward = fast_forward;
  Board board(image, opts);
  board.machine().count_ram_stores(count_stores);
  auto t0 = std::chrono::steady_clock::now();
  bool ok = board.run_for(span);
  double wall = seconds_since(t0);
  if (!ok) std::fprintf(stderr, "velmora-bench: %s\n", board.stop_report().text().c_str());
  return {wall, board.machine().counters(), ok};
}

// Busy code measured both ways: host MIPS on each, and the phone's MIPS on the same code.
struct Busy {
  double board_mips = 0;
  double bare_mips = 0;    // no hooks
  double hooked_mips = 0;  // an empty block hook
  double phone_mips = kPhoneMips;
  double ratio() const { return board_mips / hooked_mips; }
  double x_phone() const { return board_mips / phone_mips; }
  double hooked_x_phone() const { return hooked_mips / phone_mips; }
};

struct Round {
  double board_mips, bare_mips, hooked_mips;
};

void take_median(Busy& b, std::vector<Round> rounds) {
  std::sort(rounds.begin(), rounds.end(), [](const Round& x, const Round& y) {
    return x.board_mips / x.hooked_mips < y.board_mips / y.hooked_mips;
  });
  const Round& m = rounds[rounds.size() / 2];
  b.board_mips = m.board_mips;
  b.bare_mips = m.bare_mips;
  b.hooked_mips = m.hooked_mips;
}

// The count_loop image from reset. On the bare engine its stores to the UART, the timer and
// the interrupt controller land in plain memory; the instructions it executed follow from the
// loop's state: six a pass, five more after each 20000th pass (which sends the next letter).
Busy benchmark_loop(const std::string& image) {
  Busy b;
  Board board(image);
  Machine& m = board.machine();
  uint32_t counter = m.symbol("counter");
  BareEngine bare(m.flash(), m.ram()), hooked(m.flash(), m.ram(), Hooks::empty_block_hook);
  // A turn of the bare engine: 5 ms of host time from reset, and the instructions it ran.
  auto bare_turn = [&](BareEngine& e, double& wall, double& insns) {
    std::array<uint32_t, 16> regs{};
    e.set_state(regs, 0xD3);  // reset, as the board starts
    wall += e.run(0, 5'000);
    uint64_t letters = e.reg(3) - 'A';
    uint64_t passes = letters * 20000 + e.read32(counter);
    insns += double(6 * passes + 5 * letters);
  };
  std::vector<Round> rounds;
  for (int round = 0; round < kRounds; round++) {
    double board_wall = 0, board_insns = 0, bare_wall = 0, bare_insns = 0, hooked_wall = 0,
           hooked_insns = 0;
    for (int turn = 0; turn < kTurns; turn++) {
      // About as long as a bare turn, on any engine: steps of 50 ms of the phone's time.
      Cycles i0 = m.counters().instructions;
      auto t0 = std::chrono::steady_clock::now();
      do {
        if (!board.run_for(50_ms)) throw std::runtime_error(board.stop_report().text());
      } while (seconds_since(t0) < 0.005);
      board_wall += seconds_since(t0);
      board_insns += double(m.counters().instructions - i0);
      bare_turn(bare, bare_wall, bare_insns);
      bare_turn(hooked, hooked_wall, hooked_insns);
    }
    rounds.push_back({board_insns / board_wall / 1e6, bare_insns / bare_wall / 1e6,
                      hooked_insns / hooked_wall / 1e6});
  }
  take_median(b, rounds);
  return b;
}

// The real image's renderer: from the entry of draw_battery_info to its flush (text into the
// frame buffer, no device access), from a snapshot taken on the board after start-up, with
// interrupts masked so both sides run exactly the same instructions.
std::optional<Busy> renderer_path(const std::string& image) {
  Board board(image);
  Machine& m = board.machine();
  const ElfImage* elf = m.elf();
  auto entry = elf->symbol("velmora::draw_battery_info()");
  std::optional<uint32_t> until;
  for (const char* end : {"velmora::fb_flush()", "velmora::fb_st7558_flush()"})
    if (!until) until = elf->symbol(end);
  if (!entry || !until) return std::nullopt;
  *until &= ~1u;  // a Thumb function's symbol carries bit 0; the path ends at its first byte
  if (!board.run_until_console("entering interrupt loop\n", 5_s) ||
      m.run_to(*entry, 2_s) != RunResult::Condition)
    throw std::runtime_error("the image does not reach draw_battery_info");

  std::array<uint32_t, 16> regs{};
  for (unsigned n = 0; n < 16; n++) regs[n] = m.reg(n);
  uint32_t cpsr = m.cpsr() | 0xC0;
  std::vector<uint8_t> ram(m.ram(), m.ram() + kRamSize);
  BareEngine bare(m.flash(), ram.data()), hooked(m.flash(), ram.data(), Hooks::empty_block_hook);

  // Each pass starts from the snapshot: the bytes the last pass changed are put back (on both
  // sides the same way), then the registers. Only those bytes: code translated from the rest
  // stays, as it does on the phone's own runs of the renderer (its data shares an SRAM page
  // with its code, and putting back whole pages made every pass translate the renderer anew).
  auto changed_runs = [&](const uint8_t* now, auto&& write) {
    for (uint32_t page = 0; page < kRamSize; page += kPage) {
      if (std::memcmp(now + page, ram.data() + page, kPage) == 0) continue;
      for (uint32_t off = page; off < page + kPage;) {
        if (now[off] == ram[off]) {
          off++;
          continue;
        }
        uint32_t end = off + 1;
        while (end < page + kPage && now[end] != ram[end]) end++;
        write(kRamBase + off, ram.data() + off, end - off);
        off = end;
      }
    }
  };
  auto restore_board = [&] {
    changed_runs(m.ram(), [&](uint32_t a, const uint8_t* p, uint32_t n) { m.write_ram(a, p, n); });
    m.set_cpsr(cpsr);
    // The engine takes bit 0 of a PC write as the state: a Thumb snapshot resumes in Thumb.
    for (unsigned n = 0; n < 16; n++)
      m.set_reg(n, n == 15 && (cpsr & kCpsrThumb) ? regs[n] | 1 : regs[n]);
  };
  auto restore_bare = [&](BareEngine& e) {
    changed_runs(e.ram(), [&](uint32_t a, const uint8_t* p, uint32_t n) { e.write_ram(a, p, n); });
    e.set_state(regs, cpsr);
  };
  restore_board();  // a first pass: the instructions and cycles of the path
  Cycles c0 = m.now();
  uint64_t i0 = m.counters().instructions;
  if (m.run_to(*until, 1_s) != RunResult::Condition) throw std::runtime_error("no flush");
  uint64_t insns = m.counters().instructions - i0;
  Busy b;
  b.phone_mips = double(insns) / to_seconds(m.now() - c0) / 1e6;
  for (BareEngine* e : {&bare, &hooked}) {
    restore_bare(*e);
    e->run(*until, 5'000'000);  // the path ends on the bare engine too
    if (e->reg(15) != *until) throw std::runtime_error("the bare engine left the renderer's path");
  }

  constexpr int kPasses = 48;
  std::vector<Round> rounds;
  for (int round = 0; round < kRounds; round++) {
    double board_wall = 0, bare_wall = 0, hooked_wall = 0;
    for (int i = 0; i < kPasses; i++) {
      restore_board();
      auto t0 = std::chrono::steady_clock::now();
      m.run_to(*until, 1_s);
      board_wall += seconds_since(t0);
      restore_bare(bare);
      bare_wall += bare.run(*until);
      restore_bare(hooked);
      hooked_wall += hooked.run(*until);
    }
    double work = double(insns) * kPasses / 1e6;
    rounds.push_back({work / board_wall, work / bare_wall, work / hooked_wall});
  }
  take_median(b, rounds);
  return b;
}

void report_busy(const char* what, const Busy& b, double x_phone_goal) {
  std::printf(
      "busy:  %s: virtual board %.1f MIPS, bare engine %.1f MIPS with an empty block hook and "
      "%.1f without, %.1f x the phone (%.2f MIPS on it)\n",
      what, b.board_mips, b.hooked_mips, b.bare_mips, b.x_phone(), b.phone_mips);
  std::string figure = std::string("virtual board / bare engine with an empty block hook, ") + what;
  goal(figure.c_str(), b.ratio(), ">=", kBoardOverHookedEngine,
       b.ratio() >= kBoardOverHookedEngine);
  figure = std::string("virtual board, x the phone, ") + what;
  // Where the engine itself, with a board's least hook, does not reach the goal at the board's
  // ratio, the line says so.
  bool engine_allows = b.hooked_x_phone() * kBoardOverHookedEngine >= x_phone_goal;
  char note[96] = "";
  if (!engine_allows)
    std::snprintf(note, sizeof note, " (the bare engine with a block hook: %.1f x the phone)",
                  b.hooked_x_phone());
  goal(figure.c_str(), b.x_phone(), ">=", x_phone_goal, b.x_phone() >= x_phone_goal, note);
}

// The board's speed with each of the outputs of a run attached (a waveform of every signal to a
// file, a profile, coverage) against none, on the same span of the same image: the outputs
// take turns with the plain run in every round, the round with the median ratio counts. The
// time is the process's processor time (the waveform's file writes included), which a busy
// build machine spoils less than the wall clock.
struct OutputCosts {
  double waveform = 0, profile = 0, coverage = 0;
};

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

OutputCosts output_costs(const std::string& image, Cycles span, int rounds,
                         bool fast_forward = true) {
  enum Output { NONE, WAVEFORM, PROFILE, COVERAGE, OUTPUTS };
  char dir[] = "/tmp/velmora-bench-XXXXXX";
  if (!mkdtemp(dir)) throw std::runtime_error("no temporary directory for the outputs");
  const std::string vcd = std::string(dir) + "/trace.vcd";
  auto run_with = [&](Output out) {
    BoardOptions opts;
    opts.machine.fast_forward = fast_forward;
    Board board(image, opts);
    std::optional<std::ofstream> file;
    std::optional<Waveform> waveform;
    std::optional<Profiler> profiler;
    std::optional<Coverage> coverage;
    std::unique_ptr<Coverage::Watch> watch;
    double t0 = cpu_seconds();
    if (out == WAVEFORM) waveform.emplace(board, file.emplace(vcd), Waveform::Options{});
    if (out == PROFILE) profiler.emplace(board.machine());
    if (out == COVERAGE) watch = coverage.emplace(*board.machine().elf()).watch(board.machine());
    if (!board.run_for(span)) throw std::runtime_error(board.stop_report().text());
    std::ostringstream sink;
    if (waveform) waveform->finish();
    if (profiler) profiler->write_folded(sink);
    if (coverage) coverage->write(sink);
    return cpu_seconds() - t0;
  };
  std::vector<std::array<double, OUTPUTS>> ratios;
  for (int r = 0; r < rounds; r++) {
    std::array<double, OUTPUTS> t{};
    for (int o = NONE; o < OUTPUTS; o++) t[o] = run_with(Output(o));
    ratios.push_back({1, t[WAVEFORM] / t[NONE], t[PROFILE] / t[NONE], t[COVERAGE] / t[NONE]});
  }
  std::filesystem::remove_all(dir);
  auto median = [&](int o) {
    std::vector<double> v;
    for (const auto& r : ratios) v.push_back(r[o]);
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(WAVEFORM), median(PROFILE), median(COVERAGE)};
}

void report_outputs(const std::string& firmware) {
  OutputCosts image = output_costs(firmware, 60_s, 7);
  goal("waveform (--vcd, every signal), x the time without", image.waveform, "<=", 2,
       image.waveform <= 2, " (60 s of the image)");
  goal("profile (--profile), x the time without", image.profile, "<=", 1.5, image.profile <= 1.5,
       " (60 s of the image)");
  goal("coverage (--coverage), x the time without", image.coverage, "<=", 1.5,
       image.coverage <= 1.5, " (60 s of the image)");
  // Without idle fast-forward every round of the idle loop runs: what watching every block
  // costs where blocks never stop coming.
  OutputCosts busy = output_costs(firmware, 2_s, 5, false);
  std::printf(
      "outputs: the image without fast-forward: waveform x%.2f, profile x%.2f, coverage x%.2f "
      "the time\n",
      busy.waveform, busy.profile, busy.coverage);
}

}  // namespace

int main(int argc, char** argv) {
  std::string firmware = argc > 1 ? argv[1] : VELMORA_FIRMWARE_ELF;
  std::string images = VELMORA_TEST_IMAGES;
  try {
    EngineVersion engine = running_engine();
    SpeedGoals goals = speed_goals(engine);
    std::printf("engine: Unicorn %s (the board built for %s)\n", engine.text().c_str(),
                built_engine().text().c_str());
    report_busy("the benchmark loop", benchmark_loop(images + "/count_loop.elf"),
                goals.x_phone_loop);
    if (auto r = renderer_path(firmware))
      report_busy("the image's renderer", *r, goals.x_phone_renderer);
    else
      std::printf("busy:  the image has no draw_battery_info or flush: renderer not measured\n");

    Result idle = run(images + "/tick.elf", 600_s, true);
    std::printf("idle:  %.0f virtual s per wall s (an idle loop woken by the 10 ms tick)\n",
                to_seconds(idle.counters.cycles) / idle.wall);

    Result fw = run(firmware, 60_s, true);
    double x_real = to_seconds(fw.counters.cycles) / fw.wall;
    std::printf(
        "image: %.0f virtual s per wall s running %s (%.1f%% of the time idle and skipped)\n",
        x_real, firmware.c_str(),
        100.0 * double(fw.counters.idle_skipped) / double(fw.counters.cycles));
    goal("the real image, x real time", x_real, ">=", goals.x_real_time,
         x_real >= goals.x_real_time);
    // What the host spends its time on, in figures that do not depend on the host: the blocks
    // the engine ran (each one a call of the block hook) and the stores to SRAM (each one the
    // engine's slow path), the idle rounds skipped not counted.
    Result counted = run(firmware, 60_s, true, true);
    std::printf(
        "image: 60 s of phone time: %.2f M blocks and %.2f M stores to SRAM run on the engine "
        "(deterministic)\n",
        double(counted.counters.blocks) / 1e6, double(counted.counters.ram_stores) / 1e6);
    Result slow = run(firmware, 10_s, false);
    std::printf("image: %.1f virtual s per wall s without idle fast-forward\n",
                to_seconds(slow.counters.cycles) / slow.wall);
    report_outputs(firmware);
    return idle.ok && fw.ok && counted.ok && slow.ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora-bench: %s\n", e.what());
    return 2;
  }
}
