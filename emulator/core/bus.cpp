// emulator/core/bus.cpp
#include "emulator/core/bus.h"

#include <cstdio>
#include <stdexcept>

namespace velmora::emu {

// Routes each access to the device mapped at its address and keeps the bookkeeping around it. read
// and write first run due scheduler events, then look the device up through device_at, and only an
// answered access is counted and handed to note for logs and observers. Mappings never overlap, so
// the nearest base at or below an address is the only candidate.
void Bus::map(uint32_t base, uint32_t size, Device& dev) {
  // Ends are 64-bit so that a range reaching the top of the address space does not wrap:
  // 0xfffff000 + 0x1000 gives 0x100000000, not 0.
  uint64_t end = uint64_t(base) + size;
  for (const auto& [b, m] : by_base_) {
    uint64_t mend = uint64_t(m.base) + m.size;
    if (base < mend && b < end) {
      char msg[160];
      std::snprintf(msg, sizeof msg, "bus: %s at 0x%08x overlaps %s at 0x%08x", dev.name().c_str(),
                    base, m.dev->name().c_str(), m.base);
      throw std::logic_error(msg);
    }
  }
  by_base_[base] = Mapping{base, size, &dev};
}

Device* Bus::find(const std::string& name) const {
  for (const auto& [b, m] : by_base_)
    if (m.dev->name() == name) return m.dev;
  return nullptr;
}

std::vector<std::string> Bus::device_names() const {
  std::vector<std::string> names;
  for (const auto& [b, m] : by_base_) names.push_back(m.dev->name());
  return names;
}

// A loop that polls one register asks for the same device again and again: the last one
// found is looked at first.
Device* Bus::device_at(uint32_t address, uint32_t* offset) const {
  const Mapping* m = last_found_;
  // The unsigned subtraction checks both bounds at once: with base 0x1000, address 0x0fff gives
  // 0xffffffff, which is never below size.
  if (!m || address - m->base >= m->size) {
    auto it = by_base_.upper_bound(address);
    if (it == by_base_.begin()) return nullptr;
    --it;
    m = &it->second;
    if (uint64_t(address) >= uint64_t(m->base) + m->size) return nullptr;
    last_found_ = m;
  }
  if (offset) *offset = address - m->base;
  return m->dev;
}

std::optional<uint32_t> Bus::read(uint32_t address, unsigned width) {
  events_ran_ = sched_.run_due() > 0;
  uint32_t offset = 0;
  // Cleared up front so that an unanswered read does not leave the previous read's answer
  // standing.
  last_read_quiet_ = false;
  Device* dev = device_at(address, &offset);
  if (!dev) return std::nullopt;
  // Write observers do not matter here, since note never calls them for a read.
  bool quiet = observers_.empty() && dev->quiet_read(offset, width) &&
               (logs_.empty() || !logs_.count(dev->name()));
  auto v = dev->read(offset, width);
  if (!v) return std::nullopt;
  accesses_++;
  last_read_quiet_ = quiet;
  if (!quiet) eventful_++;
  note(*dev, Access{sched_.now(), address, uint8_t(width), false, *v});
  return v;
}

// Runs no due events, so the value is as of the last time the device was brought up to date.
std::optional<uint32_t> Bus::peek(uint32_t address, unsigned width) {
  uint32_t offset = 0;
  Device* dev = device_at(address, &offset);
  if (!dev || !dev->quiet_read(offset, width)) return std::nullopt;
  return dev->read(offset, width);
}

bool Bus::write(uint32_t address, unsigned width, uint32_t value) {
  events_ran_ = sched_.run_due() > 0;
  uint32_t offset = 0;
  Device* dev = device_at(address, &offset);
  if (!dev || !dev->write(offset, width, value)) return false;
  accesses_++;
  eventful_++;
  note(*dev, Access{sched_.now(), address, uint8_t(width), true, value});
  return true;
}

void Bus::note(Device& dev, const Access& a) {
  if (!logs_.empty()) {
    auto it = logs_.find(dev.name());
    if (it != logs_.end()) it->second.push_back(a);
  }
  for (auto& obs : observers_) obs(dev, a);
  if (a.write)
    for (auto& obs : write_observers_) obs(dev, a);
}

// Switching on again keeps the entries already logged; switching off discards them and invalidates
// references that log returned.
void Bus::record(const std::string& device, bool on) {
  if (on)
    logs_[device];
  else
    logs_.erase(device);
}

const std::vector<Access>& Bus::log(const std::string& device) const {
  static const std::vector<Access> kEmpty;
  auto it = logs_.find(device);
  return it == logs_.end() ? kEmpty : it->second;
}

void Bus::clear_logs() {
  // The keys stay, so recording goes on for the same devices.
  for (auto& [name, log] : logs_) log.clear();
}

}  // namespace velmora::emu
