// battery/compal_e88.h: the Compal E88's battery and charger controller.
//
// Every 5 s a software timer converts all eight channels of the analog baseband's monitoring
// ADC, publishes the readings in battery_info, prints a report, notices a charger being
// plugged in or pulled out, and moves the charger between off, constant current, constant
// voltage and battery failure.
#pragma once
#include <cstdint>

namespace velmora {

enum battery_flags : uint8_t {
  BATTERY_CHG_CONNECTED = 0x01,  // charger voltage present
  BATTERY_CHG_ENABLED = 0x02,    // charger switched on
  BATTERY_CHARGING = 0x04,       // constant-current charging
  BATTERY_FAILURE = 0x08,        // the battery voltage went out of range while charging
};

struct battery_info {
  uint8_t flags;
  int charger_volt_mV;
  int bat_volt_mV;
  int bat_chg_curr_mA;
  int battery_percent;
};

extern struct battery_info battery_info;

enum twl3025_dac_inputs : uint8_t {
  MADC_VBAT = 0,
  MADC_VCHG = 1,
  MADC_ICHG = 2,
  MADC_VBKP = 3,
  MADC_ADIN1 = 4,
  MADC_ADIN2 = 5,
  MADC_ADIN3 = 6,
  MADC_ADIN4 = 7,
  MADC_NUM_CHANNELS = 8,
};

// Raw 10-bit readings of the last completed conversion.
extern uint16_t bat_compal_e88_madc[MADC_NUM_CHANNELS];

enum bat_compal_e88_chg_state : uint8_t {
  CHARG_OFF = 0,
  CHARG_CONST_CURR = 1,
  CHARG_CONST_VOLT = 2,
  CHARG_FAIL = 3,
};

// Analog baseband register bits the controller uses.
enum madcstat_reg_bits : uint8_t { ADCBUSY = 0x01 };
enum bcictl1_reg_bits : uint8_t {
  MESBAT = 0x01,
  DACNBUF = 0x02,
  THSENS0 = 0x08,
  THSENS1 = 0x10,
  THSENS2 = 0x20,
  THEN = 0x40,
  TYPEN = 0x80,
};
enum bcictl2_reg_bits : uint8_t {
  CHEN = 0x01,
  CHIV = 0x02,
  CHBPASSPA = 0x04,
  CLIB = 0x08,
  CHDISPA = 0x10,
  LEDC = 0x20,
  CGAIN4 = 0x40,
  PREOFF = 0x80,
};

constexpr int BATTERY_TIMER_DELAY = 5000;  // ms between measurement cycles
constexpr int ADC_TIMER_DELAY = 100;       // ms between looks at a running conversion

void battery_compal_e88_init();
void battery_compal_e88_timer_cb(void* p);

#if defined(VELMORA_HOST)
// Host tests only: the state at start-up (charger off, no conversion, readings zero).
void battery_compal_e88_reset();
enum bat_compal_e88_chg_state battery_compal_e88_state();
#endif

}  // namespace velmora
