// emulator/testbench/junit.h: scenario results as a JUnit XML report, the common schema CI
// systems read: one <testsuite> of one <testcase> a scenario, a <failure> for an expectation
// that failed, an <error> for a fault or a run that ended before it was decided, the console
// text as the case's <system-out>, the seed and the faults that struck as properties and
// <system-err>.
#pragma once
#include <string>
#include <vector>

#include "emulator/testbench/scenario_runner.h"

namespace velmora::emu {

struct JunitRun {
  std::string suite = "velmora-emu";
  std::string image;
  uint64_t seed = 0;
  double wall_seconds = 0;
};

std::string junit_xml(const JunitRun& run, const std::vector<ScenarioResult>& results);

// Text as XML character data or an attribute value: markup escaped, and every byte XML 1.0
// cannot carry (control characters but tab and newline, invalid UTF-8) as \xNN.
std::string xml_text(std::string_view s);

}  // namespace velmora::emu
