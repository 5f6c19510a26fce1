// emulator/debug/gdb_packet.cpp
#include "emulator/debug/gdb_packet.h"

#include <cstdio>

namespace velmora::emu::gdb {
namespace {

// Turns the debugger's bytes into Input pieces, and a packet's payload into a Command.
// PacketReader::feed() runs a state machine that queues pieces in ready_, from which next() and
// take_interrupt() take them. parse_command() chooses a parser by the payload's first letter; the
// parsers share the small readers for numbers, byte strings and registers, and on bad input return
// kMalformed rather than a half-filled command. frame(), hex32le() and hex_bytes() go the other
// way and make the text of replies.
int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A number in hex, one to eight digits and nothing else.
std::optional<uint32_t> number(std::string_view s) {
  // Eight digits fill 32 bits, so the shift below never loses one. "1f" gives 1, then 1 << 4 | 15
  // = 31.
  if (s.empty() || s.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    int d = hexval(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | uint32_t(d);
  }
  return v;
}

// Bytes as pairs of hex digits, exactly.
std::optional<std::vector<uint8_t>> bytes_of(std::string_view s) {
  if (s.size() % 2) return std::nullopt;
  std::vector<uint8_t> out(s.size() / 2);
  for (size_t i = 0; i < out.size(); i++) {
    int hi = hexval(s[2 * i]), lo = hexval(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = uint8_t(hi << 4 | lo);
  }
  return out;
}

// A register in the protocol's order: four bytes, least significant first.
std::optional<uint32_t> le32(std::string_view s) {
  auto b = bytes_of(s);
  if (!b || b->size() != 4) return std::nullopt;
  // "78563412" becomes 0x12345678, the reverse of hex32le().
  return uint32_t((*b)[0]) | uint32_t((*b)[1]) << 8 | uint32_t((*b)[2]) << 16 |
         uint32_t((*b)[3]) << 24;
}

// "A,B": two numbers.
bool pair_of(std::string_view s, uint32_t& a, uint32_t& b) {
  size_t comma = s.find(',');
  if (comma == std::string_view::npos) return false;
  // Split at the first comma only: in "1,2,3" the second part is "2,3", which number() refuses.
  auto x = number(s.substr(0, comma)), y = number(s.substr(comma + 1));
  if (!x || !y) return false;
  a = *x;
  b = *y;
  return true;
}

Command with(Command::Op op) {
  Command c;
  c.op = op;
  return c;
}

const Command kMalformed = with(Command::Op::Malformed);

Command registers(std::string_view hex) {
  // Exactly 17 * 8 = 136 digits, so each substr() below gets a full register.
  if (hex.size() != 8 * kRegisterCount) return kMalformed;
  Command c = with(Command::Op::WriteRegisters);
  for (unsigned r = 0; r < kRegisterCount; r++) {
    auto v = le32(hex.substr(8 * r, 8));
    if (!v) return kMalformed;
    c.regs[r] = *v;
  }
  return c;
}

Command read_register(std::string_view arg) {
  auto n = number(arg);
  if (!n || *n >= kRegisterCount) return kMalformed;
  Command c = with(Command::Op::ReadRegister);
  c.reg = *n;
  return c;
}

Command write_register(std::string_view arg) {
  size_t eq = arg.find('=');
  if (eq == std::string_view::npos) return kMalformed;
  // The register number is hex as well: "10=" names register 16, the cpsr.
  auto n = number(arg.substr(0, eq));
  auto v = le32(arg.substr(eq + 1));
  if (!n || *n >= kRegisterCount || !v) return kMalformed;
  Command c = with(Command::Op::WriteRegister);
  c.reg = *n;
  c.value = *v;
  return c;
}

Command read_memory(std::string_view arg) {
  Command c = with(Command::Op::ReadMemory);
  // A length of 0 passes, as does kMaxMemoryLength itself.
  if (!pair_of(arg, c.addr, c.length) || c.length > kMaxMemoryLength) return kMalformed;
  return c;
}

Command write_memory(std::string_view arg) {
  size_t colon = arg.find(':');
  if (colon == std::string_view::npos) return kMalformed;
  Command c = with(Command::Op::WriteMemory);
  if (!pair_of(arg.substr(0, colon), c.addr, c.length) || c.length > kMaxMemoryLength)
    return kMalformed;
  auto b = bytes_of(arg.substr(colon + 1));
  // The length given must match the data: "10,2:abcd" is two bytes for address 0x10, while
  // "10,3:abcd" is malformed.
  if (!b || b->size() != c.length) return kMalformed;
  c.bytes = std::move(*b);
  return c;
}

Command resume(Command::Op op, std::string_view arg) {
  Command c = with(op);
  // has_addr stays false here, which tells "no address" from an address of 0.
  if (arg.empty()) return c;
  auto a = number(arg);
  if (!a) return kMalformed;
  c.addr = *a;
  c.has_addr = true;
  return c;
}

// Z/z TYPE,ADDR,KIND: types 0 and 1 (software and hardware breakpoints) are the same here;
// 2, 3 and 4 are write, read and access watchpoints, KIND their length in bytes.
Command breakpoint(bool insert, std::string_view arg) {
  // The size is checked before arg[1] is read. The type is judged before the numbers, so an
  // unknown type is Unsupported even when what follows is malformed.
  if (arg.size() < 2 || arg[1] != ',') return kMalformed;
  if (arg[0] < '0' || arg[0] > '4') return with(Command::Op::Unsupported);
  uint32_t addr, kind;
  if (!pair_of(arg.substr(2), addr, kind)) return kMalformed;
  const bool watch = arg[0] >= '2';
  Command c =
      with(watch ? (insert ? Command::Op::InsertWatchpoint : Command::Op::RemoveWatchpoint)
                 : (insert ? Command::Op::InsertBreakpoint : Command::Op::RemoveBreakpoint));
  c.addr = addr;
  // For a breakpoint the kind must parse as a number but is then dropped; for a watchpoint it is a
  // length and must be 1 to kMaxMemoryLength.
  if (watch) {
    if (kind == 0 || kind > kMaxMemoryLength) return kMalformed;
    c.length = kind;
    c.watch = arg[0] == '2'   ? Command::Watch::write
              : arg[0] == '3' ? Command::Watch::read
                              : Command::Watch::access;
  }
  return c;
}

// qRcmd,HEX: a monitor command, its text in hex.
Command monitor(std::string_view hex) {
  if (hex.size() % 2) return kMalformed;
  Command c = with(Command::Op::Monitor);
  // The even size checked above keeps hex[i + 1] in range. No digits at all give a command with
  // empty text.
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hexval(hex[i]), lo = hexval(hex[i + 1]);
    if (hi < 0 || lo < 0) return kMalformed;
    c.text += char(hi << 4 | lo);
  }
  return c;
}

// bs, bc: a step or a run backwards; nothing may follow.
Command backwards(std::string_view arg) {
  if (arg == "s") return with(Command::Op::ReverseStep);
  if (arg == "c") return with(Command::Op::ReverseContinue);
  return with(Command::Op::Unsupported);
}

constexpr std::string_view kTargetXmlRead = "qXfer:features:read:target.xml:";

Command query(std::string_view p) {
  // Matched by its beginning, since a list of features may follow the name; that list is not read.
  if (p.substr(0, 10) == "qSupported") return with(Command::Op::Supported);
  if (p == "qAttached") return with(Command::Op::Attached);
  if (p == "qC") return with(Command::Op::CurrentThread);
  if (p == "qfThreadInfo") return with(Command::Op::FirstThreadInfo);
  if (p == "qsThreadInfo") return with(Command::Op::NextThreadInfo);
  if (p.substr(0, 6) == "qRcmd,") return monitor(p.substr(6));
  if (p.substr(0, kTargetXmlRead.size()) == kTargetXmlRead) {
    Command c = with(Command::Op::ReadTargetXml);
    // What follows the prefix is offset and length in hex: "0,3fb" asks for 1019 bytes from the
    // start.
    if (!pair_of(p.substr(kTargetXmlRead.size()), c.addr, c.length)) return kMalformed;
    return c;
  }
  return with(Command::Op::Unsupported);
}

}  // namespace

void PacketReader::feed(std::string_view bytes) {
  for (char ch : bytes) {
    // The state, the payload so far and the first check digit are members, so a packet may be
    // split anywhere between two calls of feed().
    switch (state_) {
      case State::Between:
        if (ch == '$') {
          payload_.clear();
          overlong_ = false;
          state_ = State::Payload;
        } else if (ch == '\x03') {
          ready_.push_back({Input::Kind::Interrupt, {}});
        } else if (ch == '+') {
          ready_.push_back({Input::Kind::Ack, {}});
        } else if (ch == '-') {
          ready_.push_back({Input::Kind::Nak, {}});
        }
        break;
      case State::Payload:
        // Tested before the size limit, so that an overlong packet still finds its end.
        if (ch == '#') {
          state_ = State::Check1;
        } else if (ch == '$') {  // a packet begun again: the one before was cut short
          ready_.push_back({Input::Kind::BadPacket, {}});
          payload_.clear();
          overlong_ = false;
        } else if (payload_.size() >= kMaxPacket) {
          overlong_ = true;  // read to its end, kept no longer
        } else {
          payload_ += ch;
        }
        break;
      case State::Check1:
        // Taken whatever it is, even a '$' or '#'; finish_packet() decides whether both are hex
        // digits.
        check_[0] = ch;
        state_ = State::Check2;
        break;
      case State::Check2:
        check_[1] = ch;
        finish_packet();
        state_ = State::Between;
        break;
    }
  }
}

void PacketReader::finish_packet() {
  unsigned sum = 0;
  // Summed as unsigned char, so a byte of 0x80 or more adds its value rather than a negative one.
  // For "g" the sum is 0x67, so "$g#67" is right.
  for (unsigned char c : payload_) sum += c;
  int hi = hexval(check_[0]), lo = hexval(check_[1]);
  if (overlong_ || hi < 0 || lo < 0 || unsigned(hi << 4 | lo) != (sum & 0xFF)) {
    payload_.clear();
    ready_.push_back({Input::Kind::BadPacket, {}});
    return;
  }
  ready_.push_back({Input::Kind::Packet, std::move(payload_)});
  // A moved-from string has no specified content, so it is emptied explicitly.
  payload_.clear();
}

std::optional<Input> PacketReader::next() {
  if (ready_.empty()) return std::nullopt;
  Input in = std::move(ready_.front());
  ready_.pop_front();
  return in;
}

bool PacketReader::take_interrupt() {
  size_t before = ready_.size();
  // The other pieces stay queued in their order.
  std::erase_if(ready_, [](const Input& in) { return in.kind == Input::Kind::Interrupt; });
  return ready_.size() != before;
}

Command parse_command(std::string_view p) {
  // Must come before p[0] and substr(1), which need at least one character.
  if (p.empty()) return with(Command::Op::Unsupported);
  std::string_view arg = p.substr(1);
  switch (p[0]) {
    case '?':
      return with(Command::Op::StopReason);
    case 'g':
      return arg.empty() ? with(Command::Op::ReadRegisters) : kMalformed;
    case 'G':
      return registers(arg);
    case 'p':
      return read_register(arg);
    case 'P':
      return write_register(arg);
    case 'm':
      return read_memory(arg);
    case 'M':
      return write_memory(arg);
    case 'c':
      return resume(Command::Op::Continue, arg);
    case 's':
      return resume(Command::Op::Step, arg);
    case 'Z':
      return breakpoint(true, arg);
    case 'z':
      return breakpoint(false, arg);
    case 'b':
      return backwards(arg);
    case 'D':
      // For this and the next three letters, whatever follows in the packet is ignored.
      return with(Command::Op::Detach);
    case 'k':
      return with(Command::Op::Kill);
    case 'H':
      return with(Command::Op::SetThread);
    case 'T':
      return with(Command::Op::ThreadAlive);
    case 'q':
      // Gets the whole payload, not arg, because query() compares names with their leading 'q'.
      return query(p);
    case 'Q':
      return p == "QStartNoAckMode" ? with(Command::Op::StartNoAckMode)
                                    : with(Command::Op::Unsupported);
    default:
      return with(Command::Op::Unsupported);
  }
}

std::string frame(std::string_view payload) {
  unsigned sum = 0;
  for (unsigned char c : payload) sum += c;
  // Room for '#', two digits and the terminating zero. "OK" sums to 0x4f + 0x4b = 0x9a, giving
  // "$OK#9a"; an empty payload gives "$#00".
  char tail[4];
  std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
  std::string out;
  out.reserve(payload.size() + 4);
  out += '$';
  out += payload;
  out += tail;
  return out;
}

std::string hex32le(uint32_t v) {
  char buf[9];
  // 0x12345678 is sent as "78563412"; the ninth character of buf is the terminating zero.
  std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF,
                v >> 24);
  return buf;
}

std::string hex_bytes(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (uint8_t b : bytes) {
    // High half first, so 0x3c gives "3c", the digit order bytes_of() reads.
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace velmora::emu::gdb
