// battery/compal_e88.cpp
//
// Thresholds are on the raw battery reading (LSB of the ADC): 468 is empty, 585 full; above
// 584 the charger holds the voltage instead of the current, above 622 the battery has failed.
#include "battery/compal_e88.h"

#include "abb/twl3025.h"
#include "comm/timer.h"
#include "lib/printf.h"

namespace velmora {

// Runs a self-re-arming timer cycle that measures the battery and steers the charger. The callback
// first starts an ADC conversion, then returns at short intervals until the converter is idle and
// the raw readings are copied. From those it derives the published units, prints a report, updates
// the charger-connected flag and lets the state machine pick a charging mode, before waiting the
// long delay. The connected flag also decides whether the ADC stays powered between cycles, so it
// changes only after a conversion has been collected.
struct battery_info battery_info;
uint16_t bat_compal_e88_madc[MADC_NUM_CHANNELS];

// The charger state shares its name with its type, which is therefore named `enum ...` here.
static enum bat_compal_e88_chg_state bat_compal_e88_chg_state;

namespace {

enum bat_compal_e88_madc_stat : uint32_t { ADC_CONVERSION = 1 };

constexpr uint16_t kEmptyLsb = 468;
constexpr uint16_t kFullLsb = 585;
// Compared with "greater than": 584 still selects constant current and shows 99 %, while 585
// selects constant voltage and shows 100 %.
constexpr uint16_t kConstVoltAboveLsb = 584;
constexpr uint16_t kFailureAboveLsb = 622;
constexpr uint16_t kConstCurrentSetting = 239;  // CHGREG, LSB of the current reading
constexpr uint16_t kConstVoltSetting = 578;     // CHGREG, LSB of the battery reading

constexpr uint16_t kMeasureOn = TYPEN | THEN | THSENS2 | THSENS1 | THSENS0 | MESBAT;  // BCICTL1
constexpr uint16_t kChargeConstCurrent = CHEN | CHIV | LEDC;                          // BCICTL2
constexpr uint16_t kChargeConstVolt = CHEN | LEDC;                                    // BCICTL2
constexpr uint16_t kAllChannels = 0x0FF;                                              // MADCTRL

// Raw readings to units, rounded: LSB x factor / 1000.
constexpr int kBatMicroVoltPerLsb = 6836;
constexpr int kChgMicroVoltPerLsb = 8545;
constexpr int kChgMicroAmpPerLsb = 854;
// Adding 500 rounds to the nearest unit: 239 x 854 = 204106, plus 500 and divided by 1000 gives
// 204 mA.
constexpr int to_units(int raw, int micro_per_lsb) { return (raw * micro_per_lsb + 500) / 1000; }

// Indexed by the state's numeric value, so the order must follow enum bat_compal_e88_chg_state.
const char* const bat_compal_e88_chg_state_names[] = {
    "Off",
    "Constant Current",
    "Constant Voltage",
    "Battery Failure",
};

uint32_t bat_compal_e88_madc_stat;

// The last field is the argument handed to the callback; pointing it at the timer itself lets the
// callback re-arm it.
velmora_timer_list battery_compal88_timer = {
    {nullptr, nullptr}, 0, 0, 0, 0, battery_compal_e88_timer_cb, &battery_compal88_timer,
};

// Powers the ADC before setting up the measurement bits, and takes them down in the reverse order.
void measurement_path(int on) {
  if (on) {
    twl3025_unit_enable(TWL3025_UNIT_MAD, 1);
    twl3025_reg_write(BCICTL1, kMeasureOn);
  } else {
    twl3025_reg_write(BCICTL1, 0);
    twl3025_unit_enable(TWL3025_UNIT_MAD, 0);
  }
}

// Tests the flag from the last presence check, not the live status bit, so the start and the end
// of one conversion agree on who powers the path.
bool charger_connected() { return battery_info.flags & BATTERY_CHG_CONNECTED; }

// True once the readings of a finished conversion are in bat_compal_e88_madc.
bool bat_compal_e88_adc_read() {
  if (!(bat_compal_e88_madc_stat & ADC_CONVERSION)) {
    if (!charger_connected()) measurement_path(1);  // with a charger it stays on
    twl3025_reg_write(MADCTRL, kAllChannels);
    twl3025_reg_write(VBATREG, 0);  // starts the conversion
    bat_compal_e88_madc_stat |= ADC_CONVERSION;
    return false;
  }
  // ADC_CONVERSION stays set here, so the next call looks again instead of starting over.
  if (twl3025_reg_read(MADCSTAT) & ADCBUSY) return false;

  // Relies on VBATREG to ADIN4REG (15 to 22) being consecutive and in the order of the MADC_
  // indices.
  for (uint8_t i = 0; i < MADC_NUM_CHANNELS; i++)
    bat_compal_e88_madc[i] = twl3025_reg_read(static_cast<uint8_t>(VBATREG + i));
  if (!charger_connected()) measurement_path(0);
  bat_compal_e88_madc_stat &= ~ADC_CONVERSION;
  return true;
}

void bat_compal_e88_upd_measurements() {
  const int vbat = bat_compal_e88_madc[MADC_VBAT];
  battery_info.charger_volt_mV = to_units(bat_compal_e88_madc[MADC_VCHG], kChgMicroVoltPerLsb);
  battery_info.bat_volt_mV = to_units(vbat, kBatMicroVoltPerLsb);
  battery_info.bat_chg_curr_mA = to_units(bat_compal_e88_madc[MADC_ICHG], kChgMicroAmpPerLsb);
  // The outer branches keep the formula within 1 to 99: a reading of 526 gives (52600 - 46750) /
  // 117 = 50.
  if (vbat <= kEmptyLsb)
    battery_info.battery_percent = 0;
  else if (vbat > kConstVoltAboveLsb)
    battery_info.battery_percent = 100;
  else  // (100 x (v - 468) + 50) / 117, rounded
    battery_info.battery_percent = (vbat * 100 - 46750) / 117;
}

// Called before the presence check and the state machine, so the readings are new but the flags
// and state are those left by the previous cycle.
void print_report() {
  printf("BAT-ADC: ");
  for (uint16_t raw : bat_compal_e88_madc) printf("%3d ", raw);
  printf("%c\n", ' ');
  printf("\tCharger at %u mV.\n", battery_info.charger_volt_mV);
  printf("\tBattery at %u mV.\n", battery_info.bat_volt_mV);
  printf("\tCharging at %u mA.\n", battery_info.bat_chg_curr_mA);
  printf("\tBattery capacity is %u%%.\n", battery_info.battery_percent);
  printf("\tBattery range is %d..%d mV.\n", to_units(kEmptyLsb, kBatMicroVoltPerLsb),
         to_units(kFullLsb, kBatMicroVoltPerLsb));
  printf("\tBattery full at %d LSB .. full at %d LSB\n", kEmptyLsb, kFullLsb);
  printf("\tCharging at %d LSB (%d mA).\n", kConstCurrentSetting,
         to_units(kConstCurrentSetting, kChgMicroAmpPerLsb));
  printf("\tBCICTL2=0x%03x\n", twl3025_reg_read(BCICTL2));
  printf("\tbattery-info.flags=0x%08x\n", battery_info.flags);
  printf("\tbat_compal_e88_chg_state=%d\n", bat_compal_e88_chg_state);
}

// Acts only on a change between the status bit and the stored flag, so each message and register
// write happens once per plug or unplug.
void bat_compal_e88_chk_ac_presence() {
  const bool present = twl3025_reg_read(VRPCSTS) & CHGPRES;
  if (present && !charger_connected()) {
    puts("\033[34;1mCHARGER: external voltage connected!\033[0m\n");
    battery_info.flags |= BATTERY_CHG_CONNECTED;
    measurement_path(1);  // the ADC stays powered while the charger is connected
  } else if (!present && charger_connected()) {
    twl3025_unit_enable(TWL3025_UNIT_MAD, 0);
    twl3025_reg_write(BCICTL1, 0);
    battery_info.flags &= ~BATTERY_CHG_CONNECTED;
    puts("\033[34;1mCHARGER: external voltage disconnected!\033[0m\n");
  }
}

// A bcictl2 of zero leaves the charger off.
void program_charger(uint16_t bcictl2, uint16_t chgreg) {
  twl3025_reg_write(BCICTL2, 0);  // off before any new mode
  twl3025_reg_write(CHGREG, 0);
  if (!bcictl2) return;
  twl3025_reg_write(BCICTL2, bcictl2);
  twl3025_reg_write(CHGREG, chgreg);
}

void bat_compal_e88_goto_state(enum bat_compal_e88_chg_state newstate) {
  // Staying in a state writes no registers, so charging is not interrupted every cycle.
  if (newstate == bat_compal_e88_chg_state) return;
  printf("\033[34;1mCHARGER: %s --> %s.\033[0m\n",
         bat_compal_e88_chg_state_names[bat_compal_e88_chg_state],
         bat_compal_e88_chg_state_names[newstate]);

  constexpr uint8_t kChargerFlags = BATTERY_CHG_ENABLED | BATTERY_CHARGING | BATTERY_FAILURE;
  // Keeps BATTERY_CHG_CONNECTED, which belongs to the presence check; with a charger present,
  // constant current gives 0x07, constant voltage 0x03 and failure 0x09.
  uint8_t flags = battery_info.flags & ~kChargerFlags;
  switch (newstate) {
    case CHARG_CONST_CURR:
      flags |= BATTERY_CHG_ENABLED | BATTERY_CHARGING;
      program_charger(kChargeConstCurrent, kConstCurrentSetting);
      break;
    case CHARG_CONST_VOLT:
      flags |= BATTERY_CHG_ENABLED;
      program_charger(kChargeConstVolt, kConstVoltSetting);
      break;
    case CHARG_FAIL:
      flags |= BATTERY_FAILURE;  // a failure is not reported with flags that say all is well
      program_charger(0, 0);
      break;
    case CHARG_OFF:
      program_charger(0, 0);
      break;
  }
  battery_info.flags = flags;

  const uint16_t bcictl2 = twl3025_reg_read(BCICTL2);
  printf("BCICTL2 is 0x%03x, CHGREG=%d\n", bcictl2, twl3025_reg_read(CHGREG));
  // Updated last because the message above still needs the old state's name.
  bat_compal_e88_chg_state = newstate;
}

void bat_compal_e88_chg_control() {
  const uint16_t v = bat_compal_e88_madc[MADC_VBAT];
  // Tested first, so unplugging leads to off from every state, failure included.
  if (!charger_connected()) {
    bat_compal_e88_goto_state(CHARG_OFF);
    return;
  }
  if (v > kFailureAboveLsb) {
    bat_compal_e88_goto_state(CHARG_FAIL);
    return;
  }
  switch (bat_compal_e88_chg_state) {
    case CHARG_OFF:
    case CHARG_CONST_CURR:
      // From off, a battery already above the threshold goes straight to constant voltage.
      if (v > kConstVoltAboveLsb)
        bat_compal_e88_goto_state(CHARG_CONST_VOLT);
      else
        bat_compal_e88_goto_state(CHARG_CONST_CURR);
      break;
    // No way back to constant current when the voltage sags; only unplugging or a failure reading
    // leaves this state.
    case CHARG_CONST_VOLT:
      break;
    case CHARG_FAIL:
      // Hysteresis: failure starts above 622 but ends at 584 or below, so a reading of 600 keeps
      // the charger off.
      if (v <= kConstVoltAboveLsb) bat_compal_e88_goto_state(CHARG_CONST_CURR);
      break;
  }
}

}  // namespace

// Only arms the timer; the first conversion starts one BATTERY_TIMER_DELAY later.
void battery_compal_e88_init() {
  printf("%s: starting up\n", __func__);
  velmora_timer_schedule(&battery_compal88_timer, BATTERY_TIMER_DELAY);
}

void battery_compal_e88_timer_cb(void* p) {
  auto* timer = static_cast<velmora_timer_list*>(p);
  if (!bat_compal_e88_adc_read()) {
    velmora_timer_schedule(timer, ADC_TIMER_DELAY);
    return;
  }
  bat_compal_e88_upd_measurements();
  print_report();
  // Must precede the control step, so that a plug or unplug changes the charging state in the same
  // cycle.
  bat_compal_e88_chk_ac_presence();
  bat_compal_e88_chg_control();
  velmora_timer_schedule(timer, BATTERY_TIMER_DELAY);
}

#if defined(VELMORA_HOST)
// Resets the software state only; no baseband register is written.
void battery_compal_e88_reset() {
  velmora_timer_del(&battery_compal88_timer);
  battery_info = {};
  for (auto& raw : bat_compal_e88_madc) raw = 0;
  bat_compal_e88_madc_stat = 0;
  bat_compal_e88_chg_state = CHARG_OFF;
}

enum bat_compal_e88_chg_state battery_compal_e88_state() { return bat_compal_e88_chg_state; }
#endif

}  // namespace velmora
