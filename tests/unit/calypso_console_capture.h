// Captures what firmware code prints through printf and puts in a unit test: the unframed
// bytes the console writes to the multiplexer's UART before the multiplexer is initialised,
// and the console-channel frames it queues afterwards (pulled here as the transmit interrupt
// would pull them).
#pragma once
#include <cstdint>
#include <string>

#include "calypso/uart.h"
#include "comm/sercomm.h"
#include "comm/sercomm_cons.h"
#include "hw/host/test_bus.h"
#include "lib/printf.h"

namespace velmora::test {

class ConsoleCapture {
 public:
  explicit ConsoleCapture(hw::TestBus& bus) : bus_(bus) {
    // Whatever earlier code left queued or half-written is not ours.
    pull_frames();
    sercomm_cons_reset();
    frames_.clear();
    start_ = bus_.log().size();
  }

  // Everything printed since construction. Text still gathering in the console buffer (no
  // newline yet) is pushed out with a newline of our own, which is then removed again.
  std::string text() {
    if (sercomm_initialized()) {
      puts("\n");
      pull_frames();
      std::string t = frames_;
      if (!t.empty() && t.back() == '\n') t.pop_back();
      return raw() + t;
    }
    return raw();
  }

 private:
  std::string raw() const {
    const uint32_t thr = 0xFFFF5000 + 0x800 * static_cast<uint32_t>(sercomm_get_uart());
    std::string s;
    const auto& log = bus_.log();
    for (size_t i = start_; i < log.size(); i++)
      if (log[i].kind == hw::Access::WRITE && log[i].addr == thr) s += static_cast<char>(log[i].value);
    return s;
  }

  // Decodes every frame the multiplexer has to send; keeps the console channel's payloads.
  void pull_frames() {
    if (!sercomm_initialized()) return;
    std::string frame;
    bool in_frame = false, escape = false;
    uint8_t ch;
    while (sercomm_drv_pull(&ch)) {
      if (ch == 0x7E) {
        if (in_frame && frame.size() >= 2 && static_cast<uint8_t>(frame[0]) == SC_DLCI_CONSOLE)
          frames_ += frame.substr(2);
        in_frame = !in_frame;
        frame.clear();
        continue;
      }
      if (escape) {
        frame += static_cast<char>(ch ^ 0x20);
        escape = false;
      } else if (ch == 0x7D) {
        escape = true;
      } else {
        frame += static_cast<char>(ch);
      }
    }
  }

  hw::TestBus& bus_;
  size_t start_ = 0;
  std::string frames_;
};

}  // namespace velmora::test
