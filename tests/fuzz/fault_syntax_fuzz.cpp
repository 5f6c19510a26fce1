// libFuzzer target: a fault as a scenario line or --fault writes it. Every input is read into a
// fault or refused with FaultError; a fault read is written back as text that reads as the same
// fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "emulator/testbench/fault_syntax.h"

using namespace velmora::emu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Fault f;
  try {
    f = parse_fault(text);
  } catch (const FaultError&) {
    return 0;
  }
  Fault again = parse_fault(f.text());
  if (again.text() != f.text() || again.kind != f.kind || again.target != f.target ||
      again.value != f.value || again.random != f.random)
    std::abort();
  return 0;
}
