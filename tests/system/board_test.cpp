// The test-facing board: frames and console text from the modem UART, the frame encoder,
// waiting for output, and the run counters.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>

#include "tests/system/support.h"

namespace velmora::emu {
namespace {

using test::test_image;

TEST(FrameCodec, EncodesPayloadEscapesForThePhoneAndEverythingLikeThePhone) {
  // A frame is flag 0x7E, address, control 0x03, payload, flag 0x7E. Ordinary payload bytes such
  // as 'a' pass through unchanged.
  EXPECT_EQ(encode_frame(10, "abc"), (std::vector<uint8_t>{0x7E, 0x0A, 0x03, 'a', 'b', 'c', 0x7E}));
  std::vector<uint8_t> special{0x00, 0x7D, 0x7E};
  // An escaped byte becomes 0x7D followed by the byte XOR 0x20: 0x00 gives 7D 20, 0x7D gives 7D 5D
  // and 0x7E gives 7D 5E.
  EXPECT_EQ(encode_frame(5, special),
            (std::vector<uint8_t>{0x7E, 0x05, 0x03, 0x7D, 0x20, 0x7D, 0x5D, 0x7D, 0x5E, 0x7E}));
  EXPECT_EQ(encode_frame(0, std::vector<uint8_t>{}), (std::vector<uint8_t>{0x7E, 0x00, 0x03, 0x7E}))
      << "the phone's receiver reads the address as it comes";
  // Here the zero address is escaped as 7D 20 as well, while the control byte 0x03 still goes out
  // as it is.
  EXPECT_EQ(encode_frame(0, std::vector<uint8_t>{}, HeaderEscaping::Everything),
            (std::vector<uint8_t>{0x7E, 0x7D, 0x20, 0x03, 0x7E}));
}

TEST(FrameCodec, DecoderUndoesEscapesAndSkipsNoiseAndDoubleFlags) {
  FrameDecoder d;
  // Two bytes before the first flag are the noise. Then come three frames: address 0x0A with "hi";
  // an escaped address (7D 20 is 0) with the escaped payload 7D 5E, which is 0x7E; and address
  // 0x80 with no payload. Each closing flag but the last is followed at once by the next opening
  // flag, and that pair must not count as an empty frame.
  std::vector<uint8_t> wire{'x',  'y',  0x7E, 0x0A, 0x03, 'h',  'i',  0x7E, 0x7E, 0x7D,
                            0x20, 0x03, 0x7D, 0x5E, 0x7E, 0x7E, 0x80, 0x03, 0x7E};
  for (uint8_t b : wire) d.feed(b);
  ASSERT_EQ(d.frames().size(), 3u);
  EXPECT_EQ(d.frames()[0].dlci, 10);
  EXPECT_EQ(d.frames()[0].text(), "hi");
  EXPECT_EQ(d.frames()[1].dlci, 0);
  EXPECT_EQ(d.frames()[1].payload, std::vector<uint8_t>{0x7E});
  EXPECT_EQ(d.frames()[2].dlci, 128);
  EXPECT_TRUE(d.frames()[2].payload.empty());
  EXPECT_EQ(d.stray_bytes(), 2u);
  // The same decoder goes on from where the first stream left it, so this frame is appended and is
  // read with back().
  for (const auto& bytes :
       {encode_frame(5, std::vector<uint8_t>{0, 0x7D, 0x7E, 0x03}, HeaderEscaping::Everything)})
    for (uint8_t b : bytes) d.feed(b);
  EXPECT_EQ(d.frames().back().payload, (std::vector<uint8_t>{0, 0x7D, 0x7E, 0x03})) << "round trip";
}

TEST(Board, GathersConsoleTextAndFramesFromTheModemUart) {
  Board board(test_image("frames"));
  EXPECT_TRUE(board.run_until_console("Hello ", 50_ms));
  EXPECT_TRUE(board.run_until_console("World!\n", 50_ms));
  EXPECT_TRUE(board.run_until_frame(5, 50_ms));
  // The wait has its own position in the text: "Hello" is not found twice, yet console_text()
  // below still returns everything from the start.
  EXPECT_FALSE(board.run_until_console("Hello", 5_ms)) << "matched text is consumed";
  const auto& frames = board.modem().frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[2].dlci, 5);
  EXPECT_EQ(frames[2].payload, (std::vector<uint8_t>{0x00, 0x7D, 0x7E, 0x41}));
  EXPECT_EQ(frames[3].dlci, 0);
  EXPECT_EQ(board.console_text(), "Hello World!\n");
  EXPECT_LT(frames[0].time, frames[1].time);
  EXPECT_FALSE(board.stopped());
}

TEST(Board, SchedulesHostInputAndLogsRegisterAccesses) {
  BoardOptions opts;
  opts.modem_rx_trigger = 60;  // only the time-out interrupt drains
  Board board(test_image("uart_rx"), opts);
  Machine& m = board.machine();
  // Recording starts only once the image has reached its wait loop. Set-up accesses to the UART
  // would otherwise come first in the log, and front() would not be the handler's.
  ASSERT_EQ(m.run_to(m.symbol("wait_loop"), 1_ms), RunResult::Condition);
  board.record("uart_modem");
  Cycles at = board.now() + 2_ms;
  board.modem().send_at(at, {'x', 'y'});
  ASSERT_TRUE(board.run_until([&] { return m.read32(m.symbol("event_count")) == 1; }, 10_ms));
  Cycles ct = board.modem().uart().char_time();
  const auto& log = board.access_log("uart_modem");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front().address, 0xFFFF5802u) << "the handler reads IIR first";
  EXPECT_FALSE(log.front().write);
  // The mask drops the two top bits, which report the FIFOs as enabled. 0x0C is the character
  // time-out interrupt, with bit 0 clear because an interrupt is pending.
  EXPECT_EQ(log.front().value & 0x3F, 0x0Cu);
  // Two character times for 'x' and 'y' to arrive, then four of silence before the time-out fires.
  // The upper bound leaves 500 cycles for entering the handler.
  EXPECT_GE(log.front().time, at + 2 * ct + 4 * ct);
  EXPECT_LE(log.front().time, at + 2 * ct + 4 * ct + 500);
}

TEST(Board, WaitsForARegisterWriteAndReportsTimeOuts) {
  Board board(test_image("frames"));
  Cycles before = board.now();
  EXPECT_TRUE(board.run_until_write(0xFFFF5803, 1_ms)) << "the UART's LCR";
  // Shows that the wait ended at the write itself and did not use up its limit.
  EXPECT_LT(board.now() - before, 1_ms);
  EXPECT_FALSE(board.run_until_write(0xFFFE3800, 2_ms)) << "timer 1 is never touched";
  // A wait that returns false may also mean a halted machine; this check makes it a plain
  // time-out.
  EXPECT_FALSE(board.stopped());
}

TEST(Board, CountsInterruptsAndStackUse) {
  Board board(test_image("irq_fiq"));
  Machine& m = board.machine();
  uint32_t loads[2] = {100, 300};
  // The values must be in RAM before the image runs, as nothing else here sets them.
  m.write_ram(m.symbol("loads"), loads, sizeof loads);
  ASSERT_EQ(m.run_to(m.symbol("done"), 10_ms), RunResult::Condition);
  EXPECT_EQ(m.counters().irqs, 1u);
  EXPECT_EQ(m.counters().fiqs, 1u);
  // Two registers of four bytes each. Stack use is tracked per processor mode, so the supervisor
  // stack stays at 0 below.
  EXPECT_EQ(m.stack_used(StackId::Fiq), 8u) << "push {r0, r1}";
  EXPECT_EQ(m.stack_used(StackId::Irq), 8u);
  EXPECT_EQ(m.stack_used(StackId::Svc), 0u);
  EXPECT_GT(m.counters().instructions, 50u);
  EXPECT_EQ(board.symbol("_start"), kImageEntry);
}

// A minimal ARM ELF executable with one loadable segment.
std::string write_elf(const std::string& name, uint32_t load_address) {
  // 52 bytes of ELF header, 32 of program header and 4 of code end at 88; the rest of the 96
  // bytes, like every field not set below, stays zero.
  std::vector<uint8_t> f(0x60, 0);
  auto put16 = [&](size_t off, uint16_t v) {
    f[off] = uint8_t(v);
    f[off + 1] = uint8_t(v >> 8);
  };
  auto put32 = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; i++) f[off + i] = uint8_t(v >> (8 * i));
  };
  // After the magic number: 32-bit class, little-endian data, version 1. The put helpers write the
  // low byte first to match.
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::copy(std::begin(ident), std::end(ident), f.begin());
  put16(16, 2);   // executable
  put16(18, 40);  // ARM
  put32(20, 1);
  put32(24, load_address);  // entry
  put32(28, 52);            // program headers
  put16(40, 52);
  put16(42, 32);
  put16(44, 1);
  put32(52, 1);     // PT_LOAD
  // The code follows both headers directly: 52 + 32 = 84 = 0x54, the offset written to last.
  put32(56, 0x54);  // offset
  put32(60, load_address);
  put32(64, load_address);
  put32(68, 4);  // filesz
  put32(72, 4);
  put32(84, 0xEAFFFFFE);  // b .
  // The name picks the file, so callers that need separate images must pass different names; an
  // existing file is overwritten.
  std::string path = ::testing::TempDir() + name;
  FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(f.data(), 1, f.size(), out);
  std::fclose(out);
  return path;
}

TEST(Board, RefusesImagesThatDoNotFitTheFlashLayout) {
  // Caught by hand because the message matters here, and EXPECT_THROW checks only the type.
  try {
    Board board(write_elf("at_3000.elf", 0x3000));
    FAIL() << "accepted an image at 0x3000";
  } catch (const ImageError& e) {
    EXPECT_NE(std::string(e.what()).find("image does not start at 0x2000 (lowest load address "
                                         "0x00003000)"),
              std::string::npos)
        << e.what();
  }
  EXPECT_THROW(Board(write_elf("in_ram.elf", 0x800000)), ImageError);
  // Loaded, but four bytes at 0x2000 leave the entry point erased: the stand-in jumps there.
  Board erased(write_elf("at_2000.elf", 0x2000));
  EXPECT_FALSE(erased.run_for(1_ms));
  EXPECT_EQ(erased.stop_report().kind, StopKind::UndefinedInstruction);
  // The header written by write_elf gives 0x2000 as its entry, but the stop is at kImageEntry:
  // execution does not begin at the ELF entry field.
  EXPECT_EQ(erased.stop_report().pc, kImageEntry);
  EXPECT_EQ(erased.stop_report().value, 0xFFFFFFFFu) << "erased flash";

  try {
    Board board("/bin/sh");
    FAIL() << "accepted a host executable";
  } catch (const ImageError& e) {
    // 62 is the ELF machine number of x86-64, so this text is what a host of that kind produces.
    EXPECT_NE(std::string(e.what()).find("not an ARM executable (machine 62)"), std::string::npos)
        << e.what();
  }
  // A file that cannot be opened raises the same exception type as a bad image.
  EXPECT_THROW(Board("/nonexistent/velmora.elf"), ImageError);
}

}  // namespace
}  // namespace velmora::emu
