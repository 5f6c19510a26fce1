// Fuzz target: the multiplexer's receive state machine (and the echo path behind it).
//
// The input is a list of records. Raw records feed arbitrary bytes to the receiver. Frame
// records carry a channel and a payload that the harness frames itself, after bringing the
// receiver back to waiting for a flag; those must arrive exactly (payloads up to 255 bytes),
// or not at all (256 and more). Pull records take bytes from the transmitter. Throughout: no
// delivered payload above 255 bytes, results 0 or 1, and at the end every buffer back in the
// pool.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "comm/msgb.h"
#include "comm/sercomm.h"
#include "comm/sercomm_cons.h"
#include "hw/host/test_bus.h"
#include "lib/console.h"

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

struct Delivery {
  uint8_t dlci;
  Bytes payload;
};
std::vector<Delivery> g_delivered;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "sercomm_rx_fuzz: %s\n", what);
  std::abort();
}

void record(uint8_t dlci, msgb* msg) {
  if (msg->len > 255 || msg->tail - msg->data != msg->len) fail("payload above 255 bytes");
  if (msgb_headroom(msg) != 4) fail("received buffer without its 4 bytes of headroom");
  g_delivered.push_back({dlci, Bytes(msg->data, msg->tail)});
  msgb_free(msg);
}

void feed(uint8_t b) {
  const int rc = sercomm_drv_rx_char(b);
  if (rc != 0 && rc != 1) fail("receive result other than 0 or 1");
}

Bytes pull(size_t limit) {
  Bytes out;
  uint8_t ch;
  while (out.size() < limit && sercomm_drv_pull(&ch)) out.push_back(ch);
  return out;
}

// The frames in what the transmitter sent.
std::vector<Delivery> decode(const Bytes& wire) {
  std::vector<Delivery> frames;
  Bytes cur;
  bool in = false, esc = false;
  for (uint8_t b : wire) {
    if (b == 0x7E) {
      if (in) {
        if (cur.size() < 2 || cur[1] != 0x03) fail("frame sent without address and control");
        frames.push_back({cur[0], Bytes(cur.begin() + 2, cur.end())});
      }
      in = !in;
      cur.clear();
      continue;
    }
    if (!in) fail("byte sent outside a frame");
    if (esc) {
      cur.push_back(b ^ 0x20);
      esc = false;
    } else if (b == 0x7D) {
      esc = true;
    } else {
      cur.push_back(b);
    }
  }
  if (in) fail("transmitter stopped inside a frame");
  return frames;
}

struct Input {
  const uint8_t* p;
  const uint8_t* end;
  bool more() const { return p < end; }
  uint8_t next() { return p < end ? *p++ : 0; }
};

void check_framed(uint8_t dlci, const Bytes& payload, bool escape_all) {
  pull(SIZE_MAX);  // the transmitter idle and its queues empty: the pool has room again
  // Any state goes back to waiting for a flag. 260 plain bytes leave the receiver waiting for
  // a flag, or discarding an overgrown frame; flag, flag, two plain bytes and a flag then
  // bring both to the same point (at the cost of a junk frame, not counted).
  for (int i = 0; i < 260; ++i) feed(0x41);
  for (uint8_t b : {0x7E, 0x7E, 0x41, 0x41, 0x7E}) feed(b);
  g_delivered.clear();

  Bytes wire{0x7E, dlci, 0x03};
  for (uint8_t b : payload) {
    if (escape_all || b == 0x00 || b == 0x7D || b == 0x7E) {
      wire.push_back(0x7D);
      wire.push_back(b ^ 0x20);
    } else {
      wire.push_back(b);
    }
  }
  wire.push_back(0x7E);
  for (uint8_t b : wire) feed(b);

  const bool fits = payload.size() <= 255;
  if (dlci == SC_DLCI_ECHO) {
    if (!g_delivered.empty()) fail("echo frame reached a callback");
    auto echoed = decode(pull(SIZE_MAX));
    if (echoed.size() != (fits ? 1u : 0u)) fail("echo frame not sent back exactly once");
    if (fits && (echoed[0].dlci != SC_DLCI_ECHO || echoed[0].payload != payload))
      fail("echo frame changed");
    return;
  }
  const bool expect = fits && dlci < SC_DLCI_ECHO;
  if (g_delivered.size() != (expect ? 1u : 0u)) fail("framed payload not delivered exactly once");
  if (expect && (g_delivered[0].dlci != dlci || g_delivered[0].payload != payload))
    fail("framed payload delivered changed");
}

void reset_all() {
  sercomm_cons_reset();
  sercomm_reset();
  cons_reset();
  msgb_pool_reset();
}

}  // namespace
}  // namespace velmora

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  static hw::TestBus* bus = new hw::TestBus;
  bus->cpsr = 0x13;
  bus->cpsr_writes.clear();
  bus->clear_log();

  reset_all();
  sercomm_init();
  for (unsigned d = 0; d < SC_DLCI_ECHO; ++d)
    sercomm_register_rx_cb(static_cast<uint8_t>(d), record);
  g_delivered.clear();

  Input in{data, data + size};
  while (in.more()) {
    const uint8_t tag = in.next();
    switch (tag & 3) {
      case 0:
      case 1: {
        const unsigned n = in.next();
        for (unsigned i = 0; i < n && in.more(); ++i) feed(in.next());
        break;
      }
      case 2: {
        const uint8_t dlci = in.next();
        const unsigned len = in.next() | ((tag >> 2) & 1u) << 8;
        Bytes payload;
        for (unsigned i = 0; i < len; ++i) payload.push_back(in.more() ? in.next() : uint8_t(i));
        check_framed(dlci, payload, (tag >> 3) & 1);
        break;
      }
      case 3:
        pull(in.next());
        break;
    }
    if (bus->cpsr != 0x13) velmora::fail("processor status not restored");
  }

  pull(SIZE_MAX);
  g_delivered.clear();
  if (msgb_pool_free_count() < MSGB_POOL_SLOTS - 1) velmora::fail("buffers leaked");
  velmora::reset_all();
  if (msgb_pool_free_count() != MSGB_POOL_SLOTS) velmora::fail("buffers lost track of");
  bus->cpsr_writes.clear();
  return 0;
}
