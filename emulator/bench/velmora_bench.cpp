// velmora-bench: how fast the virtual board runs on this host. Reports, never asserts.
//   busy: a loop that never idles (the count_loop test image): host MIPS, and the ratio to a
//         real phone executing from flash (52 MHz / 8 cycles = 6.5 MIPS);
//   idle: the firmware image in its timer loop: virtual seconds per wall second, with and
//         without idle fast-forward.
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
    std::printf("busy:  %.1f MIPS on this host, %.1f x a real phone (%.1f MIPS from flash)\n",
                mips, mips / kPhoneMips, kPhoneMips);

    Result idle = run(firmware, 600_s, true);
    std::printf("idle:  %.0f virtual s per wall s with fast-forward (%.1f%% of the time skipped)\n",
                to_seconds(idle.counters.cycles) / idle.wall,
                100.0 * double(idle.counters.idle_skipped) / double(idle.counters.cycles));
    Result slow = run(firmware, 10_s, false);
    std::printf("idle:  %.1f virtual s per wall s without it\n",
                to_seconds(slow.counters.cycles) / slow.wall);
    return busy.ok && idle.ok && slow.ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora-bench: %s\n", e.what());
    return 2;
  }
}
