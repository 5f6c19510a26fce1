// emulator/observe/vcd_writer.cpp
#include "emulator/observe/vcd_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace velmora::emu {
namespace {

// Identifier codes: the printable characters '!' to '~', as digits of a number.
std::string code_of(size_t n) {
  std::string c;
  do {
    c += char('!' + n % 94);
    n /= 94;
  } while (n);
  return c;
}

std::vector<std::string> split_scope(const std::string& scope) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t dot; (dot = scope.find('.', from)) != std::string::npos; from = dot + 1)
    parts.push_back(scope.substr(from, dot - from));
  parts.push_back(scope.substr(from));
  return parts;
}

}  // namespace

VcdWriter::Id VcdWriter::declare(Signal s) {
  if (declared_done_) throw std::logic_error("vcd: a signal declared after begin()");
  for (const auto& other : signals_)
    if (other.name == s.name) throw std::logic_error("vcd: two signals named " + s.name);
  s.code = code_of(signals_.size());
  signals_.push_back(std::move(s));
  touched_.push_back(0);
  return Id(signals_.size() - 1);
}

VcdWriter::Id VcdWriter::wire(const std::string& scope, const std::string& name, uint32_t initial) {
  return declare({scope, name, "", Kind::Wire, 1, initial, 0});
}

VcdWriter::Id VcdWriter::vector(const std::string& scope, const std::string& name, unsigned width,
                                uint32_t initial) {
  return declare({scope, name, "", Kind::Vector, width, initial, 0});
}

VcdWriter::Id VcdWriter::real(const std::string& scope, const std::string& name, double initial) {
  return declare({scope, name, "", Kind::Real, 64, 0, initial});
}

// Scopes are written in the order of their first signal, each signal under its own.
void VcdWriter::begin(Cycles from, Cycles until) {
  from_ = from;
  until_ = until;
  declared_done_ = true;
  out_buf_.reserve(kOutBuffer + 4096);
  out_ << "$version velmora-emu $end\n$timescale 1 ns $end\n";
  std::vector<std::string> scopes;
  for (const auto& s : signals_)
    if (std::find(scopes.begin(), scopes.end(), s.scope) == scopes.end()) scopes.push_back(s.scope);
  std::vector<std::string> open;
  for (const auto& scope : scopes) {
    std::vector<std::string> path = split_scope(scope);
    size_t common = 0;
    while (common < open.size() && common < path.size() && open[common] == path[common]) common++;
    for (size_t i = open.size(); i > common; i--) out_ << "$upscope $end\n";
    for (size_t i = common; i < path.size(); i++) out_ << "$scope module " << path[i] << " $end\n";
    open = path;
    for (const auto& s : signals_) {
      if (s.scope != scope) continue;
      if (s.kind == Kind::Real)
        out_ << "$var real 64 " << s.code << ' ' << s.name << " $end\n";
      else if (s.kind == Kind::Wire)
        out_ << "$var wire 1 " << s.code << ' ' << s.name << " $end\n";
      else
        out_ << "$var wire " << s.width << ' ' << s.code << ' ' << s.name << " [" << s.width - 1
             << ":0] $end\n";
    }
  }
  for (size_t i = open.size(); i > 0; i--) out_ << "$upscope $end\n";
  out_ << "$enddefinitions $end\n";
}

// Kept in time order as they come (most come in order, the rest a little late): after those
// of the same cycle given before.
void VcdWriter::add(Id id, Cycles t, uint32_t bits, double real) {
  if (finished_ || t >= until_) return;
  const Change c{t, id, bits, real};
  if (pending_.empty() || pending_.back().t <= t) return pending_.push_back(c);
  auto at = std::upper_bound(pending_.begin(), pending_.end(), t,
                             [](Cycles x, const Change& p) { return x < p.t; });
  pending_.insert(at, c);
}

void VcdWriter::cut(Id id, Cycles t, uint32_t value) {
  std::erase_if(pending_, [&](const Change& c) { return c.id == id && c.t > t; });
  set(id, t, value);
}

void VcdWriter::put_number(uint64_t n) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  (void)ec;
  out_buf_.append(digits, end);
}

void VcdWriter::put_stamp(uint64_t stamp) {
  out_buf_ += '#';
  put_number(stamp);
  out_buf_ += '\n';
}

void VcdWriter::write_value(const Signal& s) {
  char buf[48];
  switch (s.kind) {
    case Kind::Wire:
      out_buf_ += s.bits == kHighZ ? 'z' : char('0' + (s.bits & 1));
      break;
    case Kind::Vector: {
      out_buf_ += 'b';
      int top = 31;
      while (top > 0 && !((s.bits >> top) & 1)) top--;
      for (int b = top; b >= 0; b--) out_buf_ += char('0' + ((s.bits >> b) & 1));
      out_buf_ += ' ';
      break;
    }
    case Kind::Real:
      std::snprintf(buf, sizeof buf, "r%.10g ", s.real);
      out_buf_ += buf;
      break;
  }
  out_buf_ += s.code;
  out_buf_ += '\n';
}

void VcdWriter::drain(bool all) {
  if (!all && out_buf_.size() < kOutBuffer) return;
  out_.write(out_buf_.data(), std::streamsize(out_buf_.size()));
  out_buf_.clear();
}

void VcdWriter::write_dump() {
  dumped_ = true;
  last_stamp_ = ns(from_);
  stamped_ = true;
  put_stamp(last_stamp_);
  out_buf_ += "$dumpvars\n";
  for (const auto& s : signals_) write_value(s);
  out_buf_ += "$end\n";
}

void VcdWriter::write_cycle(Cycles t, const Change* begin, const Change* end) {
  cycle_.clear();
  for (const Change* c = begin; c != end; c++) {
    uint32_t& slot = touched_[c->id];
    if (slot) {
      cycle_[slot - 1] = c;
    } else {
      cycle_.push_back(c);
      slot = uint32_t(cycle_.size());
    }
  }
  bool stamped = false;
  for (const Change* c : cycle_) {
    touched_[c->id] = 0;
    Signal& s = signals_[c->id];
    if (s.kind == Kind::Real ? s.real == c->real : s.bits == c->bits) continue;
    s.bits = c->bits;
    s.real = c->real;
    if (t <= from_) continue;  // the start's values
    if (!stamped) {
      uint64_t stamp = std::max(ns(t), last_stamp_);  // a run made to step back stays in order
      put_stamp(stamp);
      last_stamp_ = stamp;
      stamped = true;
    }
    write_value(s);
  }
  drain(false);
}

void VcdWriter::flush(Cycles horizon) {
  if (finished_) return;
  size_t done = 0;
  while (done < pending_.size() && pending_[done].t < horizon) {
    size_t next = done;
    Cycles t = pending_[done].t;
    while (next < pending_.size() && pending_[next].t == t) next++;
    if (t > from_ && !dumped_) write_dump();
    write_cycle(t, pending_.data() + done, pending_.data() + next);
    done = next;
  }
  pending_.erase(pending_.begin(), pending_.begin() + long(done));
  if (!dumped_ && horizon > from_ && horizon != kNever) write_dump();
}

void VcdWriter::finish(Cycles end) {
  if (finished_) return;
  std::erase_if(pending_, [&](const Change& c) { return c.t > end; });
  flush(kNever);
  if (end < from_) {
    out_buf_ +=
        "$comment the run ended at " + std::to_string(ns(end)) + " ns, before the window $end\n";
  } else {
    if (!dumped_) write_dump();
    uint64_t last = ns(std::min(end, until_));
    if (last > last_stamp_) put_stamp(last);
  }
  drain(true);
  out_.flush();
  finished_ = true;
  pending_.clear();
}

}  // namespace velmora::emu
