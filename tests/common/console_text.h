// tests/common/console_text.h: the text the firmware prints at start-up and in every battery
// report, written once for the unit tests and the system tests that compare it.
#pragma once
#include <array>
#include <cstdio>
#include <string>

#include "velmora_revision.h"

namespace velmora::console_text {

// Colour of the charger's own lines.
inline const std::string kBlue = "\033[34;1m", kPlain = "\033[0m";

// What board initialisation prints: the charger controller's line, then the flash file system
// probe's header and, for the board's valid area, what it found.
inline const std::string kChargerStartUp = "battery_compal_e88_init: starting up\n";
inline const std::string kTiffsProbe =
    "Looking for TIFFS (TI Flash File System) header at 0x1f0000, 6 sectors of 0x2000 bytes\n";
inline const std::string kTiffsFound =
    "Found TIFFS active index block at 0x1f2000\nFound TIFFS root inode at #1\n";

// The application's start-up text, from its banner to the main loop, on the virtual board
// (its identification registers and the clocks board initialisation set).
inline std::string application_start_up() {
  const std::string hr = std::string(70, '=') + "\n";
  const std::string clocks =
      "REG_DPLL=0x0410\n"
      "CNTL_ARM_CLK=0x0020\n"
      "CNTL_CLK=0x0080\n"
      "CNTL_RST=0x0000\n"
      "CNTL_ARM_DIV=0x0000\n";
  return std::string("\n\nVelmora Hello World (revision ") + VELMORA_REVISION + ")\n" + hr +
         "Device ID code: 0xb4fb\n"
         "Device Version code: 0x0000\n"
         "ARM ID code: 0x0ae8\n"
         "cDSP ID code: 0x0ae9\n"
         "Die ID code: 0000000000000000\n" +
         hr + clocks + hr + clocks + hr + "entering interrupt loop\n";
}

// One battery report: the eight raw converter readings, their units, the charger's limits,
// its control register, the battery flags and the charger state.
struct BatteryReport {
  std::array<int, 8> raw;
  int charger_mv, battery_mv, charging_ma, percent;
  int bcictl2, flags, state;
};

inline std::string battery_report(const BatteryReport& r) {
  std::string text = "BAT-ADC: ";
  char buf[160];
  for (int v : r.raw) {
    std::snprintf(buf, sizeof buf, "%3d ", v);
    text += buf;
  }
  std::snprintf(buf, sizeof buf,
                " \n\tCharger at %d mV.\n\tBattery at %d mV.\n\tCharging at %d mA.\n"
                "\tBattery capacity is %d%%.\n",
                r.charger_mv, r.battery_mv, r.charging_ma, r.percent);
  text += buf;
  text +=
      "\tBattery range is 3199..3999 mV.\n"
      "\tBattery full at 468 LSB .. full at 585 LSB\n"
      "\tCharging at 239 LSB (204 mA).\n";
  std::snprintf(buf, sizeof buf,
                "\tBCICTL2=0x%03x\n\tbattery-info.flags=0x%08x\n\tbat_compal_e88_chg_state=%d\n",
                r.bcictl2, r.flags, r.state);
  return text + buf;
}

}  // namespace velmora::console_text
