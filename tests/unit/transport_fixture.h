// Shared helpers for the tests of the message transport and the text output library: a clean
// pool, multiplexer and consoles per test, wire-format helpers and a register-level UART model.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "calypso/uart.h"
#include "comm/msgb.h"
#include "comm/sercomm.h"
#include "comm/sercomm_cons.h"
#include "hw/host/test_bus.h"
#include "lib/console.h"

namespace velmora::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline void reset_transport() {
  sercomm_cons_reset();
  sercomm_reset();
  cons_reset();
  msgb_pool_reset();
}

// The UART registers the drivers use: base 0xFFFF5000 + uart * 0x800.
constexpr uint32_t uart_reg(uint8_t uart, uint8_t offset) {
  return 0xFFFF5000u + uart * 0x800u + offset;
}
constexpr uint8_t kThr = 0, kIer = 1, kSsr = 17;

// Bytes written to a UART's transmit register.
inline Bytes uart_sent(const hw::TestBus& bus, uint8_t uart) {
  Bytes out;
  for (uint32_t v : bus.writes_to(uart_reg(uart, kThr))) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Everything the multiplexer has to send, as the transmit interrupt would pull it.
inline Bytes pull_all(size_t limit = 1u << 20) {
  Bytes out;
  uint8_t ch;
  while (out.size() < limit && sercomm_drv_pull(&ch)) out.push_back(ch);
  return out;
}

// Bytes up to and including the closing flag of the frame being sent (or the next one).
inline Bytes pull_frame() {
  Bytes out;
  uint8_t ch;
  while (sercomm_drv_pull(&ch)) {
    out.push_back(ch);
    if (out.size() > 1 && ch == SERCOMM_FLAG) break;
  }
  return out;
}

inline bool needs_escape(uint8_t b) { return b == 0x00 || b == 0x7D || b == 0x7E; }

// A frame as a peer sends it: address and control unescaped, payload escaped.
inline Bytes host_frame(uint8_t dlci, const Bytes& payload) {
  Bytes out{0x7E, dlci, 0x03};
  for (uint8_t b : payload) {
    if (needs_escape(b)) {
      out.push_back(0x7D);
      out.push_back(b ^ 0x20);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(0x7E);
  return out;
}

struct Frame {
  uint8_t dlci;
  uint8_t ctrl;
  Bytes payload;
  bool operator==(const Frame&) const = default;
};

// Decodes what the phone sends: flag, then everything unescaped up to the next flag.
inline std::vector<Frame> decode_frames(const Bytes& wire) {
  std::vector<Frame> frames;
  Bytes cur;
  bool in_frame = false, esc = false;
  for (uint8_t b : wire) {
    if (b == 0x7E) {
      if (in_frame && cur.size() >= 2)
        frames.push_back({cur[0], cur[1], Bytes(cur.begin() + 2, cur.end())});
      in_frame = !in_frame;
      cur.clear();
      esc = false;
      continue;
    }
    if (!in_frame) continue;
    if (esc) {
      cur.push_back(b ^ 0x20);
      esc = false;
    } else if (b == 0x7D) {
      esc = true;
    } else {
      cur.push_back(b);
    }
  }
  return frames;
}

// Console text carried by a run of frames on channel 10.
inline std::string console_text(const std::vector<Frame>& frames) {
  std::string s;
  for (const auto& f : frames)
    if (f.dlci == SC_DLCI_CONSOLE) s.append(f.payload.begin(), f.payload.end());
  return s;
}

inline std::string hex(const Bytes& b) {
  std::string s;
  char tmp[4];
  for (uint8_t x : b) {
    std::snprintf(tmp, sizeof tmp, "%02X ", x);
    s += tmp;
  }
  return s;
}

// A fresh transport per test, with the processor in supervisor mode and interrupts enabled.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_transport();
    bus.cpsr = 0x13;
  }
  void TearDown() override { reset_transport(); }

  hw::TestBus bus;
};

}  // namespace velmora::testing
