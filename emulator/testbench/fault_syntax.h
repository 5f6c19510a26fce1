// emulator/testbench/fault_syntax.h: a fault as a scenario line ("fault KIND ARGUMENTS") and
// the --fault option (KIND=ARGUMENTS) write it.
#pragma once
#include <stdexcept>
#include <string_view>

#include "emulator/testbench/fault_plan.h"

namespace velmora::emu {

struct FaultError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Reads "KIND ARGUMENTS": "serial-bit-errors 0.001", "adc-stuck vbat 700", "key-stuck
// KEY_7", "charger-sag 800mV", "brown-out random 30s", "flash-bitflips 8". FaultError says
// what is wrong (the caller says where).
Fault parse_fault(std::string_view text);

}  // namespace velmora::emu
