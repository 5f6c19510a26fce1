// emulator/state/state_io.cpp
#include "emulator/state/state_io.h"

#include <zlib.h>

#include <cstring>

namespace velmora::emu {
namespace {

// packed(): a run is worth its own record from this length on.
constexpr size_t kMinRun = 8;

}  // namespace

// Passing an earlier result as crc continues that sum over more bytes. With n = 0 the loop is
// skipped and crc comes back unchanged, so an empty section has checksum 0.
uint32_t crc32_of(const uint8_t* data, size_t n, uint32_t crc) {
  while (n > 0) {
    // At most 1 GiB a call, so the length fits zlib's uInt: 2.5 GiB goes in as 1, 1 and 0.5.
    uInt chunk = n > 0x40000000 ? 0x40000000 : uInt(n);
    crc = uint32_t(::crc32_z(crc, data, chunk));
    data += chunk;
    n -= chunk;
  }
  return crc;
}

uint64_t fnv1a64(const uint8_t* data, size_t n, uint64_t h) {
  for (size_t i = 0; i < n; i++) {
    h ^= data[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

// Records: u32 literal length, the literal bytes, u32 run length, the run's byte; until n
// bytes are written.
void StateWriter::packed(const uint8_t* data, size_t n) {
  // Each round writes one record and moves i past it. Three differing bytes and then 17 zeros give
  // literal length 3, the bytes, run length 17 and a 0: 12 bytes for 20.
  size_t i = 0;
  while (i < n) {
    size_t lit_start = i, run_start = n, run_len = 0;
    for (size_t j = i; j < n;) {
      size_t k = j + 1;
      while (k < n && data[k] == data[j]) k++;
      if (k - j >= kMinRun) {
        run_start = j;
        run_len = k - j;
        break;
      }
      // A run shorter than kMinRun stays in the literal stretch, as a new record would cost more
      // than it saves. If no long run turns up, the literal reaches to n and the run length is 0.
      j = k;
    }
    size_t lit_len = (run_start == n ? n : run_start) - lit_start;
    u32(uint32_t(lit_len));
    raw(data + lit_start, lit_len);
    u32(uint32_t(run_len));
    u8(run_len ? data[run_start] : 0);
    i = lit_start + lit_len + run_len;
  }
}

// Writes a lone 0 flag when nothing is pending, else the flag, id and due cycle (17 bytes), in the
// order StateReader::event() expects.
void StateWriter::event(const Scheduler& sched, EventId id) {
  std::optional<Cycles> due = sched.due(id);
  boolean(due.has_value());
  if (!due) return;
  u64(id);
  u64(*due);
  events_.push_back(id);
}

void StateReader::need(size_t n) const {
  // Compares counts rather than forming p_ + n, which a huge n could push outside the buffer.
  if (left() < n) fail("truncated");
}

void StateReader::fail(const std::string& why) const { throw StateError(what_ + ": " + why); }

uint64_t StateReader::le(unsigned n) {
  need(n);
  uint64_t v = 0;
  for (unsigned i = 0; i < n; i++) v |= uint64_t(p_[i]) << (8 * i);
  p_ += n;
  return v;
}

bool StateReader::boolean() {
  uint8_t v = u8();
  if (v > 1) fail("a flag reads " + std::to_string(v));
  return v == 1;
}

void StateReader::raw(void* out, size_t n) {
  need(n);
  if (n == 0) return;  // out may be the data() of an empty vector
  std::memcpy(out, p_, n);
  p_ += n;
}

std::vector<uint8_t> StateReader::bytes(size_t limit) {
  uint32_t n = u32();
  // Both the limit and the bytes really left are checked before the vector is allocated.
  if (n > limit)
    fail("a string of " + std::to_string(n) + " bytes (at most " + std::to_string(limit) +
         " fit here)");
  need(n);
  std::vector<uint8_t> out(p_, p_ + n);
  p_ += n;
  return out;
}

std::deque<uint8_t> StateReader::byte_deque(size_t limit) {
  std::vector<uint8_t> b = bytes(limit);
  return std::deque<uint8_t>(b.begin(), b.end());
}

std::string StateReader::str(size_t limit) {
  std::vector<uint8_t> b = bytes(limit);
  return std::string(b.begin(), b.end());
}

void StateReader::packed(uint8_t* out, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint32_t lit = u32();
    // Measured against the room left, since i + lit could wrap where size_t is 32 bits.
    if (lit > n - i) fail("packed bytes run past their end");
    raw(out + i, lit);
    i += lit;
    uint32_t run = u32();
    uint8_t b = u8();
    if (run > n - i) fail("packed bytes run past their end");
    // An empty record would leave i where it is, and zeroed input could keep the loop going for
    // long.
    if (lit == 0 && run == 0) fail("packed bytes make no progress");
    std::memset(out + i, b, run);
    i += run;
  }
}

uint32_t StateReader::below(uint32_t limit, const char* what) {
  uint32_t v = u32();
  if (v >= limit) fail(std::string(what) + " reads " + std::to_string(v));
  return v;
}

// The callback cannot be saved, so the owner hands it in again. The scheduler's time and sequence
// count must already be restored, because the checks compare against them.
EventId StateReader::event(Scheduler& sched, Scheduler::Callback cb, const char* owner) {
  if (!boolean()) return 0;
  EventId id = u64();
  Cycles when = u64();
  // 0 is the answer for "none pending", so it cannot be an event's id.
  if (id == 0 || id > sched.sequence()) fail("an event numbered past the scheduler's count");
  if (when + kMaxLateEvent < sched.now()) fail("an event due long before the board's time");
  if (sched.due(id)) fail("event " + std::to_string(id) + " restored twice");
  sched.restore_event(when, id, std::move(cb), owner);
  return id;
}

void StateReader::done() const {
  if (left() != 0) fail(std::to_string(left()) + " bytes left over");
}

}  // namespace velmora::emu
