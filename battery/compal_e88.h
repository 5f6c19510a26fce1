// battery/compal_e88.h: the Compal E88's battery and charger controller.
#pragma once
#include <cstdint>

namespace velmora {

enum battery_flags : uint8_t {
  BATTERY_CHG_CONNECTED = 0x01,
  BATTERY_CHG_ENABLED = 0x02,
  BATTERY_CHARGING = 0x04,
  BATTERY_FAILURE = 0x08,
};

struct battery_info {
  uint8_t flags;
  int charger_volt_mV;
  int bat_volt_mV;
  int bat_chg_curr_mA;
  int battery_percent;
};

extern struct battery_info battery_info;

void battery_compal_e88_init();

}  // namespace velmora
