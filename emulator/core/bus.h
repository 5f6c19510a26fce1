// emulator/core/bus.h: the peripheral window. Dispatches each access by address to the device
// mapped there, keeps per-device access logs on request, and counts accesses.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "emulator/core/scheduler.h"
#include "emulator/devices/device.h"

namespace velmora::emu {

struct Access {
  Cycles time;
  uint32_t address;
  uint8_t width;  // bytes
  bool write;
  uint32_t value;
};

class Bus {
 public:
  using Observer = std::function<void(const Device&, const Access&)>;

  explicit Bus(Scheduler& sched) : sched_(sched) {}

  // Maps [base, base + size) to the device; offsets passed to it are relative to base.
  // Throws std::logic_error when the range overlaps one already mapped.
  void map(uint32_t base, uint32_t size, Device& dev);
  Device* find(const std::string& name) const;
  std::vector<std::string> device_names() const;
  Device* device_at(uint32_t address, uint32_t* offset = nullptr) const;

  // Device time is brought up to date (due events run) before the device answers. A read
  // nobody answers returns nullopt, a write nobody answers false: the caller reports a bus
  // error.
  std::optional<uint32_t> read(uint32_t address, unsigned width);
  // What a quiet read (Device::quiet_read) would give now, without counting or noting it;
  // nothing for any other register.
  std::optional<uint32_t> peek(uint32_t address, unsigned width);
  bool write(uint32_t address, unsigned width, uint32_t value);

  // Access logs, per device name; recording is off until asked for.
  void record(const std::string& device, bool on = true);
  const std::vector<Access>& log(const std::string& device) const;
  void clear_logs();

  // Called after every answered access (tracing), or after every answered write.
  void add_observer(Observer obs) { observers_.push_back(std::move(obs)); }
  void add_write_observer(Observer obs) { write_observers_.push_back(std::move(obs)); }

  uint64_t access_count() const { return accesses_; }
  // Accesses other than quiet reads (Device::quiet_read) that nobody records or observes: what
  // idle fast-forward may not skip. last_read_quiet() tells
  // whether the latest read was one of the quiet ones.
  uint64_t eventful_accesses() const { return eventful_; }
  bool last_read_quiet() const { return last_read_quiet_; }
  // The counts as a saved board had them.
  void set_counts(uint64_t accesses, uint64_t eventful) {
    accesses_ = accesses;
    eventful_ = eventful;
  }
  // Whether due events ran at the start of the latest access.
  bool events_ran() const { return events_ran_; }

 private:
  struct Mapping {
    uint32_t base;
    uint32_t size;
    Device* dev;
  };
  void note(Device& dev, const Access& a);

  Scheduler& sched_;
  std::map<uint32_t, Mapping> by_base_;
  mutable const Mapping* last_found_ = nullptr;  // map nodes stay where they are
  std::map<std::string, std::vector<Access>> logs_;
  std::vector<Observer> observers_;
  std::vector<Observer> write_observers_;
  uint64_t accesses_ = 0;
  uint64_t eventful_ = 0;
  bool last_read_quiet_ = false;
  bool events_ran_ = false;
};

}  // namespace velmora::emu
