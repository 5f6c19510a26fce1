// emulator/state/state_io.h: the board's state as bytes. A part of the board (a device, the
// CPU, SRAM, the scheduler) writes its state into a StateWriter and reads it back from a
// StateReader: fixed-width little-endian integers, length-prefixed byte strings, and pending
// scheduler events as (sequence number, due cycle), which the reader re-creates with the
// callback the owner gives. The snapshot file (snapshot.h) puts one such section per part in a
// file, each named, length-prefixed and checksummed.
//
// A reader never reads past its bytes: a short or inconsistent section is a StateError naming
// the section, never a misread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/core/scheduler.h"

namespace velmora::emu {

struct StateError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

uint32_t crc32_of(const uint8_t* data, size_t n, uint32_t crc = 0);
// A 64-bit FNV-1a hash (the image's identity in snapshots and recordings).
uint64_t fnv1a64(const uint8_t* data, size_t n, uint64_t h = 0xcbf29ce484222325ull);

class StateWriter {
 public:
  void u8(uint8_t v) { out_.push_back(v); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void u16(uint16_t v) { le(v, 2); }
  void u32(uint32_t v) { le(v, 4); }
  void u64(uint64_t v) { le(v, 8); }
  void i32(int32_t v) { u32(uint32_t(v)); }
  void raw(const void* data, size_t n) {
    if (n == 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), p, p + n);
  }
  // Length-prefixed.
  void bytes(const uint8_t* data, size_t n) {
    u32(uint32_t(n));
    raw(data, n);
  }
  void bytes(const std::vector<uint8_t>& b) { bytes(b.data(), b.size()); }
  void bytes(const std::deque<uint8_t>& b) {
    u32(uint32_t(b.size()));
    out_.insert(out_.end(), b.begin(), b.end());
  }
  void str(std::string_view s) { bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  // Bytes that are mostly one value (SRAM's fill, zeroed data): runs of a repeated byte and
  // literal stretches.
  void packed(const uint8_t* data, size_t n);
  // A pending event of the writer's owner (none when id is not pending): its sequence number
  // and due cycle. Every event written is noted, so the board can tell an event nobody saved.
  void event(const Scheduler& sched, EventId id);

  const std::vector<uint8_t>& data() const { return out_; }
  std::vector<uint8_t>& data() { return out_; }
  const std::vector<EventId>& events() const { return events_; }
  void clear() {
    out_.clear();
    events_.clear();
  }

 private:
  void le(uint64_t v, unsigned n) {
    for (unsigned i = 0; i < n; i++) out_.push_back(uint8_t(v >> (8 * i)));
  }
  std::vector<uint8_t> out_;
  std::vector<EventId> events_;
};

class StateReader {
 public:
  // `what` names the bytes in messages ("section 'uart_modem'").
  StateReader(const uint8_t* data, size_t n, std::string what)
      : p_(data), end_(data + n), what_(std::move(what)) {}

  uint8_t u8() { return uint8_t(le(1)); }
  bool boolean();
  uint16_t u16() { return uint16_t(le(2)); }
  uint32_t u32() { return uint32_t(le(4)); }
  uint64_t u64() { return le(8); }
  int32_t i32() { return int32_t(u32()); }
  void raw(void* out, size_t n);
  // A length-prefixed string of at most `limit` bytes.
  std::vector<uint8_t> bytes(size_t limit = kMaxBytes);
  std::deque<uint8_t> byte_deque(size_t limit = kMaxBytes);
  std::string str(size_t limit = kMaxBytes);
  // Exactly n bytes, as packed() wrote them.
  void packed(uint8_t* out, size_t n);
  // A value below `limit` (an enumeration, an index): anything else is a StateError.
  uint32_t below(uint32_t limit, const char* what);
  // An event the owner saved with StateWriter::event(): re-created at its cycle with its
  // sequence number. Returns its id, or 0 when none was pending.
  EventId event(Scheduler& sched, Scheduler::Callback cb, const char* owner);

  size_t left() const { return size_t(end_ - p_); }
  // Throws unless every byte was read.
  void done() const;
  [[noreturn]] void fail(const std::string& why) const;
  const std::string& what() const { return what_; }

  static constexpr size_t kMaxBytes = 64u << 20;

 private:
  uint64_t le(unsigned n);
  void need(size_t n) const;
  const uint8_t* p_;
  const uint8_t* end_;
  std::string what_;
};

// One part's state, under the part's name.
struct StateSection {
  std::string name;
  std::vector<uint8_t> bytes;
  bool operator==(const StateSection&) const = default;
};

// What every part of the board that has state offers: its state as bytes and back, and the
// state it has at power-on.
class StatePart {
 public:
  virtual ~StatePart() = default;
  virtual void save(StateWriter& w) const = 0;
  // Reads what save() wrote (StateError when it does not fit); the part's pending events are
  // re-created on the scheduler, which has been cleared of every event before.
  virtual void restore(StateReader& r) = 0;
  // Power-on state: registers, FIFOs and pending events as a new part has them. What the
  // board was built with (wiring, trigger levels, identification values) stays.
  virtual void reset() = 0;
};

}  // namespace velmora::emu
