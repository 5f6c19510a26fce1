// tests/system/paths.cpp
#include "tests/system/paths.h"

#include "velmora_test_paths.h"

namespace velmora::emu::test {

// Turns the build's path macros into strings for the tests; nothing checks that a file exists, and
// `test_image` takes a bare name and adds the directory and ".elf".
std::string firmware_image() { return VELMORA_FIRMWARE_ELF; }

std::string test_image(const std::string& name) {
  return std::string(VELMORA_TEST_IMAGES) + "/" + name + ".elf";
}

std::string emu_program() { return VELMORA_EMU_BIN; }

std::string tiffs_program() { return VELMORA_TIFFS_BIN; }

std::string test_cache_dir() { return VELMORA_TEST_CACHE; }

std::string source_path(const std::string& relative) {
  return std::string(VELMORA_SOURCE_DIR) + "/" + relative;
}

}  // namespace velmora::emu::test
