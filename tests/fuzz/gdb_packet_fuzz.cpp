// Fuzz target: the GDB remote protocol as the stub reads it. The input is the debugger's byte
// stream, fed in pieces of sizes the input also chooses; every packet that comes out is read
// as a command. Checked: a packet's payload, framed again, reads back as itself; a command's
// numbers stay within what it may ask for (registers, memory and watchpoint lengths).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "emulator/debug/gdb_packet.h"

using namespace velmora::emu::gdb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  PacketReader reader;
  const size_t piece = 1 + data[0] % 64;
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (size_t at = 0; at < stream.size(); at += piece) reader.feed(stream.substr(at, piece));
  reader.take_interrupt();
  while (auto in = reader.next()) {
    if (in->kind != Input::Kind::Packet) continue;
    if (in->payload.size() > PacketReader::kMaxPacket) abort();
    PacketReader again;
    again.feed(frame(in->payload));
    auto back = again.next();
    if (in->payload.find_first_of("$#") == std::string::npos &&
        (!back || back->kind != Input::Kind::Packet || back->payload != in->payload))
      abort();
    Command c = parse_command(in->payload);
    using Op = Command::Op;
    if ((c.op == Op::ReadRegister || c.op == Op::WriteRegister) && c.reg >= kRegisterCount) abort();
    if ((c.op == Op::ReadMemory || c.op == Op::WriteMemory) && c.length > kMaxMemoryLength) abort();
    if (c.op == Op::WriteMemory && c.bytes.size() != c.length) abort();
    if ((c.op == Op::InsertWatchpoint || c.op == Op::RemoveWatchpoint) &&
        (c.length == 0 || c.length > kMaxMemoryLength))
      abort();
    (void)hex_bytes(c.bytes);
  }
  return 0;
}
