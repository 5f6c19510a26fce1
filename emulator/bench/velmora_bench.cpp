// velmora-bench: how fast the virtual board runs on this host. Reports, never asserts.
//   busy: a loop that never idles (the count_loop test image): host MIPS, and the ratio to a
//         real phone executing from flash (52 MHz / 8 cycles = 6.5 MIPS);
//   idle: an idle loop woken by the 10 ms tick (the tick test image): virtual seconds per wall
//         second;
//   image: the firmware image in its main loop, with and without idle fast-forward.
#include <chrono>
#include <cstdio>
#include <string>

#include "emulator/board.h"

using namespace velmora::emu;

namespace {

constexpr double kPhoneMips = 6.5;

struct Result {
  double wall;
  Counters counters;
  bool ok;
};

Result run(const std::string& image, Cycles span, bool fast_forward) {
  BoardOptions opts;
  opts.machine.fast_forward = fast_forward;
  Board board(image, opts);
  auto t0 = std::chrono::steady_clock::now();
  bool ok = board.run_for(span);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!ok) std::fprintf(stderr, "velmora-bench: %s\n", board.stop_report().text().c_str());
  return {wall, board.machine().counters(), ok};
}

}  // namespace

int main(int argc, char** argv) {
  std::string firmware = argc > 1 ? argv[1] : VELMORA_FIRMWARE_ELF;
  std::string busy_image = std::string(VELMORA_TEST_IMAGES) + "/count_loop.elf";
  try {
    Result busy = run(busy_image, 5_s, true);
    double mips = double(busy.counters.instructions) / busy.wall / 1e6;
    std::printf("busy:  %.1f MIPS on this host, %.1f x a real phone (%.1f MIPS from flash)\n", mips,
                mips / kPhoneMips, kPhoneMips);

    Result idle = run(std::string(VELMORA_TEST_IMAGES) + "/tick.elf", 600_s, true);
    std::printf("idle:  %.0f virtual s per wall s (an idle loop woken by the 10 ms tick)\n",
                to_seconds(idle.counters.cycles) / idle.wall);

    Result fw = run(firmware, 60_s, true);
    std::printf(
        "image: %.0f virtual s per wall s running %s (%.1f%% of the time idle and skipped)\n",
        to_seconds(fw.counters.cycles) / fw.wall, firmware.c_str(),
        100.0 * double(fw.counters.idle_skipped) / double(fw.counters.cycles));
    Result slow = run(firmware, 10_s, false);
    std::printf("image: %.1f virtual s per wall s without idle fast-forward\n",
                to_seconds(slow.counters.cycles) / slow.wall);
    return busy.ok && idle.ok && fw.ok && slow.ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora-bench: %s\n", e.what());
    return 2;
  }
}
