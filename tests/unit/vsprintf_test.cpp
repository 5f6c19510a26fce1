// The formatter: conversions and their deliberate differences from the standard family, the
// output limit, %n, and printf's buffer.
#include "lib/vsprintf.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "hw/cpsr.h"
#include "lib/ctype.h"
#include "lib/printf.h"
#include "lib/string.h"
#include "tests/unit/transport_fixture.h"

namespace velmora {
namespace {

// No format attribute here: the table uses directives the compiler's checker rejects.
int format(char* buf, size_t size, const char* fmt, ...) {
  // Collects the variable arguments into the va_list that vsnprintf takes. The usual promotions
  // apply on the way, so a table entry must pass the type its directive reads, which is why some
  // rows carry casts.
  va_list args;
  va_start(args, fmt);
  const int n = vsnprintf(buf, size, fmt, args);
  va_end(args);
  return n;
}

// Keeps the result beside the expectation, so the checking loop can report a mismatch together
// with its format string.
struct Row {
  const char* fmt;
  std::string expect;
  std::string got;
  int got_len;
};

// Formats at once and copies the text out of the local buffer. The 0x55 fill means a missing
// terminator shows up as trailing U characters instead of being hidden by a stray zero.
template <typename... A>
Row row(const char* fmt, std::string expect, A... args) {
  char buf[512];
  std::memset(buf, 0x55, sizeof buf);
  const int n = format(buf, sizeof buf, fmt, args...);
  return {fmt, std::move(expect), buf, n};
}

TEST(Vsnprintf, Conversions) {
  // Rows ending in a plain %d check that an unknown directive consumes no argument: "%-08.3lk|%d"
  // prints "%k", dropping flags, width, precision and qualifier, and the 3 still reaches %d. In
  // "%hhd" the first h is taken as the qualifier and the second as an unknown conversion, so "%h"
  // is printed and the d follows as text. Narrowing is visible in %hu, where 0x12345 becomes
  // 0x2345, or 9029, and in %c, where 0x141 becomes 0x41, or A.
  const Row rows[] = {
      row("plain", "plain"),
      row("%d|%i", "42|-7", 42, -7),
      row("%d", "-2147483648", INT_MIN),
      row("%u", "4294967295", -1),
      row("%-5d|", "-3   |", -3),
      row("%05d", "-0003", -3),
      row("%+d", "+3", 3),
      row("% d", " 3", 3),
      row("%+ d", "+3", 3),
      row("%04x", "00ab", 0xAB),
      row("%08X", "0000001F", 0x1F),
      row("%#010x", "0x00000012", 0x12),
      row("%#X", "0XFF", 255),
      row("%o|%#o", "10|010", 8, 8),
      row("%-#6x|", "0x1f  |", 0x1F),
      // Differences from the standard family, on purpose.
      row("%#x|%#o", "0x0|00", 0, 0),
      row("%.0d", "0", 0),
      row("%.d", "0", 0),
      row("%08.3d", "00000005", 5),
      row("%6.3d|", "   005|", 5),
      row("%p", "00800100", reinterpret_cast<void*>(0x800100)),
      row("%10p", "      1234", reinterpret_cast<void*>(0x1234)),
      row("%#p", "0x800100", reinterpret_cast<void*>(0x800100)),
      row("%010p", "0000001234", reinterpret_cast<void*>(0x1234)),
      row("%zd", "4294967295", static_cast<size_t>(0xFFFFFFFFu)),
      row("%Zu", "7", static_cast<size_t>(7)),
      row("%tx", "ffffffffffffffff", static_cast<ptrdiff_t>(-1)),
      row("%tu", "18446744073709551614", static_cast<ptrdiff_t>(-2)),
      row("%td", "-5", static_cast<ptrdiff_t>(-5)),
      row("%f %e %g|%d", "%f %e %g|7", 7),
      // Qualifiers.
      row("%lld|%Ld", "-1|-1", -1LL, -1LL),
      row("%llx", "123456789abcdef0", 0x123456789ABCDEF0ULL),
      row("%Lo", "1777777777777777777777", ~0ULL),
      row("%llu", "18446744073709551615", ~0ULL),
      // Decimal digits of values across the 32-bit boundary and with every digit in use.
      row("%llu|%llu", "4294967296|10000000000000000000", 0x100000000ULL,
          10000000000000000000ULL),
      row("%lld", "-1234567890123456789", -1234567890123456789LL),
      row("%hu", "9029", 0x12345),
      row("%hd", "-1", 0xFFFF),
      row("%hx", "ffff", -1),
      row("%ld|%lu", "-1|4294967295", -1L, 0xFFFFFFFFUL),
      row("%hhd|%d", "%hd|5", 5),
      row("%jd|%d", "%jd|5", 5),
      row("%qd|%d", "%qd|5", 5),
      // Text and characters.
      row("%.2s", "ab", "abc"),
      row("%5s", "   ab", "ab"),
      row("%-5s|", "ab   |", "ab"),
      row("%5.1s", "    a", "abc"),
      row("%3c", "  a", 'a'),
      row("%-3c|", "a  |", 'a'),
      row("%03c", "  a", 'a'),
      row("%c", "A", 0x141),
      row("%s|%.3s", "(null)|(nu", static_cast<const char*>(nullptr),
          static_cast<const char*>(nullptr)),
      // Widths and precisions from arguments.
      row("%*d", "   42", 5, 42),
      row("%*d|", "42   |", -5, 42),
      row("%.*d", "0007", 4, 7),
      row("%.*d", "7", -1, 7),
      row("%-*s|", "ab  |", 4, "ab"),
      // Percent signs and directives that are not conversions.
      row("%5%", "%"),
      row("%%|%d", "%|3", 3),
      row("%k|%d", "%k|3", 3),
      row("%-08.3lk|%d", "%k|3", 3),
      row("abc%", "abc%"),
      row("abc%-5", "abc%"),
      row("abc%l", "abc%"),
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.got, r.expect) << "format \"" << r.fmt << "\"";
    // The returned length is checked apart from the text, since the copy in got ends at the first
    // zero byte and says nothing about the count.
    EXPECT_EQ(r.got_len, static_cast<int>(r.expect.size())) << "format \"" << r.fmt << "\"";
  }
}

TEST(Vsnprintf, StoresAtMostSizeBytesAndReturnsTheFullLength) {
  struct Case {
    size_t size;
    const char* stored;  // null: nothing stored at all
  };
  // The size includes the terminator: size 4 stores "123" and a zero, size 1 only the zero. The
  // result stays 5 throughout, which lets a caller detect truncation.
  constexpr Case cases[] = {
      {0, nullptr}, {1, ""}, {2, "1"}, {4, "123"}, {5, "1234"}, {6, "12345"}, {100, "12345"},
  };
  for (const auto& c : cases) {
    char buf[128];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(format(buf, c.size, "%d", 12345), 5) << "size " << c.size;
    if (!c.stored) {
      EXPECT_EQ(buf[0], '#') << "size " << c.size;
      continue;
    }
    const size_t len = std::strlen(c.stored);
    EXPECT_EQ(std::string(buf, len), c.stored) << "size " << c.size;
    EXPECT_EQ(buf[len], 0) << "size " << c.size;
    EXPECT_EQ(buf[len + 1], '#') << "size " << c.size << ": a byte beyond the output was written";
  }

  char buf[8] = "#######";
  EXPECT_EQ(format(buf, 0, "abc"), 3);
  // With size 0 the buffer is not touched, so a null pointer is allowed and the call just
  // measures: three characters plus two.
  EXPECT_EQ(format(nullptr, 0, "%s%d", "abc", 12), 5);
  EXPECT_STREQ(buf, "#######");
  // Sizes with bit 31 set, negative as a signed 32-bit number, are refused: the result is 0
  // instead of 3 and nothing is stored.
  for (size_t huge : {size_t{0x80000000u}, size_t{0xFFFFFFFFu}}) {
    EXPECT_EQ(format(buf, huge, "abc"), 0);
    EXPECT_STREQ(buf, "#######");
  }
}

TEST(Vsnprintf, PercentNStoresTheCountWhetherOrNotItFitted) {
  char buf[16];
  int n = -1;
  format(buf, sizeof buf, "ab%ncd", &n);
  EXPECT_EQ(n, 2);
  EXPECT_STREQ(buf, "abcd");
  n = -1;
  // Size 1 leaves room for the terminator only, but %n still stores 2 because it counts characters
  // produced, not characters kept.
  EXPECT_EQ(format(buf, 1, "ab%ncd", &n), 4);
  EXPECT_EQ(n, 2);
  // The start value exposes a narrow store: writing only the low 16 bits would leave 0x7FFF0003
  // instead of 3.
  int whole = 0x7FFFFFFF;
  format(buf, sizeof buf, "xyz%hn", &whole);
  EXPECT_EQ(whole, 3) << "the qualifier is ignored: a whole int is stored";
}

TEST(Vsnprintf, HugeWidthsCountWithoutWriting) {
  char buf[4];
  // Padding past the limit is counted but not stored, so the four-byte buffer gets three spaces
  // and the terminator while the result is the full width.
  EXPECT_EQ(format(buf, sizeof buf, "%100000d", 1), 100000);
  EXPECT_STREQ(buf, "   ");
  EXPECT_EQ(format(buf, sizeof buf, "%.70000d", 1), 70000);
  EXPECT_STREQ(buf, "000");
}

TEST(Strings, LengthsAndClasses) {
  EXPECT_EQ(strlen(""), 0u);
  EXPECT_EQ(strlen("abc"), 3u);
  const char unterminated[3] = {'a', 'b', 'c'};
  EXPECT_EQ(strnlen(unterminated, 3), 3u);  // ASan would catch a read past the array
  EXPECT_EQ(strnlen("ab", 10), 2u);
  EXPECT_EQ(strnlen("abc", 0), 0u);

  struct Class {
    int from, to;
    unsigned char bits;
  };
  constexpr Class classes[] = {
      {0x00, 0x08, 0x08}, {0x09, 0x0D, 0x28}, {0x0E, 0x1F, 0x08}, {0x20, 0x20, 0xA0},
      {0x21, 0x2F, 0x10}, {0x30, 0x39, 0x04}, {0x3A, 0x40, 0x10}, {0x41, 0x46, 0x41},
      {0x47, 0x5A, 0x01}, {0x5B, 0x60, 0x10}, {0x61, 0x66, 0x42}, {0x67, 0x7A, 0x02},
      {0x7B, 0x7E, 0x10}, {0x7F, 0x7F, 0x08}, {0x80, 0x9F, 0x00}, {0xA0, 0xA0, 0xA0},
      {0xA1, 0xBF, 0x10}, {0xC0, 0xD6, 0x01}, {0xD7, 0xD7, 0x10}, {0xD8, 0xDE, 0x01},
      {0xDF, 0xF6, 0x02}, {0xF7, 0xF7, 0x10}, {0xF8, 0xFF, 0x02},
  };
  // The ranges are inclusive and follow one another without gaps, so a total of 256 shows that
  // each table entry was compared.
  int covered = 0;
  for (const auto& c : classes) {
    for (int ch = c.from; ch <= c.to; ++ch, ++covered)
      EXPECT_EQ(_ctype[ch], c.bits) << "character 0x" << std::hex << ch;
  }
  EXPECT_EQ(covered, 256);
  EXPECT_TRUE(isdigit('7'));
  EXPECT_FALSE(isdigit('a'));
  EXPECT_TRUE(isxdigit('F'));
  // Digits carry 0x04 and A to F carry 0x40, with no bit common to both, so isxdigit has to accept
  // either.
  EXPECT_TRUE(isxdigit('9'));
}

class Printf : public testing::TransportTest {
 protected:
  // The base class resets the transport first; sercomm_init must come after it, because a later
  // reset would undo the setup.
  void SetUp() override {
    TransportTest::SetUp();
    sercomm_init();
  }
  // Pulling empties the transmit queue, so each call returns only the text printed since the last
  // one.
  static std::string console() {
    return testing::console_text(testing::decode_frames(testing::pull_all()));
  }
};

TEST_F(Printf, SendsAtMost1023CharactersAndReturnsTheFullLength) {
  // The lengths are 1022 + 1 + 977 = 2000. The newline is character 1023, the last one sent, so
  // none of the b characters may appear.
  const std::string text = std::string(1022, 'a') + "\n" + std::string(977, 'b');
  EXPECT_EQ(printf("%s", text.c_str()), 2000);
  EXPECT_EQ(console(), text.substr(0, 1023));
}

TEST_F(Printf, PutsAddsNoNewline) {
  // The result is one less than the number of characters sent: 2 for "abc" and 0 for a lone
  // newline.
  EXPECT_EQ(puts("abc"), 2);
  EXPECT_EQ(puts("\n"), 0);
  EXPECT_EQ(console(), "abc\n");
}

// An interrupt handler that prints, as the key report of the tick does.
void handler_prints() { printf("IRQ %s\n", "report"); }

TEST_F(Printf, AnInterruptNeverSplitsOrSpoilsAMainLoopLine) {
  // The interrupt line rises at the k-th status write of a main-loop printf and is taken at the
  // first moment IRQ is unmasked, as the processor would. Try every k.
  const std::string main_line = "main " + std::string(40, 'm') + " 12345\n";
  const std::string irq_line = "IRQ report\n";
  int interrupted = 0;
  for (int k = 1; k <= 8; ++k) {
    testing::reset_transport();
    sercomm_init();
    bus.cpsr = 0x13;
    int writes = 0;
    bool pending = false, taken = false, in_main = false;
    bus.on_cpsr_write = [&](uint8_t c) {
      if (!in_main || taken) return;
      if (++writes == k) pending = true;
      if (pending && !(c & hw::CPSR_I)) {
        // Set before the handler runs, because its own printf writes the status register too and
        // would otherwise re-enter this callback.
        taken = true;
        const uint32_t saved = bus.cpsr;
        bus.cpsr = (saved & ~0xFFu) | 0x92;  // IRQ mode, IRQ masked
        handler_prints();
        bus.cpsr = saved;
      }
    };
    in_main = true;
    printf("main %s %d\n", std::string(40, 'm').c_str(), 12345);
    in_main = false;
    bus.on_cpsr_write = nullptr;
    const std::string out = console();
    // When k exceeds the number of status writes, or no unmasking follows the k-th, the interrupt
    // is never taken and only the main line may appear.
    if (!taken) {
      EXPECT_EQ(out, main_line) << "k=" << k;
      continue;
    }
    ++interrupted;
    // Either order is correct, depending on whether the interrupt came before or after the main
    // line was handed over. A mixture of the two is not.
    EXPECT_TRUE(out == main_line + irq_line || out == irq_line + main_line)
        << "k=" << k << ": " << out;
  }
  // Without this floor the test could pass with the interrupt never taken in any round.
  EXPECT_GE(interrupted, 4);
}

TEST_F(Printf, MasksIrqAndFiqFromFormatToHandOff) {
  // The bus sees no access while text is formatted; to show the mask comes first, the first
  // status write changes the argument, which only a format after the mask can see.
  char arg[] = "before";
  bus.on_cpsr_write = [&](uint8_t) {
    // The replacement has the same length as "before", so it fits the array. printf holds only a
    // pointer to it and therefore formats whatever is there after the first status write.
    if (std::strcmp(arg, "before") == 0) std::strcpy(arg, "masked");
  };
  bus.cpsr_writes.clear();
  printf("%s\n", arg);
  bus.on_cpsr_write = nullptr;
  // Copied before console() runs, so status writes made while pulling the output cannot join the
  // sequence under test.
  const std::vector<uint8_t> writes = bus.cpsr_writes;
  EXPECT_EQ(console(), "masked\n");
  ASSERT_FALSE(writes.empty());
  // 0xD3 is supervisor mode 0x13 plus 0xC0, the IRQ and FIQ mask bits. Those bits must stay set in
  // each write but the last, which restores 0x13.
  EXPECT_EQ(writes.front(), 0xD3);
  EXPECT_EQ(writes.back(), 0x13);
  for (size_t i = 0; i + 1 < writes.size(); ++i) EXPECT_EQ(writes[i] & 0xC0, 0xC0) << "write " << i;
}

}  // namespace
}  // namespace velmora
