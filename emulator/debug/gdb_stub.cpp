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

constexpr int kSigInt = 2, kSigTrap = 5, kSigSegv = 11;
constexpr unsigned kCpsrRegnum = 16;  // r0-r15, then cpsr, as the target description says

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

std::string hex32le(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF,
                v >> 24);
  return buf;
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_hex(const std::string& s, uint32_t& out) {
  if (s.empty() || s.size() > 8) return false;
  out = 0;
  for (char c : s) {
    int v = hexval(c);
    if (v < 0) return false;
    out = out << 4 | uint32_t(v);
  }
  return true;
}

uint32_t le32_from_hex(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--)
    v = v << 8 | uint32_t(hexval(s[at + 2 * i]) << 4 | hexval(s[at + 2 * i + 1]));
  return v;
}

bool is_ram(uint32_t addr, uint32_t len) {
  return addr >= kRamBase && uint64_t(addr) + len <= uint64_t(kRamBase) + kRamSize;
}

bool is_memory(uint32_t addr, uint32_t len) {
  return is_ram(addr, len) || uint64_t(addr) + len <= uint64_t(kFlashBase) + kFlashSize;
}

}  // namespace

GdbStub::GdbStub(Machine& machine, std::function<void()> between_slices, Cycles slice)
    : m_(machine), between_slices_(std::move(between_slices)), slice_(slice) {}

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

void GdbStub::accept_client() {
  int fd;
  do {
    fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw std::runtime_error(std::string("gdb: accept: ") + strerror(errno));
  fd_ = fd;
}

GdbStub::End GdbStub::serve() { return serve_fd(fd_); }

bool GdbStub::send_packet(const std::string& payload) {
  unsigned sum = 0;
  for (unsigned char c : payload) sum += c;
  char tail[4];
  std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
  std::string out = "$" + payload + tail;
  for (int tries = 0; tries < 3; tries++) {
    if (::write(fd_, out.data(), out.size()) != ssize_t(out.size())) return false;
    if (no_ack_) return true;
    char c;
    if (::read(fd_, &c, 1) != 1) return false;
    if (c == '+') return true;
  }
  return false;
}

// A Ctrl-C from the debugger while the board runs.
bool GdbStub::interrupted() {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  if (::recv(fd_, &c, 1, MSG_PEEK) != 1) return true;  // hung up: stop as well
  if (c != 0x03) return false;
  ::read(fd_, &c, 1);
  return true;
}

GdbStub::End GdbStub::serve_fd(int fd) {
  fd_ = fd;
  std::string buf;
  char chunk[4096];
  for (;;) {
    // One packet: $payload#cs, possibly preceded by acks and Ctrl-C bytes.
    size_t start;
    while ((start = buf.find('$')) == std::string::npos ||
           buf.find('#', start) == std::string::npos || buf.find('#', start) + 2 >= buf.size()) {
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return End::Closed;
      buf.append(chunk, size_t(n));
    }
    size_t hash = buf.find('#', start);
    std::string packet = buf.substr(start + 1, hash - start - 1);
    buf.erase(0, hash + 3);
    if (!no_ack_ && ::write(fd_, "+", 1) != 1) return End::Closed;

    bool resume_now = false, single = false;
    End end = End::Closed;
    std::string reply = handle(packet, resume_now, single, end);
    if (resume_now) reply = resume(single);
    if (!send_packet(reply)) return End::Closed;
    if (start_no_ack_) no_ack_ = true;
    if (end != End::Closed) return end;
  }
}

std::string GdbStub::handle(const std::string& p, bool& resume_now, bool& single, End& end) {
  if (p.empty()) return "";
  switch (p[0]) {
    case '?':
      return stop_reply();
    case 'g':
      return read_registers();
    case 'G': {
      if (p.size() < 1 + 8 * (kCpsrRegnum + 1)) return "E01";
      for (unsigned r = 0; r < 16; r++) m_.set_reg(r, le32_from_hex(p, 1 + 8 * r));
      m_.set_cpsr(le32_from_hex(p, 1 + 8 * kCpsrRegnum));
      return "OK";
    }
    case 'p': {
      uint32_t n;
      if (!parse_hex(p.substr(1), n) || n > kCpsrRegnum) return "E01";
      return hex32le(n == kCpsrRegnum ? m_.cpsr() : m_.reg(n));
    }
    case 'P': {
      auto eq = p.find('=');
      uint32_t n;
      if (eq == std::string::npos || !parse_hex(p.substr(1, eq - 1), n) || n > kCpsrRegnum ||
          p.size() < eq + 9)
        return "E01";
      uint32_t v = le32_from_hex(p, eq + 1);
      if (n == kCpsrRegnum)
        m_.set_cpsr(v);
      else
        m_.set_reg(n, v);
      return "OK";
    }
    case 'm': {
      auto comma = p.find(',');
      uint32_t addr, len;
      if (comma == std::string::npos || !parse_hex(p.substr(1, comma - 1), addr) ||
          !parse_hex(p.substr(comma + 1), len) || len > 0x1000)
        return "E01";
      return read_memory(addr, len);
    }
    case 'M': {
      auto comma = p.find(','), colon = p.find(':');
      uint32_t addr, len;
      if (comma == std::string::npos || colon == std::string::npos ||
          !parse_hex(p.substr(1, comma - 1), addr) ||
          !parse_hex(p.substr(comma + 1, colon - comma - 1), len) ||
          p.size() - colon - 1 != 2 * size_t(len))
        return "E01";
      return write_memory(addr, p.substr(colon + 1)) ? "OK" : "E0e";
    }
    case 'c':
    case 's': {
      uint32_t addr;
      if (p.size() > 1) {
        if (!parse_hex(p.substr(1), addr)) return "E01";
        m_.set_reg(15, addr);
      }
      resume_now = true;
      single = p[0] == 's';
      return "";
    }
    case 'Z':
    case 'z': {
      // Z0/Z1,addr,kind: software and hardware breakpoints are the same here.
      auto c1 = p.find(','), c2 = p.find(',', c1 + 1);
      uint32_t addr;
      if (p.size() < 2 || (p[1] != '0' && p[1] != '1')) return "";
      if (c1 == std::string::npos || c2 == std::string::npos ||
          !parse_hex(p.substr(c1 + 1, c2 - c1 - 1), addr))
        return "E01";
      if (p[0] == 'Z')
        m_.add_breakpoint(addr);
      else
        m_.remove_breakpoint(addr);
      return "OK";
    }
    case 'D':
      end = End::Detached;
      return "OK";
    case 'k':
      end = End::Killed;
      return "OK";
    case 'H':
      return "OK";
    case 'T':
      return "OK";
    case 'q':
      if (p.rfind("qSupported", 0) == 0)
        return "PacketSize=4000;qXfer:features:read+;swbreak+;hwbreak+;QStartNoAckMode+";
      if (p == "qAttached") return "1";
      if (p == "qC") return "QC1";
      if (p == "qfThreadInfo") return "m1";
      if (p == "qsThreadInfo") return "l";
      if (p.rfind("qXfer:features:read:target.xml:", 0) == 0) {
        auto args = p.substr(std::strlen("qXfer:features:read:target.xml:"));
        auto comma = args.find(',');
        uint32_t off, len;
        if (comma == std::string::npos || !parse_hex(args.substr(0, comma), off) ||
            !parse_hex(args.substr(comma + 1), len))
          return "E01";
        std::string xml = kTargetXml;
        if (off >= xml.size()) return "l";
        std::string part = xml.substr(off, len);
        return (off + part.size() >= xml.size() ? "l" : "m") + part;
      }
      return "";
    case 'Q':
      if (p == "QStartNoAckMode") {
        start_no_ack_ = true;  // after this reply
        return "OK";
      }
      return "";
    default:
      return "";
  }
}

// Runs the board until a breakpoint, a step's end, a fault, a switch-off or a Ctrl-C.
std::string GdbStub::resume(bool single_step) {
  if (single_step) {
    m_.step();
  } else {
    for (;;) {
      RunResult r = m_.run_for(slice_);
      if (between_slices_) between_slices_();
      if (r == RunResult::Stopped || m_.breakpoint_hit()) break;
      if (interrupted()) {
        last_signal_ = kSigInt;
        return stop_reply();
      }
    }
  }
  if (m_.stopped())
    last_signal_ = m_.stop_report().kind == StopKind::Halted ? 0 : kSigSegv;
  else
    last_signal_ = kSigTrap;
  if (last_signal_ == 0) return "W00";  // switched off: the program has ended
  return stop_reply();
}

std::string GdbStub::stop_reply() const {
  char buf[8];
  std::snprintf(buf, sizeof buf, "S%02x", last_signal_);
  return buf;
}

std::string GdbStub::read_registers() const {
  std::string out;
  for (unsigned r = 0; r < 16; r++) out += hex32le(m_.reg(r));
  out += hex32le(m_.cpsr());
  return out;
}

// Flash and SRAM only: reading a peripheral register has effects (an interrupt number read
// acknowledges the interrupt), so the debugger gets an error there.
std::string GdbStub::read_memory(uint32_t addr, uint32_t len) const {
  if (!is_memory(addr, len)) return "E0e";
  std::string out;
  char buf[3];
  for (uint8_t b : m_.read_bytes(addr, len)) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    out += buf;
  }
  return out;
}

// SRAM only: the image in flash is what was loaded (breakpoints need no writes).
bool GdbStub::write_memory(uint32_t addr, const std::string& hex) {
  uint32_t len = uint32_t(hex.size() / 2);
  if (!is_ram(addr, len)) return false;
  std::vector<uint8_t> bytes(len);
  for (uint32_t i = 0; i < len; i++) {
    int hi = hexval(hex[2 * i]), lo = hexval(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = uint8_t(hi << 4 | lo);
  }
  m_.write_ram(addr, bytes.data(), len);
  return true;
}

}  // namespace velmora::emu
