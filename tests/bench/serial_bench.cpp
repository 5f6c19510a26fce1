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
// Instructions after the profiling label: two loads and a status write, all from flash.
constexpr Cycles kIrqTail = 3 * 8;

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
  const Cycles end = m.now() + span;
  IrqProfile p;
  while (m.now() < end) {
    if (m.run_to(kIrqVector, end - m.now()) != RunResult::Condition) break;
    const Cycles t0 = m.now();
    if (m.run_to(leave, 10_ms) != RunResult::Condition) break;
    p.irq_cycles += m.now() - t0 + kIrqTail;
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
void receive_cost(const std::string& image) {
  Board idle(image);
  Board busy(image);
  if (!boot(idle) || !boot(busy)) {
    std::printf("receive: the image did not boot\n");
    return;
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
  std::printf("receive: %zu bytes in %llu interrupts: %.0f cycles per byte in IRQ mode "
              "(%.1f%% of a character time of %.0f cycles)\n",
              wire.size(), static_cast<unsigned long long>(load.irqs - base.irqs), per_byte,
              100.0 * per_byte / char_cycles, char_cycles);
}

// A 60-character line printed by the console channel's callback ("Message on console DLCI:
// '...'\n" around 32 characters): the cycles of printf itself, the transmit interrupts that
// put the frame on the wire, and the time until its closing flag has left.
void console_line_cost(const std::string& image) {
  Board board(image);
  if (!boot(board)) {
    std::printf("console line: the image did not boot\n");
    return;
  }
  board.run_for(500_ms);
  Machine& m = board.machine();
  const uint32_t printf_addr = m.symbol("velmora::printf(char const*, ...)");
  const uint32_t free_addr = m.symbol("velmora::msgb_free(velmora::msgb*)");

  const std::string payload(32, 'p');
  board.modem().send_frame(kConsoleDlci, payload);
  if (m.run_to(printf_addr, 1_s) != RunResult::Condition) return;
  const Cycles start = m.now();
  if (m.run_to(free_addr, 100_ms) != RunResult::Condition) return;  // printf has returned
  const Cycles in_printf = m.now() - start;

  const size_t frames_before = board.modem().frames().size();
  IrqProfile tx;
  while (board.modem().frames().size() == frames_before && m.now() - start < 1_s) {
    const IrqProfile slice = profile_irqs(board, 1_ms);
    tx.irq_cycles += slice.irq_cycles;
    tx.irqs += slice.irqs;
  }
  if (board.modem().frames().size() == frames_before) return;
  const Frame& f = board.modem().frames()[frames_before];
  std::printf("console line: %zu characters: %llu cycles in printf (main or caller context), "
              "%llu cycles in %llu transmit-side interrupts, closing flag on the wire %.2f ms "
              "after printf was called\n",
              f.payload.size(), static_cast<unsigned long long>(in_printf),
              static_cast<unsigned long long>(tx.irq_cycles),
              static_cast<unsigned long long>(tx.irqs), to_seconds(f.time - start) * 1e3);
}

// Back-to-back 255-byte frames on the echo channel at full line rate.
void echo_throughput(const std::string& image) {
  Board board(image);
  if (!boot(board)) {
    std::printf("echo: the image did not boot\n");
    return;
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
    return;
  }
  // Between the first and the last echoed frame's closing flags the phone sent echoed - 1
  // whole frames; at full line rate that takes (bytes) character times.
  const Cycles span = frames.back().time - frames[first].time;
  size_t bytes_between = 0;
  for (size_t i = first + 1; i < frames.size(); i++) bytes_between += frames[i].payload.size() + 4;
  const double capacity = double(span) / double(board.modem().uart().char_time());
  std::printf("echo: %zu of %d frames of 255 bytes back (%zu bytes sent), %llu receive "
              "overruns; throughput %.3f of the line capacity\n",
              echoed, kFrames, sent_bytes,
              static_cast<unsigned long long>(board.modem().uart().rx_overruns()),
              double(bytes_between) / capacity);
}

}  // namespace
}  // namespace velmora::emu

int main(int argc, char** argv) {
  const std::string image = argc > 1 ? argv[1] : VELMORA_FIRMWARE_ELF;
  std::printf("== serial (firmware %s)\n", image.c_str());
  velmora::emu::receive_cost(image);
  velmora::emu::console_line_cost(image);
  velmora::emu::echo_throughput(image);
  return 0;
}
