// emulator/observe/vcd_writer.cpp
#include "emulator/observe/vcd_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace velmora::emu {
namespace {

// Identifier codes: the printable characters '!' to '~', as digits of a number.
std::string code_of(size_t n) {
  // The lowest digit comes first and the loop body runs at least once, so 0 gives "!", 93 gives
  // "~", and 94 gives "!" followed by the double quote. No two numbers share a code.
  std::string c;
  do {
    c += char('!' + n % 94);
    n /= 94;
  } while (n);
  return c;
}

std::vector<std::string> split_scope(const std::string& scope) {
  // "board.spi" gives "board" and "spi"; a scope without a dot comes back whole as the single
  // part.
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t dot; (dot = scope.find('.', from)) != std::string::npos; from = dot + 1)
    parts.push_back(scope.substr(from, dot - from));
  parts.push_back(scope.substr(from));
  return parts;
}

}  // namespace

VcdWriter::Id VcdWriter::declare(Signal s) {
  // begin() writes the declarations out, so a signal added after it would have no $var line.
  if (declared_done_) throw std::logic_error("vcd: a signal declared after begin()");
  for (const auto& other : signals_)
    if (other.name == s.name) throw std::logic_error("vcd: two signals named " + s.name);
  s.code = code_of(signals_.size());
  // The code and its newline have to fit the 8 bytes of line_end, which leaves at most 7
  // characters for the code.
  if (s.code.size() + 1 > s.line_end.size()) throw std::logic_error("vcd: too many signals");
  std::memcpy(s.line_end.data(), s.code.data(), s.code.size());
  s.line_end[s.code.size()] = '\n';
  s.line_end_len = uint8_t(s.code.size() + 1);
  signals_.push_back(std::move(s));
  // Runs parallel to signals_, so an Id indexes both; 0 means the signal has no change in the
  // cycle being written.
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
  // The slack lets a piece that starts just below kOutBuffer run past it before drain() looks
  // again.
  buf_ = std::make_unique<char[]>(kOutBuffer + kSlack);
  at_ = buf_.get();
  // The header goes straight to the stream; it cannot overtake buffered text, since the buffer is
  // still empty here.
  out_ << "$version velmora-emu $end\n$timescale 1 ns $end\n";
  std::vector<std::string> scopes;
  for (const auto& s : signals_)
    if (std::find(scopes.begin(), scopes.end(), s.scope) == scopes.end()) scopes.push_back(s.scope);
  std::vector<std::string> open;
  for (const auto& scope : scopes) {
    std::vector<std::string> path = split_scope(scope);
    // Only the parts that differ are closed and opened: from "board.uart_modem" to "board.spi",
    // common is 1, so one $upscope and one $scope are written and "board" stays open.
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
  // A change at the same cycle as the last one is appended too, which keeps the order given;
  // write_cycle() relies on that order to let the later value win.
  if (pending_.empty() || pending_.back().t <= t) return pending_.push_back(c);
  auto at = std::upper_bound(pending_.begin(), pending_.end(), t,
                             [](Cycles x, const Change& p) { return x < p.t; });
  pending_.insert(at, c);
}

void VcdWriter::cut(Id id, Cycles t, uint32_t value) {
  // A change at t itself stays, but the one set next lands behind it and so decides the value of
  // that cycle.
  std::erase_if(pending_, [&](const Change& c) { return c.id == id && c.t > t; });
  set(id, t, value);
}

// Time stamps go out by the hundred million, and the digits above those change once in 0.1 s:
// they are kept, and the eight below written from a table of digit pairs. The text goes through
// a local pointer (a store through at_ itself could change at_, as far as the compiler knows),
// and in copies of a fixed size that the buffer's slack allows.
void VcdWriter::put_stamp(uint64_t stamp) {
  static constexpr char kPairs[] =
      "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243"
      "4445464748495051525354555657585960616263646566676869707172737475767778798081828384858687"
      "888990919293949596979899";
  char* p = at_;
  *p++ = '#';
  const uint64_t high = stamp / 100000000;
  // 1234567890 splits into high 12 and low 34567890; low then gives upper 3456 and lower 7890,
  // written as the pairs 34, 56, 78 and 90.
  const uint32_t low = uint32_t(stamp - high * 100000000);
  if (!high) {
    p = std::to_chars(p, p + 24, low).ptr;
  } else {
    // high_ starts at 0 and high is not 0 in this branch, so the first stamp to get here always
    // fills high_digits_.
    if (high != high_) {
      high_ = high;
      high_len_ = size_t(std::to_chars(high_digits_, high_digits_ + sizeof high_digits_, high).ptr -
                         high_digits_);
    }
    // All 24 bytes are copied, but p moves on only by the digits in use; what follows overwrites
    // the rest.
    std::memcpy(p, high_digits_, sizeof high_digits_);
    p += high_len_;
    const uint32_t upper = low / 10000, lower = low % 10000;
    std::memcpy(p, kPairs + 2 * (upper / 100), 2);
    std::memcpy(p + 2, kPairs + 2 * (upper % 100), 2);
    std::memcpy(p + 4, kPairs + 2 * (lower / 100), 2);
    std::memcpy(p + 6, kPairs + 2 * (lower % 100), 2);
    p += 8;
  }
  *p++ = '\n';
  at_ = p;
}

void VcdWriter::put_text(const std::string& text) {
  // The text bypasses the buffer, so what is buffered has to go out first to keep the order.
  drain(true);
  out_.write(text.data(), std::streamsize(text.size()));
}

void VcdWriter::write_value(const Signal& s) {
  char* p = at_;
  switch (s.kind) {
    case Kind::Wire:
      *p++ = s.bits == kHighZ ? 'z' : char('0' + (s.bits & 1));
      break;
    case Kind::Vector: {
      *p++ = 'b';
      // Leading zeros are dropped but bit 0 always stays: 5 is written as "b101" and 0 as "b0".
      int top = 31;
      while (top > 0 && !((s.bits >> top) & 1)) top--;
      for (int b = top; b >= 0; b--) *p++ = char('0' + ((s.bits >> b) & 1));
      *p++ = ' ';
      break;
    }
    case Kind::Real:
      p += std::snprintf(p, 40, "r%.10g ", s.real);
      break;
  }
  // Copies the whole array, a fixed size, and then counts only the code and newline; the surplus
  // bytes are overwritten by the next piece.
  std::memcpy(p, s.line_end.data(), s.line_end.size());
  at_ = p + s.line_end_len;
}

// Each piece written takes less than kSlack bytes: the buffer is drained once it is that close
// to its end.
void VcdWriter::drain(bool all) {
  if (!all && at_ < buf_.get() + kOutBuffer) return;
  out_.write(buf_.get(), at_ - buf_.get());
  at_ = buf_.get();
}

void VcdWriter::write_dump() {
  dumped_ = true;
  // Later stamps are held to at least this one, so nothing in the trace comes before the window's
  // start.
  last_stamp_ = ns(from_);
  stamped_ = true;
  put_stamp(last_stamp_);
  put_text("$dumpvars\n");
  for (const auto& s : signals_) {
    write_value(s);
    drain(false);
  }
  put_text("$end\n");
}

void VcdWriter::write_change(Cycles t, const Change& c, bool& stamped) {
  Signal& s = signals_[c.id];
  // An unchanged value writes nothing, not even a time stamp. The comparison takes the field that
  // the signal's kind uses.
  if (s.kind == Kind::Real ? s.real == c.real : s.bits == c.bits) return;
  s.bits = c.bits;
  s.real = c.real;
  // The new value is already in the signal, where write_dump() picks it up for the $dumpvars
  // block.
  if (t <= from_) return;  // the start's values
  // The flag is shared by the changes of one cycle, so the stamp is written once, before the first
  // value that really differs.
  if (!stamped) {
    uint64_t stamp = std::max(ns(t), last_stamp_);  // a run made to step back stays in order
    put_stamp(stamp);
    last_stamp_ = stamp;
    stamped = true;
  }
  write_value(s);
}

void VcdWriter::write_cycle(Cycles t, const Change* begin, const Change* end) {
  bool stamped = false;
  // With a single change there are no duplicates to sort out, so the table is skipped.
  if (end - begin == 1) {
    write_change(t, *begin, stamped);
    return drain(false);
  }
  cycle_.clear();
  for (const Change* c = begin; c != end; c++) {
    // A repeated signal replaces its earlier entry in place: A=1, B=1, A=0 leaves A=0, B=1. A
    // signal that ends the cycle at its old value therefore writes nothing.
    uint32_t& slot = touched_[c->id];
    if (slot) {
      cycle_[slot - 1] = c;
    } else {
      cycle_.push_back(c);
      slot = uint32_t(cycle_.size());
    }
  }
  for (const Change* c : cycle_) {
    // Cleared for the next cycle; a slot left set would point into a cycle_ that has since been
    // refilled.
    touched_[c->id] = 0;
    write_change(t, *c, stamped);
    drain(false);
  }
}

void VcdWriter::flush(Cycles horizon) {
  if (finished_) return;
  size_t done = 0;
  // Changes at the horizon itself wait, since more may still come for that cycle.
  while (done < pending_.size() && pending_[done].t < horizon) {
    size_t next = done;
    Cycles t = pending_[done].t;
    while (next < pending_.size() && pending_[next].t == t) next++;
    // Changes up to from_ sort earlier and are already applied, so the dump holds the values at
    // the window's start.
    if (t > from_ && !dumped_) write_dump();
    write_cycle(t, pending_.data() + done, pending_.data() + next);
    done = next;
  }
  // Erased in one go after the loop, because write_cycle() works on pointers into pending_.
  pending_.erase(pending_.begin(), pending_.begin() + long(done));
  // Once the horizon is past from_, the start values are settled even if no later change has come.
  // kNever is what finish() passes, and it decides about the dump itself.
  if (!dumped_ && horizon > from_ && horizon != kNever) write_dump();
}

void VcdWriter::finish(Cycles end) {
  if (finished_) return;
  std::erase_if(pending_, [&](const Change& c) { return c.t > end; });
  flush(kNever);
  // If the run ended before the window or the window is empty, a comment takes the place of the
  // values.
  if (end < from_ || until_ <= from_) {
    put_text("$comment no time of the run (to " + std::to_string(ns(end)) +
             " ns) lies in the window $end\n");
  } else {
    if (!dumped_) write_dump();
    uint64_t last = ns(std::min(end, until_));
    // Skipped when the last change already carries this stamp, so the stamp is not repeated.
    if (last > last_stamp_) put_stamp(last);
  }
  drain(true);
  out_.flush();
  // Set only after the flush above, which would return at once if it were already true; from here
  // on add(), flush() and finish() do nothing.
  finished_ = true;
  pending_.clear();
}

}  // namespace velmora::emu
