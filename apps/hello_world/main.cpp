// apps/hello_world/main.cpp: brings the board up, announces itself, draws the start screen,
// listens on channels 10 and 5, shows the battery readings and runs the timer loop.
#include "apps/hello_world/main.h"

#include "apps/hello_world/screen.h"
#include "board/compal_e88/board.h"
#include "calypso/clock.h"
#include "calypso/keypad.h"
#include "calypso/misc.h"
#include "comm/msgb.h"
#include "comm/sercomm.h"
#include "comm/timer.h"
#include "hw/ramcode.h"
#include "lib/printf.h"
#include "velmora_revision.h"

namespace velmora {

const char* hr = "======================================================================\n";

namespace {

constexpr const char kBanner[] = "\n\nVelmora Hello World (revision " VELMORA_REVISION ")\n";

void key_handler(key_codes, key_states) {}

void console_rx_cb(uint8_t dlci, msgb* msg) {
  if (dlci != SC_DLCI_CONSOLE) {
    printf("Message for unknown DLCI %u\n", dlci);
    return;
  }
  // The pool zeroes every data area, so the payload (at most 255 bytes) ends in a zero.
  printf("Message on console DLCI: '%s'\n", reinterpret_cast<const char*>(msg->data));
  msgb_free(msg);
}

void l1a_l23_rx_cb(uint8_t, msgb* msg) {
  puts("l1a_l23_rx_cb: ");
  for (int i = 0; i < msg->len; i++) printf("%02x ", msg->data[i]);
  puts("\n");
  msgb_free(msg);
}

void write_battery_info(void* p);

velmora_timer_list write_battery_info_timer = {
    {nullptr, nullptr}, 0, 0, 0, 0, write_battery_info, &write_battery_info_timer,
};

// Re-arms itself: with the main loop idle it runs every 11 ticks.
void write_battery_info(void* p) {
  draw_battery_info();
  velmora_timer_schedule(static_cast<velmora_timer_list*>(p), 100);
}

// The application, in Thumb code like the rest of the image.
[[noreturn]] __attribute__((noinline)) void run() {
  board_init(1);

  puts(kBanner);
  puts(hr);
  dump_dev_id();
  puts(hr);
  calypso_clk_dump();
  puts(hr);

  keypad_set_handler(key_handler);

  calypso_clk_dump();
  puts(hr);

  draw_start_screen();

  sercomm_register_rx_cb(SC_DLCI_CONSOLE, console_rx_cb);
  sercomm_register_rx_cb(SC_DLCI_L1A_L23, l1a_l23_rx_cb);

  velmora_timer_schedule(&write_battery_info_timer, 100);

  puts("entering interrupt loop\n");
  for (;;) velmora_timers_update();
}

}  // namespace

// ARM code, entered from the start-up code with a plain load of the program counter, which
// does not switch to Thumb state on this processor.
VELMORA_ARM_CODE int main() { run(); }

}  // namespace velmora
