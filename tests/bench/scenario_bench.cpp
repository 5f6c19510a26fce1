// make bench, test bench section: scenarios per second. A suite of scenarios (each boots the
// phone, sends frames, taps keys and judges what comes back over 6 s of virtual time) runs at
// -j 1 and at -j equal to the core count, each scenario on a board of its own in a process of
// its own, as velmora-emu --scenario runs them; the speed-up against the core count is the
// goal's figure. Then the same scenario booting the phone against starting from a snapshot of
// the booted phone.
//
//   scenario_bench [firmware.elf]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/frontend/script.h"
#include "emulator/testbench/scenario_runner.h"

namespace velmora::emu {
namespace {

constexpr double kLinearGoal = 0.8;

std::string scenario_text() {
  std::string s =
      "0s wait-for console \"entering interrupt loop\" within 5s\n"
      "+0 never console \"unable to allocate\"\n";
  for (int i = 0; i < 10; i++) {
    const std::string t = std::to_string(500 + i * 500) + "ms";
    s += t + " send 128 \"bench " + std::to_string(i) + "\"\n";
    s += "+0 expect frame 128 \"bench " + std::to_string(i) + "\" within 100ms\n";
    s += t + " press KEY_5\n+200ms release KEY_5\n";
  }
  s += "5.5s expect console \"key=5 released\" within 500ms\n6s expect on\n6s end\n";
  return s;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The processor time the scenarios' processes have used so far.
double children_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Scenarios per second at `jobs` at once, and the processor time each took; false when one
// of them did not pass.
bool rate(const ScenarioRunner& runner, const std::vector<Scenario>& suite, unsigned jobs,
          double& per_second, double& cpu_each) {
  auto t0 = std::chrono::steady_clock::now();
  const double cpu0 = children_cpu_seconds();
  bool all_passed = true;
  runner.run_all(suite, jobs, [&](const ScenarioResult& r) {
    if (r.verdict != Verdict::passed) {
      std::fprintf(stderr, "scenario_bench: %s: %s\n", r.path.c_str(), r.message.c_str());
      all_passed = false;
    }
  });
  per_second = double(suite.size()) / seconds_since(t0);
  cpu_each = (children_cpu_seconds() - cpu0) / double(suite.size());
  return all_passed;
}

}  // namespace
}  // namespace velmora::emu

int main(int argc, char** argv) {
  using namespace velmora::emu;
  const std::string image = argc > 1 ? argv[1] : VELMORA_FIRMWARE_ELF;
  const unsigned cores = ScenarioRunner::default_jobs();  // the processors it may run on
  const Script script = Script::parse(scenario_text(), "bench.scn");
  // Enough of them that the last round's stragglers weigh little on a machine of few cores.
  std::vector<Scenario> suite(std::max<size_t>(60, size_t(cores) * 4),
                              Scenario{"bench.scn", script});
  ScenarioRunner runner(image, BoardOptions{}, ScenarioRunner::Options{});

  double one = 0, many = 0, cpu_one = 0, cpu_many = 0;
  if (!rate(runner, suite, 1, one, cpu_one) || !rate(runner, suite, cores, many, cpu_many))
    return 1;
  const double of_linear = many / one / cores;
  std::printf(
      "test bench: %zu scenarios of 6 s virtual: %.1f a second at -j 1, %.1f at -j %u; processor "
      "time a scenario %.1f ms at -j 1, %.1f ms at -j %u\n",
      suite.size(), one, many, cores, cpu_one * 1e3, cpu_many * 1e3, cores);
  std::printf("goal  scenarios a second at -j %u against -j 1: %.2f of linear (goal >= %.2f) %s\n",
              cores, of_linear, kLinearGoal, of_linear >= kLinearGoal ? "met" : "NOT MET");

  // A scenario that boots against the same one started from a snapshot of the booted phone.
  const std::string snap_path = "/tmp/velmora-scenario-bench-" + std::to_string(getpid()) + ".snap";
  {
    Board board(image);
    board.run_until_console("entering interrupt loop\n", 5_s);
    std::ofstream out(snap_path, std::ios::binary);
    board.save(out);
  }
  // Its wait-for finds the text there already, with the console the snapshot brings.
  const std::string restored = "restore " + snap_path + "\n" + scenario_text();
  const Scenario from_snapshot{"bench-from-snapshot.scn",
                               Script::parse(restored, "bench-from-snapshot.scn")};
  std::remove(snap_path.c_str());
  double boots = 0, restores = 0;
  constexpr int kRounds = 20;
  for (int i = 0; i < kRounds; i++) {
    ScenarioResult a = runner.run(suite[0]), b = runner.run(from_snapshot);
    if (a.verdict != Verdict::passed || b.verdict != Verdict::passed) {
      std::fprintf(stderr, "scenario_bench: %s%s\n", a.message.c_str(), b.message.c_str());
      return 1;
    }
    boots += a.wall_seconds;
    restores += b.wall_seconds;
  }
  std::printf(
      "test bench: a scenario that boots %.1f ms, the same from a snapshot of the booted phone "
      "%.1f ms (%.2f of it)\n",
      boots / kRounds * 1e3, restores / kRounds * 1e3, restores / boots);
  return 0;
}
