// Console text cut into lines, and made safe for a terminal, the same way in every program.
#include "emulator/link/console_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "emulator/frontend/console_printer.h"

namespace velmora::emu {
namespace {

TEST(ConsoleLines, PiecesBecomeWholeLinesAndCarriageReturnsGo) {
  ConsoleLines lines;
  std::vector<std::string> out;
  lines.feed("Hel", out);
  // The line begun by the piece before ends here. Feeding appends to out and leaves what it
  // already holds, so the later check lists every line so far.
  lines.feed("lo\r\nWor", out);
  EXPECT_EQ(out, std::vector<std::string>{"Hello"});
  // The second newline directly after the first makes an empty line, which is kept.
  lines.feed("ld\n\nrest", out);
  EXPECT_EQ(out, (std::vector<std::string>{"Hello", "World", ""}));
  EXPECT_EQ(lines.unfinished(), "rest");
  std::vector<std::string> last;
  lines.finish([&](std::string_view l) { last.emplace_back(l); });
  EXPECT_EQ(last, std::vector<std::string>{"rest"});
  // The first finish used up the unfinished text, so a repeated one must not hand on "rest" again.
  lines.finish([&](std::string_view l) { last.emplace_back(l); });  // nothing more
  EXPECT_EQ(last.size(), 1u);
}

TEST(ConsoleLines, TextThatNeverEndsALineIsHandedOnInBoundedPieces) {
  ConsoleLines lines;
  std::vector<std::string> out;
  // Without a newline, each full kMaxLine characters become a line of their own, and the 5 left
  // over wait as unfinished text.
  lines.feed(std::string(3 * ConsoleLines::kMaxLine + 5, 'x'), out);
  ASSERT_EQ(out.size(), 3u);
  for (const auto& l : out) EXPECT_EQ(l.size(), ConsoleLines::kMaxLine);
  EXPECT_EQ(lines.unfinished().size(), 5u);
}

struct SafeCase {
  const char* what;
  std::string in;
  std::string shown;
};

TEST(TerminalSafe, KeepsTheFirmwaresColoursAndEscapesEveryOtherControl) {
  // "\x9b" stands apart from "2J" because a hex escape takes in every hex digit that follows, and
  // 2 is one. The NUL case gives its length, since a string built from a bare literal would end at
  // the NUL.
  const SafeCase cases[] = {
      {"plain text", "key=5 pressed", "key=5 pressed"},
      {"tab", "a\tb", "a\tb"},
      {"the charger's colours", "\x1b[34;1mCHARGER: ON\x1b[0m", "\x1b[34;1mCHARGER: ON\x1b[0m"},
      {"a reset without parameters", "\x1b[m", "\x1b[m"},
      {"a retitle and a clear", "\x1b]0;pwned\x07\x1b[2J", "\\x1b]0;pwned\\x07\\x1b[2J"},
      {"a cursor move", "\x1b[10;10H", "\\x1b[10;10H"},
      {"an unfinished sequence", "\x1b[34", "\\x1b[34"},
      {"backspace and delete", "ab\b\x7f", "ab\\x08\\x7f"},
      {"a carriage return", "over\rwrite", "over\\x0dwrite"},
      {"the 8-bit control introducer", "\x9b" "2J", "\\x9b2J"},
      {"a byte beyond ASCII", "caf\xc3\xa9", "caf\\xc3\\xa9"},
      {"a NUL", std::string("a\0b", 3), "a\\x00b"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_safe(c.in), c.shown) << c.what;
}

TEST(ConsolePrinter, PrintsLinesSafeForATerminalAndOtherChannelsInHex) {
  char* buf = nullptr;
  size_t len = 0;
  // The stream allocates buf itself. buf and len are valid only after a flush or close, so they
  // are read after fclose, and the buffer is freed here.
  std::FILE* out = open_memstream(&buf, &len);
  ASSERT_NE(out, nullptr);
  {
    ConsolePrinter p(out);
    Frame f;
    f.dlci = kConsoleDlci;
    // "half" has no newline, so it is held back while the other channels print and comes out last,
    // at finish.
    std::string text = "\x1b]0;title\x07" "hello\n" "\x1b[34;1mblue\x1b[0m\nhalf";
    f.payload.assign(text.begin(), text.end());
    p.frame(f);
    Frame other;
    other.dlci = 5;
    other.payload = {0x01, 0xff};
    p.frame(other);
    // Infrared bytes arrive one at a time and are gathered into one line until the newline.
    for (char c : std::string("boot\x1b[2J\n")) p.irda(uint8_t(c));
    p.finish();
  }
  std::fclose(out);
  EXPECT_EQ(std::string(buf, len),
            "\\x1b]0;title\\x07hello\n"
            "\x1b[34;1mblue\x1b[0m\n"
            "[channel 5] 01 ff\n"
            "[irda] boot\\x1b[2J\n"
            "half\n");
  std::free(buf);
}

}  // namespace
}  // namespace velmora::emu
