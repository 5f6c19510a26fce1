// emulator/debug/gdb_stub.cpp
#include "emulator/debug/gdb_stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace velmora::emu {
namespace {

using gdb::Command;
using Op = gdb::Command::Op;

const char kTargetXml[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
    "<target version=\"1.0\">\n"
    "  <architecture>arm</architecture>\n"
    "  <feature name=\"org.gnu.gdb.arm.core\">\n"
    "    <reg name=\"r0\" bitsize=\"32\"/><reg name=\"r1\" bitsize=\"32\"/>\n"
    "    <reg name=\"r2\" bitsize=\"32\"/><reg name=\"r3\" bitsize=\"32\"/>\n"
    "    <reg name=\"r4\" bitsize=\"32\"/><reg name=\"r5\" bitsize=\"32\"/>\n"
    "    <reg name=\"r6\" bitsize=\"32\"/><reg name=\"r7\" bitsize=\"32\"/>\n"
    "    <reg name=\"r8\" bitsize=\"32\"/><reg name=\"r9\" bitsize=\"32\"/>\n"
    "    <reg name=\"r10\" bitsize=\"32\"/><reg name=\"r11\" bitsize=\"32\"/>\n"
    "    <reg name=\"r12\" bitsize=\"32\"/>\n"
    "    <reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "    <reg name=\"lr\" bitsize=\"32\"/>\n"
    "    <reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
    "    <reg name=\"cpsr\" bitsize=\"32\"/>\n"
    "  </feature>\n"
    "</target>\n";

bool is_ram(uint32_t addr, uint32_t len) {
  return addr >= kRamBase && uint64_t(addr) + len <= uint64_t(kRamBase) + kRamSize;
}

WatchKind watch_kind(Command::Watch w) {
  return w == Command::Watch::write  ? WatchKind::write
         : w == Command::Watch::read ? WatchKind::read
                                     : WatchKind::access;
}

bool is_memory(uint32_t addr, uint32_t len) {
  return is_ram(addr, len) || uint64_t(addr) + len <= uint64_t(kFlashBase) + kFlashSize;
}

}  // namespace

GdbStub::GdbStub(Board& board, std::function<void()> between_slices, Cycles slice)
    : board_(board),
      m_(board.machine()),
      between_slices_(std::move(between_slices)),
      slice_(slice) {}

GdbStub::~GdbStub() {
  if (fd_ >= 0) ::close(fd_);
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

uint16_t GdbStub::listen(uint16_t port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error(std::string("gdb: socket: ") + strerror(errno));
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(listen_fd_, 1) != 0)
    throw std::runtime_error("gdb: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                             strerror(errno));
  socklen_t len = sizeof sa;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

bool GdbStub::accept_client() {
  if (!wait_readable(listen_fd_)) return false;
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("gdb: accept: ") + strerror(errno));
  fd_ = fd;
  return true;
}

// Waits for fd to have something to read; false when the program is told to end first. The
// wait looks at the program's signal every 100 ms (one that came just before a blocking call
// would not end it).
bool GdbStub::wait_readable(int fd) {
  for (;;) {
    if (told_to_end()) return false;
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, 100);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR)
      throw std::runtime_error(std::string("gdb: poll: ") + strerror(errno));
  }
}

GdbStub::End GdbStub::serve() { return serve_fd(fd_); }

namespace {

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(size_t(n));
  }
  return true;
}

}  // namespace

// What the debugger has sent so far, into the reader; false when it has hung up.
bool GdbStub::read_more() {
  if (!wait_readable(fd_)) {
    signalled_ = true;  // the program's way out, while the stub waited for the debugger
    return false;
  }
  char chunk[4096];
  ssize_t n;
  do {
    n = ::read(fd_, chunk, sizeof chunk);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    hung_up_ = true;
    return false;
  }
  reader_.feed(std::string_view(chunk, size_t(n)));
  return true;
}

// Sends a reply and, until no-ack mode, waits for its acknowledgement ('-' asks for it again).
bool GdbStub::send_packet(const std::string& payload) {
  const std::string out = gdb::frame(payload);
  for (int tries = 0; tries < 3; tries++) {
    if (!write_all(fd_, out)) return false;
    if (no_ack_) return true;
    for (;;) {
      const gdb::Input* in = reader_.peek();
      if (!in) {
        if (!read_more()) return false;
        continue;
      }
      gdb::Input::Kind kind = in->kind;
      if (kind == gdb::Input::Kind::Packet || kind == gdb::Input::Kind::BadPacket)
        return true;  // the debugger went on without a word: its next packet waits
      reader_.next();
      if (kind == gdb::Input::Kind::Ack) return true;
      if (kind == gdb::Input::Kind::Nak) break;
    }
  }
  return false;
}

// A Ctrl-C from the debugger while the board runs (or the debugger gone: stop as well).
bool GdbStub::interrupted() {
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    if (!read_more()) return true;
  }
  return reader_.take_interrupt();
}

GdbStub::End GdbStub::serve_fd(int fd) {
  fd_ = fd;
  if (!history_) {
    try {
      history_ = std::make_unique<History>(board_);
    } catch (const StateError&) {
      // A board that cannot be saved (switched off, or stopped): nothing to go back over.
    }
  }
  for (;;) {
    std::optional<gdb::Input> in = reader_.next();
    if (!in) {
      if (!read_more()) return signalled_ ? End::Interrupted : End::Closed;
      continue;
    }
    if (in->kind == gdb::Input::Kind::BadPacket) {
      // Damaged on the way: asked for again, never acted on.
      if (!no_ack_ && !write_all(fd_, "-")) return End::Closed;
      continue;
    }
    if (in->kind != gdb::Input::Kind::Packet) continue;  // a stray ack, a Ctrl-C while stopped
    if (!no_ack_ && !write_all(fd_, "+")) return End::Closed;
    End end = End::Closed;
    std::string reply = handle(gdb::parse_command(in->payload), end);
    if (!send_packet(reply)) return End::Closed;
    if (start_no_ack_) no_ack_ = true;
    if (end != End::Closed) return end;
    if (told_to_end()) return End::Interrupted;
  }
}

std::string GdbStub::handle(const Command& c, End& end) {
  switch (c.op) {
    case Op::Unsupported:
      return "";
    case Op::Malformed:
      return "E01";
    case Op::StopReason:
      return stop_reply();
    case Op::ReadRegisters:
      return read_registers();
    case Op::WriteRegisters:
      if (in_past()) return "E0e";  // the past is as it was: see write_memory
      for (unsigned r = 0; r < 16; r++) m_.set_reg(r, c.regs[r]);
      m_.set_cpsr(c.regs[gdb::kCpsrRegnum]);
      return "OK";
    case Op::ReadRegister:
      return gdb::hex32le(c.reg == gdb::kCpsrRegnum ? m_.cpsr() : m_.reg(c.reg));
    case Op::WriteRegister:
      if (in_past()) return "E0e";
      if (c.reg == gdb::kCpsrRegnum)
        m_.set_cpsr(c.value);
      else
        m_.set_reg(c.reg, c.value);
      return "OK";
    case Op::ReadMemory:
      return read_memory(c.addr, c.length);
    case Op::WriteMemory:
      return write_memory(c.addr, c.bytes) ? "OK" : "E0e";
    case Op::Continue:
    case Op::Step:
      if (c.has_addr) {
        if (in_past()) return "E0e";
        m_.set_reg(15, c.addr);
      }
      return resume(c.op == Op::Step);
    case Op::ReverseStep:
    case Op::ReverseContinue:
      if (!history_) return "E01";
      return reverse(c.op == Op::ReverseStep);
    case Op::InsertBreakpoint:
      m_.add_breakpoint(c.addr);
      return "OK";
    case Op::RemoveBreakpoint:
      m_.remove_breakpoint(c.addr);
      return "OK";
    case Op::InsertWatchpoint:
      return m_.add_watchpoint(watch_kind(c.watch), c.addr, c.length) ? "OK" : "E01";
    case Op::RemoveWatchpoint:
      m_.remove_watchpoint(watch_kind(c.watch), c.addr, c.length);
      return "OK";
    case Op::Monitor: {
      const std::string out = monitor(c.text);
      return gdb::hex_bytes(std::vector<uint8_t>(out.begin(), out.end()));
    }
    case Op::Detach:
      // The board goes on from the present, with its inputs from outside again.
      if (history_) history_->to_present();
      end = End::Detached;
      return "OK";
    case Op::Kill:
      end = End::Killed;
      return "OK";
    case Op::SetThread:
    case Op::ThreadAlive:
      return "OK";
    case Op::Supported:
      return history_ ? "PacketSize=4000;qXfer:features:read+;swbreak+;hwbreak+;"
                        "QStartNoAckMode+;ReverseStep+;ReverseContinue+"
                      : "PacketSize=4000;qXfer:features:read+;swbreak+;hwbreak+;QStartNoAckMode+";
    case Op::Attached:
      return "1";
    case Op::CurrentThread:
      return "QC1";
    case Op::FirstThreadInfo:
      return "m1";
    case Op::NextThreadInfo:
      return "l";
    case Op::ReadTargetXml: {
      const std::string_view xml = kTargetXml;
      if (c.addr >= xml.size()) return "l";
      std::string_view part = xml.substr(c.addr, c.length);
      return (c.addr + part.size() >= xml.size() ? "l" : "m") + std::string(part);
    }
    case Op::StartNoAckMode:
      start_no_ack_ = true;  // after this reply
      return "OK";
  }
  return "";
}

// Runs the board until a breakpoint, a watchpoint's access, a step's end, a fault, a
// switch-off or a Ctrl-C, in slices between which the UARTs' host ends move their bytes and a
// Ctrl-C is looked for. In the past (after going back) the run is the one the board made, with
// its inputs given back, up to the present, and live from there.
// Looked at between slices of a run: the program told to end, or a Ctrl-C from the debugger.
bool GdbStub::asked_to_stop() {
  if (told_to_end()) return true;
  if (!interrupted()) return false;
  interrupted_by_user_ = true;
  return true;
}

std::string GdbStub::resume(bool single_step) {
  const std::function<bool()> asked_to_stop = [this] { return this->asked_to_stop(); };
  DebugStop stop{DebugStop::Why::step};
  if (single_step && history_) {
    stop = history_->step_over_interrupts(slice_, asked_to_stop, between_slices_);
  } else if (single_step) {
    if (!run_interrupts_through()) m_.step();
  } else if (history_) {
    // A watchpoint's stop is before the instruction that made the access, as on the ARM's own
    // debug hardware: gdb steps over it (its watchpoints out) and shows the value it left.
    stop = history_->resume(slice_, asked_to_stop, between_slices_);
  } else {
    for (;;) {
      RunResult r = m_.run_for(slice_);
      if (between_slices_) between_slices_();
      if (r == RunResult::Stopped || m_.breakpoint_hit()) break;
      if (asked_to_stop()) break;
    }
  }
  if (told_to_end()) {  // velmora-emu ends: the program with it, by that signal
    char buf[8];
    std::snprintf(buf, sizeof buf, "X%02x", unsigned(*end_on_) & 0xFF);
    return buf;
  }
  if (interrupted_by_user_) stop.why = DebugStop::Why::interrupted;
  return reply_for(stop);
}

// Backwards: one instruction, or to the last moment a forward run would have stopped at (a
// breakpoint, or a watchpoint's access), or to the start of the history, which gdb shows as
// the end of what it can go back over. Backwards, a watchpoint's stop is just after the
// instruction that made the access: gdb steps back over it and shows the value from before it.
std::string GdbStub::reverse(bool single_step) {
  const DebugStop stop = single_step ? history_->reverse_step()
                                     : history_->reverse_resume([this] { return asked_to_stop(); });
  return reply_for(interrupted_by_user_ ? DebugStop{DebugStop::Why::interrupted} : stop);
}

std::string GdbStub::reply_for(const DebugStop& stop) {
  interrupted_by_user_ = false;
  char buf[48];
  switch (stop.why) {
    case DebugStop::Why::interrupted:
      last_stop_ = "S02";
      break;
    case DebugStop::Why::history_start:
      last_stop_ = "T05replaylog:begin;";
      break;
    case DebugStop::Why::watch: {
      const char* kind = stop.watch_kind == WatchKind::write  ? "watch"
                         : stop.watch_kind == WatchKind::read ? "rwatch"
                                                              : "awatch";
      std::snprintf(buf, sizeof buf, "T05%s:%x;", kind, stop.watch_addr);
      last_stop_ = buf;
      break;
    }
    case DebugStop::Why::ended:
    case DebugStop::Why::step:
    case DebugStop::Why::breakpoint:
      last_stop_ = "S05";
      break;
  }
  if (m_.stopped()) {
    if (m_.stop_report().kind == StopKind::Halted) return "W00";  // switched off: it has ended
    last_stop_ = "S0b";                                           // a fault: SIGSEGV
  }
  return last_stop_;
}

// monitor time: where the board stands in virtual time (and in the history); monitor snapshot
// FILE: the board as it stands, saved (velmora-emu --restore FILE starts from it).
std::string GdbStub::monitor(const std::string& command) {
  std::string cmd = command;
  while (!cmd.empty() && (cmd.back() == ' ' || cmd.back() == '\n')) cmd.pop_back();
  char buf[256];
  if (cmd == "time") {
    const Cycles t = m_.now();
    std::snprintf(buf, sizeof buf, "virtual time %.9f s, cycle %llu, %llu instructions%s\n",
                  to_seconds(t), static_cast<unsigned long long>(t),
                  static_cast<unsigned long long>(m_.counters().instructions),
                  in_past() ? " (in the past: continue goes forward to the present)" : "");
    std::string out = buf;
    if (history_) {
      const History::Facts f = history_->facts();
      std::snprintf(buf, sizeof buf,
                    "history: from %.6f s to %.6f s, %zu checkpoints (%.1f MiB), %zu inputs\n",
                    to_seconds(f.start), to_seconds(f.present), f.checkpoints,
                    double(f.bytes) / (1 << 20), f.inputs);
      out += buf;
    }
    return out;
  }
  if (cmd.rfind("snapshot ", 0) == 0) {
    std::string path = cmd.substr(9);
    while (!path.empty() && path.front() == ' ') path.erase(0, 1);
    if (path.empty()) return "usage: monitor snapshot FILE\n";
    try {
      board_.snapshot().save(path);
    } catch (const std::exception& e) {
      return std::string("snapshot not saved: ") + e.what() + "\n";
    }
    std::snprintf(buf, sizeof buf, "saved %.6f s (cycle %llu) to ", to_seconds(m_.now()),
                  static_cast<unsigned long long>(m_.now()));
    return buf + path + "\n";
  }
  return "monitor commands: time, snapshot FILE\n";
}

// Before a step, an interrupt that is due is entered and its handler runs until it returns to
// the instruction to step, as a debugger's step over an interrupt does on the phone: `next`,
// `step` and `finish` stay in the code they step. True when the run stopped on the way (a
// breakpoint in the handler, a fault, a Ctrl-C).
bool GdbStub::run_interrupts_through() {
  while (std::optional<Machine::ReturnPoint> back = m_.enter_due_interrupt()) {
    for (;;) {
      RunResult r = m_.run_to_return(*back, slice_);
      if (r == RunResult::Condition && !m_.breakpoint_hit()) break;  // back
      if (between_slices_) between_slices_();
      if (r == RunResult::Stopped || m_.breakpoint_hit() || told_to_end()) return true;
      if (interrupted()) {
        interrupted_by_user_ = true;
        return true;
      }
    }
  }
  return false;
}

std::string GdbStub::stop_reply() const { return last_stop_; }

std::string GdbStub::read_registers() const {
  std::string out;
  for (unsigned r = 0; r < 16; r++) out += gdb::hex32le(m_.reg(r));
  out += gdb::hex32le(m_.cpsr());
  return out;
}

// Flash and SRAM only: reading a peripheral register has effects (an interrupt number read
// acknowledges the interrupt), so the debugger gets an error there.
std::string GdbStub::read_memory(uint32_t addr, uint32_t len) const {
  if (!is_memory(addr, len)) return "E0e";
  return gdb::hex_bytes(m_.read_bytes(addr, len));
}

// SRAM only: the image in flash is what was loaded (breakpoints need no writes). Not in the
// past: that is the run as it was, and going forward gives it back as it was.
bool GdbStub::write_memory(uint32_t addr, const std::vector<uint8_t>& bytes) {
  if (in_past() || !is_ram(addr, uint32_t(bytes.size()))) return false;
  m_.write_ram(addr, bytes.data(), bytes.size());
  return true;
}

}  // namespace velmora::emu
