// comm/sercomm_cons.cpp: the multiplexed console.
#include "comm/sercomm_cons.h"

#include <cstdint>

#include "calypso/uart.h"
#include "comm/sercomm.h"
#include "hw/cpsr.h"
#include "lib/errors.h"
#include "lib/printf.h"
#include "lib/string.h"

namespace velmora {
namespace {

struct {
  msgb* cur_msg;
  bool newline_waiting;  // cur_msg holds a newline that could not send yet
  unsigned dropped;      // bytes dropped since the last report
} scons;

void raw_puts(const char* s) {
  const uint8_t uart = static_cast<uint8_t>(sercomm_get_uart());
  for (; *s; ++s) uart_putchar_wait(uart, static_cast<unsigned char>(*s));
}

unsigned console_backlog() { return sercomm_tx_queue_depth(SC_DLCI_CONSOLE); }

// Hands cur_msg to the multiplexer unless the backlog is at its limit (then cur_msg, which is
// full, waits for sercomm_cons_frame_sent).
void send_cur_msg() {
  if (console_backlog() >= SERCOMM_CONS_MAX_QUEUED) return;
  sercomm_sendmsg(SC_DLCI_CONSOLE, scons.cur_msg);
  scons.cur_msg = nullptr;
  scons.newline_waiting = false;
}

// The framed path; interrupts are masked by the caller.
int append(const char* s, unsigned len) {
  unsigned bytes_left = len;
  while (bytes_left) {
    if (!scons.cur_msg) {
      // An empty pool makes the console drop text; it never stops the phone.
      scons.cur_msg = sercomm_alloc_msgb_keep(256, 0);
      if (!scons.cur_msg) {
        scons.dropped += bytes_left;
        return ERR_NO_MEMORY;
      }
      scons.newline_waiting = false;
    }
    const unsigned space_left = static_cast<unsigned>(msgb_tailroom(scons.cur_msg));
    if (space_left == 0) {  // full, held back by the backlog
      scons.dropped += bytes_left;
      break;
    }
    const unsigned write_num = bytes_left < space_left ? bytes_left : space_left;
    bool flush = bytes_left >= space_left;
    unsigned char* dst = msgb_put(scons.cur_msg, write_num);
    bool seen_newline = false;
    for (unsigned i = 0; i < write_num; ++i) {
      dst[i] = static_cast<unsigned char>(s[i]);
      if (s[i] == '\n') seen_newline = true;
    }
    if (seen_newline) {
      // The backlog cannot change while the copy runs masked, so one look serves every newline.
      if (console_backlog() < SERCOMM_CONS_NEWLINE_DEPTH)
        flush = true;
      else
        scons.newline_waiting = true;
    }
    bytes_left -= write_num;
    s += write_num;
    if (flush) send_cur_msg();
  }
  return static_cast<int>(len) - 1;
}

}  // namespace

int sercomm_puts(const char* s) {
  const unsigned len = static_cast<unsigned>(strlen(s));
  if (!sercomm_initialized()) {
    raw_puts(s);
    return static_cast<int>(len) - 1;
  }
  const uint8_t saved = static_cast<uint8_t>(hw::cpsr_read());
  hw::cpsr_write_c(saved | hw::CPSR_I);
  hw::cpsr_write_c(saved | hw::CPSR_I | hw::CPSR_F);
  const int rc = append(s, len);
  hw::cpsr_write_c(saved);
  return rc;
}

int sercomm_putchar(int c) {
  const char s[2] = {static_cast<char>(c), 0};
  const int rc = sercomm_puts(s);
  return rc < 0 ? rc : c;
}

void sercomm_cons_frame_sent() {
  hw::InterruptMask mask;  // the multiplexer holds one already; this one only nests
  unsigned backlog = console_backlog();
  if (scons.cur_msg) {
    const bool line_ready = scons.newline_waiting && backlog < SERCOMM_CONS_NEWLINE_DEPTH;
    const bool full = msgb_tailroom(scons.cur_msg) == 0;
    if (line_ready || full) {
      send_cur_msg();
      backlog = console_backlog();
    }
  }
  if (scons.dropped && backlog < SERCOMM_CONS_NEWLINE_DEPTH) {
    char report[40];
    const int n = snprintf(report, sizeof report, "console: %u bytes dropped\n", scons.dropped);
    scons.dropped = 0;
    append(report, static_cast<unsigned>(n));
  }
}

int sercomm_cons_push() {
  hw::InterruptMask mask;
  if (!scons.cur_msg || scons.cur_msg->len == 0) return 0;
  sercomm_sendmsg(SC_DLCI_CONSOLE, scons.cur_msg);
  scons.cur_msg = nullptr;
  scons.newline_waiting = false;
  return 1;
}

#if defined(VELMORA_HOST)
void sercomm_cons_reset() {
  if (scons.cur_msg) msgb_free(scons.cur_msg);
  scons = {};
}

unsigned sercomm_cons_dropped() { return scons.dropped; }
#endif

}  // namespace velmora
