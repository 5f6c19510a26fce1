// emulator/observe/profiler.cpp
#include "emulator/observe/profiler.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>

namespace velmora::emu {
namespace {

constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint32_t kNoReturn = 1;  // odd: no block starts there

// The roots after the functions: code of no function, then one for each kind of exception.
enum Root : uint32_t { NO_SYMBOL, IRQ, FIQ, SWI, ABORT, UNDEFINED, ROOTS };
constexpr const char* kRootNames[ROOTS] = {"[no symbol]", "[irq]",   "[fiq]",
                                           "[swi]",       "[abort]", "[undefined]"};

Cycles positive(int64_t v) { return v > 0 ? Cycles(v) : 0; }

// More cycles than any block takes (the engine's blocks hold at most 512 instructions).
constexpr int64_t kLongestBlock = 8 * 1024;

}  // namespace

Profiler::Profiler(Machine& m)
    : machine_(&m), functions_(*[&] {
        if (!m.elf()) throw ProfileError("a profile needs an ELF image with symbols");
        return m.elf();
      }()) {
  if (functions_.empty())
    throw ProfileError(m.elf()->path() + ": no function symbols to profile by");
  for (const auto& f : functions_.all()) names_.push_back(f.name);
  for (const char* r : kRootNames) names_.push_back(r);
  nodes_.push_back({uint32_t(functions_.all().size()) + NO_SYMBOL, kNone, 0, {}});
  contexts_.push_back({0, kNoReturn, 0, {}});
  top_changed();
  m.add_run_observer(*this, true);
}

Profiler::~Profiler() { detach(); }

void Profiler::detach() {
  if (machine_) machine_->remove_run_observer(*this);
  machine_ = nullptr;
}

uint32_t Profiler::child(uint32_t node, uint32_t func) {
  for (const auto& [f, n] : nodes_[node].children)
    if (f == func) return n;
  uint32_t n = uint32_t(nodes_.size());
  nodes_.push_back({func, node, 0, {}});
  nodes_[node].children.emplace_back(func, n);
  return n;
}

uint32_t Profiler::root_for(uint32_t mode) {
  Root r = mode == kModeIrq   ? IRQ
           : mode == kModeFiq ? FIQ
           : mode == kModeSvc ? SWI
           : mode == kModeAbt ? ABORT
                              : UNDEFINED;
  uint32_t func = uint32_t(functions_.all().size()) + r;
  for (uint32_t n = 1; n < nodes_.size(); n++)
    if (nodes_[n].parent == kNone && nodes_[n].func == func) return n;
  nodes_.push_back({func, kNone, 0, {}});
  return uint32_t(nodes_.size() - 1);
}

void Profiler::top_changed() {
  const Context& c = contexts_.back();
  if (c.frames.empty()) {
    top_start_ = top_end_ = 0;
    top_node_ = c.root;
    return;
  }
  const Frame& f = c.frames.back();
  top_start_ = functions_.all()[f.func].start;
  top_end_ = functions_.all()[f.func].end;
  top_node_ = f.node;
}

void Profiler::push(uint32_t func, uint32_t ret) {
  Context& c = contexts_.back();
  uint32_t parent = c.frames.empty() ? c.root : c.frames.back().node;
  c.frames.push_back({func, ret, child(parent, func)});
}

void Profiler::replace_top(uint32_t func) {
  Context& c = contexts_.back();
  if (c.frames.empty()) return push(func, kNoReturn);
  Frame& top = c.frames.back();
  if (top.func == func) return;
  uint32_t parent = c.frames.size() > 1 ? c.frames[c.frames.size() - 2].node : c.root;
  top.func = func;
  top.node = child(parent, func);
}

// Whether the link register holds the address after a call: after a Thumb BL (its second
// half), an ARM BL, or an ARM "mov lr, pc" with the branch after it.
bool Profiler::after_call(uint32_t lr) const {
  if (!machine_) return false;
  uint32_t w = 0;
  if (lr & 1) {
    uint16_t h = 0;
    return machine_->read_mem((lr & ~1u) - 2, &h, 2) && (h & 0xF800) == 0xF800;
  }
  if (machine_->read_mem(lr - 4, &w, 4) && (w & 0x0F000000) == 0x0B000000) return true;
  return machine_->read_mem(lr - 8, &w, 4) && w == 0xE1A0E00F;
}

// A block outside the top frame's function (or at its first instruction).
void Profiler::locate(uint32_t addr) {
  if (contexts_.size() > 1 && addr == contexts_.back().resume &&
      mode_ == contexts_[contexts_.size() - 2].mode)
    contexts_.pop_back();  // back where the exception came in: it has returned
  Context& c = contexts_.back();
  const int f = functions_.find(addr);
  const bool entry = f >= 0 && functions_.all()[size_t(f)].start == addr;
  if (entry) {
    // A call, unless the link register still holds the top frame's own return (a tail call,
    // a veneer's jump): the function starts with the address after a call in it.
    uint32_t lr = machine_ ? machine_->reg(14) : 0;
    bool same_return = !c.frames.empty() && c.frames.back().ret == (lr & ~1u);
    if (c.frames.empty()) {
      push(uint32_t(f), kNoReturn);
    } else if (!same_return && after_call(lr)) {
      push(uint32_t(f), lr & ~1u);
    } else {
      replace_top(uint32_t(f));
    }
    return top_changed();
  }
  for (size_t i = c.frames.size(); i-- > 0;) {
    if (c.frames[i].ret != addr) continue;
    c.frames.resize(i);  // a return
    break;
  }
  if (f < 0) return top_changed();  // code of no function counts for the frame that went there
  const uint32_t func = uint32_t(f);
  if (c.frames.empty() || c.frames.back().func != func) {
    auto on_stack = std::find_if(c.frames.rbegin(), c.frames.rend(),
                                 [&](const Frame& fr) { return fr.func == func; });
    if (on_stack != c.frames.rend())
      c.frames.erase(on_stack.base(), c.frames.end());
    else
      replace_top(func);
  }
  top_changed();
}

void Profiler::block(uint32_t addr, uint32_t, bool, Cycles from, Cycles to) {
  // A stop inside the last block (a breakpoint, a step) gave back the cycles of its rest; any
  // other jump of time (a snapshot restored) is no time the firmware ran.
  const int64_t back = started_ ? int64_t(from) - int64_t(last_to_) : 0;
  if (back < 0 && back > -kLongestBlock) nodes_[last_node_].self += back;
  started_ = true;
  last_to_ = to;
  auto skipped = rounds_.take(addr);
  const Cycles own = to - from - skipped.cycles;
  if (!(addr > top_start_ && addr < top_end_)) locate(addr);
  nodes_[top_node_].self += int64_t(own);
  if (skipped.cycles && skipped.round.empty()) nodes_[top_node_].self += int64_t(skipped.cycles);
  for (const auto& b : skipped.round) nodes_[b.tag].self += int64_t(skipped.rounds * b.cycles);
  rounds_.add(addr, own, top_node_);
  last_node_ = top_node_;
}

void Profiler::idle_rounds(Cycles round, uint64_t rounds) { rounds_.skipping(round, rounds); }

void Profiler::exception(Cycles, uint32_t mode, uint32_t lr) {
  uint32_t resume = (mode == kModeIrq || mode == kModeFiq) ? lr - 4 : lr;
  contexts_.push_back({mode, resume, root_for(mode), {}});
  mode_ = mode;
  top_changed();
}

void Profiler::mode(Cycles, uint32_t mode) {
  mode_ = mode;
  if (contexts_.back().mode == mode) return;
  for (size_t i = contexts_.size() - 1; i-- > 0;) {
    if (contexts_[i].mode != mode) continue;
    contexts_.resize(i + 1);
    top_changed();
    return;
  }
  contexts_.back().mode = mode;  // the code itself changed mode (the start-up's stacks)
}

std::string Profiler::path(uint32_t node) const {
  std::vector<uint32_t> funcs;
  for (uint32_t n = node; n != kNone; n = nodes_[n].parent)
    if (n != 0 || n == node) funcs.push_back(nodes_[n].func);
  std::string s;
  for (size_t i = funcs.size(); i-- > 0;) {
    s += names_[funcs[i]];
    if (i) s += ';';
  }
  return s;
}

std::vector<std::pair<std::string, Cycles>> Profiler::stacks() const {
  std::map<std::string, Cycles> by_path;
  for (uint32_t n = 0; n < nodes_.size(); n++)
    if (Cycles c = positive(nodes_[n].self)) by_path[path(n)] += c;
  return {by_path.begin(), by_path.end()};
}

std::vector<Profiler::FunctionCycles> Profiler::functions() const {
  // By name: a veneer counts for the function it leads to. The root of the code outside
  // exceptions is no function: it only has what ran there with no function on the stack.
  std::map<std::string, uint32_t> ids;
  std::vector<uint32_t> id_of(names_.size());
  std::vector<std::string> by_id;
  for (size_t f = 0; f < names_.size(); f++) {
    auto [it, added] = ids.emplace(names_[f], uint32_t(by_id.size()));
    if (added) by_id.push_back(names_[f]);
    id_of[f] = it->second;
  }
  std::vector<Cycles> own(by_id.size(), 0), inclusive(by_id.size(), 0);
  std::vector<uint32_t> seen(by_id.size(), kNone);
  for (uint32_t n = 0; n < nodes_.size(); n++) {
    Cycles c = positive(nodes_[n].self);
    if (!c) continue;
    own[id_of[nodes_[n].func]] += c;
    for (uint32_t up = n; up != kNone; up = nodes_[up].parent) {
      uint32_t id = id_of[nodes_[up].func];
      if (seen[id] == n || (up == 0 && n != 0)) continue;
      seen[id] = n;
      inclusive[id] += c;
    }
  }
  std::vector<FunctionCycles> out;
  for (size_t id = 0; id < by_id.size(); id++)
    if (inclusive[id]) out.push_back({by_id[id], own[id], inclusive[id]});
  std::stable_sort(out.begin(), out.end(), [](const FunctionCycles& a, const FunctionCycles& b) {
    return a.inclusive != b.inclusive ? a.inclusive > b.inclusive : a.name < b.name;
  });
  return out;
}

Cycles Profiler::total() const {
  Cycles t = 0;
  for (const auto& n : nodes_) t += positive(n.self);
  return t;
}

void Profiler::write_folded(std::ostream& out) const {
  for (const auto& [stack, cycles] : stacks()) out << stack << ' ' << cycles << '\n';
}

void Profiler::write_functions(std::ostream& out, const std::string& title) const {
  const Cycles all = total();
  char line[160];
  std::snprintf(line, sizeof line, "# %s: %" PRIu64 " cycles (%.6f s of virtual time)\n",
                title.c_str(), uint64_t(all), to_seconds(all));
  out << line << "#      own cycles   own %   inclusive cycles  incl. %  function\n";
  auto share = [&](Cycles c) { return all ? 100.0 * double(c) / double(all) : 0.0; };
  for (const auto& f : functions()) {
    std::snprintf(line, sizeof line, "%16" PRIu64 "  %6.2f  %17" PRIu64 "  %7.2f  ",
                  uint64_t(f.own), share(f.own), uint64_t(f.inclusive), share(f.inclusive));
    out << line << f.name << '\n';
  }
}

}  // namespace velmora::emu
