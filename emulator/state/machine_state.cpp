// emulator/state/machine_state.cpp: the machine's own sections of a snapshot (the run, the
// processor, SRAM) and the order in which a board is saved and restored.
//
// Events are closures and cannot be saved: the scheduler's section keeps the time, the
// sequence counter and the list of pending events (sequence number and due cycle); each owner
// saves its own events in its section and re-creates them on restore with the same cycle and
// number, so events of equal time keep their order. After every part has restored, the
// pending events must be exactly the saved ones.
#include <algorithm>
#include <map>
#include <set>

#include "emulator/core/machine.h"

namespace velmora::emu {
namespace {

constexpr const char kRunSection[] = "machine";
constexpr const char kCpuSection[] = "cpu";
constexpr const char kRamSection[] = "sram";

std::string cycle_text(Cycles t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "cycle %llu (%.6f s)", static_cast<unsigned long long>(t),
                to_seconds(t));
  return buf;
}

}  // namespace

void Machine::add_state_part(const std::string& name, StatePart& part) {
  for (const auto& [n, p] : state_parts_)
    if (n == name) throw std::logic_error("two parts of the board save their state as " + name);
  state_parts_.emplace_back(name, &part);
}

uint64_t Machine::image_hash() const {
  if (!image_hash_) image_hash_ = fnv1a64(flash_ + kImageBase, kTiffsArea.base - kImageBase);
  return *image_hash_;
}

// ---- the run: time, events, counters --------------------------------------------------------

void Machine::save_run(StateWriter& w) const {
  w.u64(sched_.now());
  w.u64(sched_.sequence());
  const Counters& c = counters_;
  for (uint64_t v : {c.instructions, c.irqs, c.fiqs, c.slices, c.aborts, c.idle_skipped,
                     c.fast_forwards, c.ram_stores, c.blocks})
    w.u64(v);
  w.u64(bus_.access_count());
  w.u64(bus_.eventful_accesses());
  for (uint32_t a : recent_.ring()) w.u32(a);
  w.u8(recent_.position());
  w.u64(block_end_);
  w.u32(block_end_addr_);
  std::vector<Scheduler::Pending> pending = sched_.pending_events();
  w.u32(uint32_t(pending.size()));
  for (const auto& e : pending) {
    w.u64(e.id);
    w.u64(e.when);
  }
}

void Machine::restore_run(StateReader& r, std::vector<Scheduler::Pending>& pending) {
  Cycles now = r.u64();
  uint64_t seq = r.u64();
  sched_.restart(now, seq);
  Counters& c = counters_;
  for (uint64_t* v : {&c.instructions, &c.irqs, &c.fiqs, &c.slices, &c.aborts, &c.idle_skipped,
                      &c.fast_forwards, &c.ram_stores, &c.blocks})
    *v = r.u64();
  uint64_t accesses = r.u64();
  bus_.set_counts(accesses, r.u64());
  std::array<uint32_t, 256> ring;
  for (uint32_t& a : ring) a = r.u32();
  recent_.set(ring, r.u8());
  hold_block_end(false);
  block_end_ = r.u64();
  block_end_addr_ = r.u32();
  uint32_t n = r.u32();
  if (n > r.left() / 16) r.fail("more pending events than the section holds");
  pending.clear();
  for (uint32_t i = 0; i < n; i++) {
    EventId id = r.u64();
    Cycles when = r.u64();
    if (id == 0 || id > seq) r.fail("an event numbered past the scheduler's count");
    if (when + kMaxLateEvent < now) r.fail("an event due long before the board's time");
    pending.push_back({id, when, nullptr});
  }
}

// ---- the processor: r0-r15 and CPSR of the current mode, every mode's banked registers --------

void Machine::save_cpu(StateWriter& w) const {
  for (unsigned n = 0; n < 16; n++) w.u32(cpu_.reg(n));
  w.u32(cpu_.cpsr());
  std::vector<uint32_t> banked = cpu_.banked_regs();
  w.u32(uint32_t(banked.size()));
  for (uint32_t v : banked) w.u32(v);
}

void Machine::restore_cpu(StateReader& r) {
  uint32_t regs[16];
  for (uint32_t& v : regs) v = r.u32();
  uint32_t cpsr = r.u32();
  uint32_t n = r.u32();
  if (n != std::size(Engine::kBankedModes) * Engine::kBankedPerMode)
    r.fail(std::to_string(n) + " banked registers");
  std::vector<uint32_t> banked(n);
  for (uint32_t& v : banked) v = r.u32();
  uint32_t mode = cpsr & 0x1F;
  if (std::find(std::begin(Engine::kBankedModes), std::end(Engine::kBankedModes), mode) ==
          std::end(Engine::kBankedModes) &&
      mode != kModeUser)
    r.fail("a processor mode of " + std::to_string(mode));
  cpu_.set_banked_regs(banked);
  cpu_.set_cpsr(cpsr);
  for (unsigned i = 0; i < 15; i++) cpu_.set_reg(i, regs[i]);
  // The engine takes the Thumb state from bit 0 of the program counter written.
  cpu_.set_reg(15, regs[15] | ((cpsr & kCpsrThumb) ? 1 : 0));
}

// ---- the whole machine ---------------------------------------------------------------------

std::vector<StateSection> Machine::save_state() const {
  if (stopped())
    throw StateError("the board has stopped (" + report_.message + "): it has no run to save");
  std::vector<StateSection> out;
  out.reserve(3 + state_parts_.size());
  StateWriter w;
  save_run(w);
  out.push_back({kRunSection, std::move(w.data())});
  w.clear();
  save_cpu(w);
  out.push_back({kCpuSection, std::move(w.data())});
  w.clear();
  w.packed(ram_, kRamSize);
  out.push_back({kRamSection, std::move(w.data())});
  std::set<EventId> saved;
  for (const auto& [name, part] : state_parts_) {
    w.clear();
    part->save(w);
    saved.insert(w.events().begin(), w.events().end());
    out.push_back({name, std::move(w.data())});
  }
  for (const auto& e : sched_.pending_events()) {
    if (saved.count(e.id)) continue;
    throw StateError("an event due at " + cycle_text(e.when) + ", scheduled by " +
                     (e.owner ? std::string(e.owner) : std::string("someone unnamed")) +
                     ", belongs to no part of the board that saves its state");
  }
  return out;
}

void Machine::restore_state(const std::vector<StateSection>& sections) {
  std::map<std::string, const StateSection*> by_name;
  for (const auto& s : sections)
    if (!by_name.emplace(s.name, &s).second) throw StateError("section '" + s.name + "' twice");
  std::vector<std::string> wanted = {kRunSection, kCpuSection, kRamSection};
  for (const auto& [name, part] : state_parts_) wanted.push_back(name);
  for (const auto& name : wanted)
    if (!by_name.count(name))
      throw StateError("no section '" + name + "': it was saved by a board without that part");
  for (const auto& s : sections)
    if (std::find(wanted.begin(), wanted.end(), s.name) == wanted.end())
      throw StateError("section '" + s.name + "' is of a part this board does not have");
  auto reader = [&](const std::string& name) {
    const StateSection& s = *by_name.at(name);
    return StateReader(s.bytes.data(), s.bytes.size(), "section '" + name + "'");
  };
  try {
    std::vector<Scheduler::Pending> pending;
    StateReader run = reader(kRunSection);
    restore_run(run, pending);
    run.done();
    StateReader cpu = reader(kCpuSection);
    restore_cpu(cpu);
    cpu.done();
    StateReader ram = reader(kRamSection);
    ram.packed(ram_, kRamSize);
    ram.done();
    for (const auto& [name, part] : state_parts_) {
      StateReader r = reader(name);
      part->restore(r);
      r.done();
    }
    std::vector<Scheduler::Pending> now = sched_.pending_events();
    auto key = [](const Scheduler::Pending& e) { return std::make_pair(e.when, e.id); };
    std::sort(pending.begin(), pending.end(),
              [&](const auto& a, const auto& b) { return key(a) < key(b); });
    for (size_t i = 0; i < std::max(now.size(), pending.size()); i++) {
      if (i < now.size() && i < pending.size() && key(now[i]) == key(pending[i])) continue;
      if (i < pending.size())
        throw StateError("the event due at " + cycle_text(pending[i].when) +
                         " was not re-created by the part that saved it");
      throw StateError("an event due at " + cycle_text(now[i].when) + ", re-created by " +
                       (now[i].owner ? now[i].owner : "someone unnamed") + ", was not saved");
    }
  } catch (const StateError& e) {
    report_ = StopReport{};
    report_.kind = StopKind::EngineError;
    report_.time = now();
    report_.message = std::string("the board could not be restored: ") + e.what();
    throw;
  }
  after_restore();
}

// What the machine keeps about the run it is in the middle of, derived afresh from the
// restored state: the block hook's view of the processor, translated code of SRAM (its bytes
// were written behind the engine's back), the fast-forward's notes, the stop flags.
void Machine::after_restore() {
  report_ = StopReport{};
  debugger_.forget_skip();
  wake_.clear(WakeUp::kStop | WakeUp::kEndSlice | WakeUp::kLine);
  watch_unmask_ = false;
  pending_exception_.reset();
  break_skip_ = false;
  cur_block_size_ = 0;
  uint32_t c = cpu_.cpsr();
  state_ = (c & kCpsrThumb) ? &kThumbState : &kArmState;
  mode_ = c & 0x1F;
  wake_.raise(WakeUp::kCpsr);
  cpu_.forget_code(kRamBase, kRamBase + kRamSize);
  ff_.forget_all();
  ff_wake_at_ = 0;
  debugger_changed();
  ff_activity();
  pacer_.restart();
}

}  // namespace velmora::emu
