// emulator/debug/gdb_packet.h: the GDB remote protocol as bytes, apart from any board: the
// debugger's byte stream cut into packets (checked against their checksums), acknowledgements
// and interrupts; a packet read as the command it asks for; and the framing of replies. The
// stub (gdb_stub.h) acts on the commands; everything here is a pure function of its input.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::emu::gdb {

// One piece of what the debugger sends.
struct Input {
  enum class Kind {
    Packet,     // $payload#cs with a right checksum
    BadPacket,  // a wrong checksum, or one that is not two hex digits: answered '-', ignored
    Interrupt,  // 0x03: stop the running target
    Ack,        // '+'
    Nak,        // '-': send the last reply again
  };
  Kind kind;
  std::string payload;  // of a Packet
};

// Cuts the byte stream into pieces. Bytes outside a packet that mean nothing are dropped; a
// packet longer than kMaxPacket is read to its end and counted bad, so a peer cannot make the
// stub hold memory without bound.
class PacketReader {
 public:
  static constexpr size_t kMaxPacket = 0x4000;

  void feed(std::string_view bytes);
  // The next complete piece, in the order the bytes came; peek() leaves it there.
  std::optional<Input> next();
  const Input* peek() const { return ready_.empty() ? nullptr : &ready_.front(); }
  // Takes out every interrupt that has come (while the target runs the debugger sends
  // nothing else); true when there was one.
  bool take_interrupt();

 private:
  enum class State { Between, Payload, Check1, Check2 };
  void finish_packet();

  State state_ = State::Between;
  std::string payload_;
  bool overlong_ = false;
  char check_[2] = {0, 0};
  std::deque<Input> ready_;
};

// The registers of the target description: r0-r15, then cpsr.
constexpr unsigned kRegisterCount = 17;
constexpr unsigned kCpsrRegnum = 16;

// What a packet asks for.
struct Command {
  enum class Op {
    Unsupported,  // answered with an empty packet
    Malformed,    // answered "E01"; nothing is changed
    StopReason,   // ?
    ReadRegisters,
    WriteRegisters,  // regs
    ReadRegister,    // reg
    WriteRegister,   // reg, value
    ReadMemory,      // addr, length
    WriteMemory,     // addr, bytes
    Continue,        // addr when has_addr
    Step,            // addr when has_addr
    InsertBreakpoint,
    RemoveBreakpoint,  // addr (software and hardware breakpoints alike)
    InsertWatchpoint,
    RemoveWatchpoint,  // watch, addr, length
    ReverseStep,       // bs
    ReverseContinue,   // bc
    Monitor,           // text (qRcmd)
    Detach,
    Kill,
    SetThread,
    ThreadAlive,
    Supported,
    Attached,
    CurrentThread,
    FirstThreadInfo,
    NextThreadInfo,
    ReadTargetXml,  // addr is the offset, length the length
    StartNoAckMode,
  };
  enum class Watch : uint8_t { write, read, access };
  Op op = Op::Unsupported;
  Watch watch = Watch::write;
  std::string text;
  uint32_t addr = 0;
  uint32_t length = 0;
  bool has_addr = false;
  unsigned reg = 0;
  uint32_t value = 0;
  std::array<uint32_t, kRegisterCount> regs{};
  std::vector<uint8_t> bytes;
};

// The largest memory read or write a packet may ask for.
constexpr uint32_t kMaxMemoryLength = 0x1000;

Command parse_command(std::string_view payload);

// $payload#cs
std::string frame(std::string_view payload);
// A register's value as the protocol sends it: little-endian bytes in hex.
std::string hex32le(uint32_t v);
std::string hex_bytes(const std::vector<uint8_t>& bytes);

}  // namespace velmora::emu::gdb
