// tests/system/support.h: where the system tests find their images.
#pragma once
#include <string>

#include "emulator/board.h"

namespace velmora::emu::test {

inline std::string firmware_image() { return VELMORA_FIRMWARE_ELF; }
inline std::string test_image(const std::string& name) {
  return std::string(VELMORA_TEST_IMAGES) + "/" + name + ".elf";
}

}  // namespace velmora::emu::test
