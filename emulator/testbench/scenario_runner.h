// emulator/testbench/scenario_runner.h: scenarios that judge, many at once. Each scenario runs
// on a board of its own, in a process of its own (a board that crashes its host takes only its
// own scenario down), up to N at once; each result is told as its scenario ends.
//
//   ScenarioRunner runner(image, board_options);
//   auto results = runner.run_all(scenarios, 8, [](const ScenarioResult& r) { print(r); });
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emulator/board.h"
#include "emulator/frontend/script.h"
#include "emulator/testbench/fault_plan.h"

namespace velmora::emu {

struct Scenario {
  std::string path;  // the file, as named on the command line
  Script script;
};

struct ScenarioResult {
  std::string path;
  Verdict verdict = Verdict::passed;
  std::string message;            // the first failure, the fault or what was not decided
  std::vector<Outcome> outcomes;  // every expectation
  std::string console;            // the channel-10 text of the run
  std::string fault_report;       // the board's report when it stopped on a fault
  uint64_t seed = 0;
  std::vector<Strike> strikes;  // every fault that struck, with its cycle
  Cycles virtual_time = 0;      // where the run ended
  double wall_seconds = 0;      // how long it took
};

class ScenarioRunner {
 public:
  struct Options {
    unsigned screenshot_scale = 4;
    Cycles limit = kNever;  // no run lasts longer in virtual time (--for)
  };

  ScenarioRunner(std::string image, BoardOptions board, Options opts)
      : image_(std::move(image)), board_(std::move(board)), opts_(opts) {}

  // One scenario, here and now.
  ScenarioResult run(const Scenario& s) const;
  // Every scenario, each in a process of its own, up to `jobs` at once; `done` is told of each
  // as it ends (in the order they end). The results come back in the scenarios' order.
  std::vector<ScenarioResult> run_all(const std::vector<Scenario>& scenarios, unsigned jobs,
                                      const std::function<void(const ScenarioResult&)>& done) const;
  // Scenarios at once by default: the processors this program may run on (fewer than the
  // machine's under taskset or a container's cpuset), at least 1.
  static unsigned default_jobs();

 private:
  std::string image_;
  BoardOptions board_;
  Options opts_;
};

// A result as bytes and back, for the pipe from a scenario's process.
std::string serialize(const ScenarioResult& r);
ScenarioResult deserialize(const std::string& bytes);

// The faults that struck, kind by kind: "serial-bit-errors: 3 at cycles 123, 456, 789".
// At most `cycles_shown` cycles a kind, then how many more.
std::vector<std::string> strike_summary(const std::vector<Strike>& strikes,
                                        size_t cycles_shown = 12);

}  // namespace velmora::emu
