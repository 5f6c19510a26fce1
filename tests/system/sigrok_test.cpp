// The waveform of the real image's first second, read by a tool no one here wrote: sigrok-cli
// (Debian's, with libsigrokdecode's protocol decoders) decodes the modem UART, the SPI bus to
// the TWL3025 and the I2C bus to the LCD, and finds exactly the bytes the board's own logs
// show.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "emulator/observe/waveform.h"
#include "tests/system/observe_support.h"

namespace velmora::emu {
namespace {

struct Decoded {
  std::vector<uint8_t> uart;
  std::vector<uint16_t> spi;
  std::vector<std::vector<uint8_t>> i2c;  // per message: the device address, then its bytes
};

// sigrok-cli's annotations, one a line: "uart-1: 7E", "spi-1: 20A", "i2c-1: Address write: 3C",
// "i2c-1: Data write: 00", "i2c-1: Stop".
Decoded parse(const std::string& text) {
  Decoded d;
  std::istringstream in(text);
  std::vector<uint8_t> message;
  for (std::string line; std::getline(in, line);) {
    auto hex = [&](size_t from) { return unsigned(std::stoul(line.substr(from), nullptr, 16)); };
    if (line.rfind("uart-1: ", 0) == 0) {
      d.uart.push_back(uint8_t(hex(8)));
    } else if (line.rfind("spi-1: ", 0) == 0) {
      d.spi.push_back(uint16_t(hex(7)));
    } else if (line.rfind("i2c-1: Address write: ", 0) == 0) {
      message = {uint8_t(hex(22))};
    } else if (line.rfind("i2c-1: Data write: ", 0) == 0) {
      message.push_back(uint8_t(hex(19)));
    } else if (line == "i2c-1: Stop") {
      d.i2c.push_back(message);
    }
  }
  return d;
}

TEST(Sigrok, DecodesTheConsoleTheAnalogBasebandAndTheLcdFromTheTrace) {
  test::TempDir dir;
  const std::string vcd = dir / "first-seconds.vcd";
  Board board(test::firmware_image());
  board.abb().record();
  std::vector<std::vector<uint8_t>> messages;
  board.i2c().add_message_listener([&](const I2cMessage& m) {
    std::vector<uint8_t> bytes{m.device};
    bytes.insert(bytes.end(), m.bytes.begin(), m.bytes.end());
    messages.push_back(bytes);
  });
  {
    std::ofstream out(vcd);
    Waveform waveform(board, out, {0, kNever, {"uart_modem", "spi", "i2c"}});
    ASSERT_TRUE(board.run_for(1_s));
    // Up to a moment when no byte is on any of the three buses, and a little after.
    ASSERT_TRUE(board.run_until(
        [&] {
          return board.modem().uart().tx_fifo_level() == 0 && !board.spi().busy() &&
                 !board.i2c().active();
        },
        100_ms));
    board.run_for(1_ms);  // the trace goes on past the last edge
    waveform.finish();
  }

  std::string out;
  int rc = test::run_command(
      "sigrok-cli -I vcd:compress=200000:downsample=4 -i " + vcd +
          " -P uart:baudrate=116071:tx=modem_tx"
          " -P spi:clk=spi_clk:mosi=spi_mosi:miso=spi_miso:cs=spi_ncs0:wordsize=16"
          " -P i2c:scl=i2c_scl:sda=i2c_sda"
          " -A uart=tx-data,spi=mosi-data,i2c=address-write:data-write:stop",
      out);
  ASSERT_EQ(rc, 0) << "sigrok-cli (scripts/setup-deps installs it): " << out;
  Decoded d = parse(out);

  std::vector<uint8_t> sent;
  for (const auto& b : board.modem().received()) sent.push_back(b.byte);
  EXPECT_EQ(d.uart, sent);
  EXPECT_GE(board.modem().frames().size(), 5u);  // the console frames of the start-up
  EXPECT_NE(board.console_text().find("entering interrupt loop"), std::string::npos);

  std::vector<uint16_t> words;
  for (const auto& w : board.abb().words()) words.push_back(w.word);
  EXPECT_EQ(d.spi, words);
  EXPECT_GE(words.size(), 5u);

  EXPECT_EQ(d.i2c, messages);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front()[0], 0x3C);
  EXPECT_EQ(messages.front()[1], 0x00) << "the LCD's set-up: a command message";
  bool flushed = false;
  for (const auto& m : messages) flushed |= m.size() > 2 && m[1] == 0x40;
  EXPECT_TRUE(flushed) << "no display data message (a flush)";
}

}  // namespace
}  // namespace velmora::emu
