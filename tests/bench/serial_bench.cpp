// make bench, serial section: cycle costs of the modem UART's interrupt path and of console
// output, and the echo channel's throughput, measured on the virtual board with the real
// image. Virtual time is deterministic, so every number is exact for a given image.
//
//   serial_bench [firmware.elf]
#include <cstdio>
#include <string>
#include <vector>

#include "emulator/board.h"

namespace velmora::emu {
namespace {

constexpr uint32_t kIrqVector = 0x18;
constexpr uint32_t kRamBase = 0x800000;
// Instructions after the profiling label: the one load that restores the registers and returns,
// ARM code from flash (8 cycles) or from SRAM (1 cycle).
constexpr Cycles kIrqTailInstructions = 1;

// Goal lines: "goal  <figure>: <value> (goal <op> <target>) met|NOT MET".
void goal(const char* figure, const std::string& value, const char* op, const std::string& target,
          bool met) {
  std::printf("goal  %s: %s (goal %s %s) %s\n", figure, value.c_str(), op, target.c_str(),
              met ? "met" : "NOT MET");
}

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

bool boot(Board& board) {
  return board.run_until(
      [&] { return board.console_text().find("entering interrupt loop\n") != std::string::npos; },
      5_s);
}

// Runs for span and adds up the cycles spent from the IRQ vector to the end of each handler.
struct IrqProfile {
  Cycles irq_cycles = 0;
  uint64_t irqs = 0;
};

IrqProfile profile_irqs(Board& board, Cycles span) {
  Machine& m = board.machine();
  const uint32_t leave = m.symbol("velmora_irq_leave");
  const Cycles tail = kIrqTailInstructions * (leave >= kRamBase ? 1 : 8);
  const Cycles end = m.now() + span;
  IrqProfile p;
  while (m.now() < end) {
    if (m.run_to(kIrqVector, end - m.now()) != RunResult::Condition) break;
    const Cycles t0 = m.now();
    if (m.run_to(leave, 10_ms) != RunResult::Condition) break;
    p.irq_cycles += m.now() - t0 + tail;
    p.irqs++;
  }
  return p;
}

std::vector<uint8_t> plain_payload(size_t n, uint8_t salt) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i < n; i++) v.push_back(static_cast<uint8_t>('A' + (i + salt) % 26));
  return v;
}

// Frames for a channel nobody listens to: the receive path alone, no printing.
double receive_cost(const std::string& image) {
  Board idle(image);
  Board busy(image);
  if (!boot(idle) || !boot(busy)) {
    std::printf("receive: the image did not boot\n");
    return -1;
  }
  idle.run_for(500_ms);
  busy.run_for(500_ms);

  std::vector<uint8_t> wire;
  for (int i = 0; i < 40; i++) {
    auto f = encode_frame(7, plain_payload(200, static_cast<uint8_t>(i)));
    wire.insert(wire.end(), f.begin(), f.end());
  }
  const Cycles span = Cycles{wire.size() + 8} * busy.modem().uart().char_time();
  busy.modem().send(wire);
  const IrqProfile base = profile_irqs(idle, span);
  const IrqProfile load = profile_irqs(busy, span);
  const double per_byte = double(load.irq_cycles - base.irq_cycles) / double(wire.size());
  const double char_cycles = double(busy.modem().uart().char_time());
  std::printf(
      "receive: %zu bytes in %llu interrupts: %.0f cycles per byte in IRQ mode "
      "(%.1f%% of a character time of %.0f cycles)\n",
      wire.size(), static_cast<unsigned long long>(load.irqs - base.irqs), per_byte,
      100.0 * per_byte / char_cycles, char_cycles);
  return per_byte;
}

// A 60-character line printed by the console channel's callback ("Message on console DLCI:
// '...'\n" around 32 characters): the cycles of printf itself, the transmit interrupts that
// put the frame on the wire, and the time until its closing flag has left.
// Returns the cycles a byte on the wire costs in the transmit interrupt.
double console_line_cost(const std::string& image) {
  Board board(image);
  if (!boot(board)) {
    std::printf("console line: the image did not boot\n");
    return -1;
  }
  board.run_for(500_ms);
  Machine& m = board.machine();
  const uint32_t printf_addr = m.symbol("velmora::printf(char const*, ...)");
  const uint32_t free_addr = m.symbol("velmora::msgb_free(velmora::msgb*)");

  const std::string payload(32, 'p');
  board.modem().send_frame(kConsoleDlci, payload);
  if (m.run_to(printf_addr, 1_s) != RunResult::Condition) return -1;
  const Cycles start = m.now();
  if (m.run_to(free_addr, 100_ms) != RunResult::Condition) return -1;  // printf has returned
  const Cycles in_printf = m.now() - start;

  const size_t frames_before = board.modem().frames().size();
  IrqProfile tx;
  while (board.modem().frames().size() == frames_before && m.now() - start < 1_s) {
    const IrqProfile slice = profile_irqs(board, 1_ms);
    tx.irq_cycles += slice.irq_cycles;
    tx.irqs += slice.irqs;
  }
  if (board.modem().frames().size() == frames_before) return -1;
  const Frame& f = board.modem().frames()[frames_before];
  const size_t wire = encode_frame(f.dlci, f.payload, HeaderEscaping::Everything).size();
  std::printf(
      "console line: %zu characters: %llu cycles in printf (main or caller context), "
      "%llu cycles in %llu transmit-side interrupts for %zu bytes on the wire (%.0f a byte), "
      "closing flag on the wire %.2f ms after printf was called\n",
      f.payload.size(), static_cast<unsigned long long>(in_printf),
      static_cast<unsigned long long>(tx.irq_cycles), static_cast<unsigned long long>(tx.irqs),
      wire, double(tx.irq_cycles) / double(wire), to_seconds(f.time - start) * 1e3);
  return double(tx.irq_cycles) / double(wire);
}

// Back-to-back 255-byte frames on the echo channel at full line rate.
struct Echo {
  double throughput = 0;
  uint64_t overruns = 0;
  bool all_back = false;
};

Echo echo_throughput(const std::string& image) {
  Board board(image);
  if (!boot(board)) {
    std::printf("echo: the image did not boot\n");
    return {};
  }
  board.run_for(500_ms);
  const size_t first = board.modem().frames().size();
  constexpr int kFrames = 200;
  size_t sent_bytes = 0;
  for (int i = 0; i < kFrames; i++) {
    auto f = encode_frame(kEchoDlci, plain_payload(255, static_cast<uint8_t>(i)));
    sent_bytes += f.size();
    board.modem().send(f);
  }
  board.run_until([&] { return board.modem().frames().size() >= first + kFrames; }, 20_s);
  const auto& frames = board.modem().frames();
  const size_t echoed = frames.size() - first;
  if (echoed < 2) {
    std::printf("echo: no frames came back\n");
    return {};
  }
  // Between the first and the last echoed frame's closing flags the phone sent echoed - 1
  // whole frames; at full line rate that takes (bytes) character times.
  const Cycles span = frames.back().time - frames[first].time;
  size_t bytes_between = 0;
  for (size_t i = first + 1; i < frames.size(); i++) bytes_between += frames[i].payload.size() + 4;
  const double capacity = double(span) / double(board.modem().uart().char_time());
  std::printf(
      "echo: %zu of %d frames of 255 bytes back (%zu bytes sent), %llu receive "
      "overruns; throughput %.3f of the line capacity\n",
      echoed, kFrames, sent_bytes,
      static_cast<unsigned long long>(board.modem().uart().rx_overruns()),
      double(bytes_between) / capacity);
  return {double(bytes_between) / capacity, board.modem().uart().rx_overruns(),
          echoed == size_t{kFrames}};
}

}  // namespace
}  // namespace velmora::emu

int main(int argc, char** argv) {
  const std::string image = argc > 1 ? argv[1] : VELMORA_FIRMWARE_ELF;
  std::printf("== serial (firmware %s)\n", image.c_str());
  using namespace velmora::emu;
  const double rx = receive_cost(image);
  const double tx = console_line_cost(image);
  const Echo echo = echo_throughput(image);
  goal("receive, cycles a byte in IRQ mode (interrupt entry to return), line rate 115200",
       fmt("%.0f", rx), "<=", "224", rx >= 0 && rx <= 224);
  goal("transmit, cycles a byte in the transmit interrupt", fmt("%.0f", tx), "<=", "224",
       tx >= 0 && tx <= 224);
  goal("echo of back-to-back 255-byte frames",
       fmt("%.4f of line capacity", echo.throughput) + ", " + std::to_string(echo.overruns) +
           " overruns",
       ">=", "0.995, no overruns", echo.all_back && echo.throughput >= 0.995 && echo.overruns == 0);
  return 0;
}
