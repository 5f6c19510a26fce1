// calypso/misc.cpp
#include "calypso/misc.h"

#include <cstdint>

#include "comm/sercomm_cons.h"
#include "hw/mmio.h"
#include "lib/printf.h"

namespace velmora {
namespace {

// Prints the chip's identification registers, reading each one just as it is printed and changing
// none.
constexpr uint32_t DEVICE_ID = 0xFFFEF000;
constexpr uint32_t DEVICE_VERSION = 0xFFFEF002;
constexpr uint32_t DIE_ID_0 = 0xFFFEF010;
constexpr uint32_t DIE_ID_1 = 0xFFFEF014;
constexpr uint32_t ARM_ID = 0xFFFFFE00;
constexpr uint32_t CDSP_ID = 0xFFFFFE02;

}  // namespace

void dump_dev_id() {
  printf("Device ID code: 0x%04x\n", hw::read16(DEVICE_ID));
  printf("Device Version code: 0x%04x\n", hw::read16(DEVICE_VERSION));
  printf("ARM ID code: 0x%04x\n", hw::read16(ARM_ID));
  printf("cDSP ID code: 0x%04x\n", hw::read16(CDSP_ID));
  puts("Die ID code: ");
  // Both halves are zero-padded to eight digits because they are printed as one number: 0x12 and
  // 0x34 give 0000001200000034.
  printf("%08x", static_cast<unsigned>(hw::read32(DIE_ID_0)));
  printf("%08x", static_cast<unsigned>(hw::read32(DIE_ID_1)));
  sercomm_putchar('\n');
}

}  // namespace velmora
