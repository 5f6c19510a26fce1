// The test-facing board: frames and console text from the modem UART, the frame encoder,
// waiting for output, and the run counters.
#include <gtest/gtest.h>

#include "tests/system/support.h"

namespace velmora::emu {
namespace {

using test::test_image;

TEST(FrameCodec, EncodesPayloadEscapesForThePhoneAndEverythingLikeThePhone) {
  EXPECT_EQ(encode_frame(10, "abc"),
            (std::vector<uint8_t>{0x7E, 0x0A, 0x03, 'a', 'b', 'c', 0x7E}));
  std::vector<uint8_t> special{0x00, 0x7D, 0x7E};
  EXPECT_EQ(encode_frame(5, special),
            (std::vector<uint8_t>{0x7E, 0x05, 0x03, 0x7D, 0x20, 0x7D, 0x5D, 0x7D, 0x5E, 0x7E}));
  EXPECT_EQ(encode_frame(0, std::vector<uint8_t>{}), (std::vector<uint8_t>{0x7E, 0x00, 0x03, 0x7E}))
      << "the phone's receiver reads the address as it comes";
  EXPECT_EQ(encode_frame(0, std::vector<uint8_t>{}, HeaderEscaping::Everything),
            (std::vector<uint8_t>{0x7E, 0x7D, 0x20, 0x03, 0x7E}));
}

TEST(FrameCodec, DecoderUndoesEscapesAndSkipsNoiseAndDoubleFlags) {
  FrameDecoder d;
  std::vector<uint8_t> wire{'x', 'y', 0x7E, 0x0A, 0x03, 'h', 'i', 0x7E, 0x7E, 0x7D, 0x20, 0x03,
                            0x7D, 0x5E, 0x7E, 0x7E, 0x80, 0x03, 0x7E};
  for (uint8_t b : wire) d.feed(b);
  ASSERT_EQ(d.frames().size(), 3u);
  EXPECT_EQ(d.frames()[0].dlci, 10);
  EXPECT_EQ(d.frames()[0].text(), "hi");
  EXPECT_EQ(d.frames()[1].dlci, 0);
  EXPECT_EQ(d.frames()[1].payload, std::vector<uint8_t>{0x7E});
  EXPECT_EQ(d.frames()[2].dlci, 128);
  EXPECT_TRUE(d.frames()[2].payload.empty());
  EXPECT_EQ(d.stray_bytes(), 2u);
  for (const auto& bytes : {encode_frame(5, std::vector<uint8_t>{0, 0x7D, 0x7E, 0x03}, HeaderEscaping::Everything)})
    for (uint8_t b : bytes) d.feed(b);
  EXPECT_EQ(d.frames().back().payload, (std::vector<uint8_t>{0, 0x7D, 0x7E, 0x03})) << "round trip";
}

TEST(Board, GathersConsoleTextAndFramesFromTheModemUart) {
  Board board(test_image("frames"));
  EXPECT_TRUE(board.run_until_console("Hello ", 50_ms));
  EXPECT_TRUE(board.run_until_console("World!\n", 50_ms));
  EXPECT_TRUE(board.run_until_frame(5, 50_ms));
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

TEST(Board, WaitsForARegisterWriteAndReportsTimeOuts) {
  Board board(test_image("frames"));
  Cycles before = board.now();
  EXPECT_TRUE(board.run_until_write(0xFFFF5803, 1_ms)) << "the UART's LCR";
  EXPECT_LT(board.now() - before, 1_ms);
  EXPECT_FALSE(board.run_until_write(0xFFFE3800, 2_ms)) << "timer 1 is never touched";
  EXPECT_FALSE(board.stopped());
}

TEST(Board, CountsInterruptsAndStackUse) {
  Board board(test_image("irq_fiq"));
  Machine& m = board.machine();
  uint32_t loads[2] = {100, 300};
  m.write_ram(m.symbol("loads"), loads, sizeof loads);
  ASSERT_EQ(m.run_to(m.symbol("done"), 10_ms), RunResult::Condition);
  EXPECT_EQ(m.counters().irqs, 1u);
  EXPECT_EQ(m.counters().fiqs, 1u);
  EXPECT_EQ(m.stack_used(StackId::Fiq), 8u) << "push {r0, r1}";
  EXPECT_EQ(m.stack_used(StackId::Irq), 8u);
  EXPECT_EQ(m.stack_used(StackId::Svc), 0u);
  EXPECT_GT(m.counters().instructions, 50u);
  EXPECT_EQ(board.symbol("_start"), kImageEntry);
}

TEST(Board, RefusesImagesThatDoNotFitTheFlashLayout) {
  try {
    Board board("/bin/sh");
    FAIL() << "accepted a host executable";
  } catch (const ImageError& e) {
    EXPECT_NE(std::string(e.what()).find("not an ARM executable (machine 62)"), std::string::npos)
        << e.what();
  }
  EXPECT_THROW(Board("/nonexistent/velmora.elf"), ImageError);
}

}  // namespace
}  // namespace velmora::emu
