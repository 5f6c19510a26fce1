// A console line in its colours: the firmware's colour sequences split it into coloured runs;
// no sequence and no other control byte is left in the text.
#include "emulator/frontend/console_colours.h"

#include <gtest/gtest.h>

namespace velmora::emu::test {
namespace {

constexpr int8_t kNone = ConsoleColour::kDefault;
constexpr ConsoleColour kPlain{};
// Foreground, background, bold: SGR parameter 34 gives colour 4, as 34 - 30.
constexpr ConsoleColour kBoldBlue{4, kNone, true};

TEST(ConsoleColours, SplitALineIntoRunsOfOneColour) {
  struct Case {
    const char* what;
    std::string line;
    std::vector<ConsoleSpan> spans;
  };
  // Bright colours follow the eight normal ones: 92 gives 92 - 90 + 8 = 10, and 104 gives 104 -
  // 100 + 8 = 12. After 38 or 48, a 5 takes one more number and a 2 takes three, so in
  // 48;2;1;2;3;32 only the 32 is left to set the foreground to 2. Attributes last until changed:
  // the bold set before x still holds for y.
  const Case cases[] = {
      {"plain text", "key=5 pressed", {{"key=5 pressed", kPlain}}},
      {"an empty line", "", {}},
      {"the charger's message",
       "\x1b[34;1mCHARGER: external voltage connected!\x1b[0m",
       {{"CHARGER: external voltage connected!", kBoldBlue}}},
      {"text after the reset", "\x1b[34;1mon\x1b[0m done", {{"on", kBoldBlue}, {" done", kPlain}}},
      {"a reset without parameters", "\x1b[31mred\x1b[mplain", {{"red", {1}}, {"plain", kPlain}}},
      {"runs of one colour joined", "a\x1b[0mb\x1b[mc", {{"abc", kPlain}}},
      {"bright and background colours", "\x1b[92;104mx", {{"x", {10, 12}}}},
      {"defaults back one by one",
       "\x1b[1;33;41ma\x1b[39mb\x1b[49;22mc",
       {{"a", {3, 1, true}}, {"b", {kNone, 1, true}}, {"c", kPlain}}},
      {"a colour by number skipped whole",
       "\x1b[38;5;196;1mx\x1b[48;2;1;2;3;32my",
       {{"x", {kNone, kNone, true}}, {"y", {2, kNone, true}}}},
      {"a sequence that is not a colour, escaped", "\x1b[2Jcleared", {{"\\x1b[2Jcleared", kPlain}}},
      {"other control bytes escaped", "bell\x07\x1b[31m!", {{"bell\\x07", kPlain}, {"!", {1}}}},
      {"an absurd parameter", "\x1b[99999999999999999999mx", {{"x", kPlain}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole vector is compared, so an extra empty run, or one colour split over two runs,
    // fails as well.
    EXPECT_EQ(console_spans(c.line), c.spans);
  }
}

}  // namespace
}  // namespace velmora::emu::test
