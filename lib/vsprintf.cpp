// lib/vsprintf.cpp: vsnprintf and snprintf.
#include "lib/vsprintf.h"

#include <cstdint>

#include "lib/ctype.h"
#include "lib/string.h"

namespace velmora {
namespace {

const char small_digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
const char large_digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int kPrefixLetter = 33;  // 'x' or 'X'

enum format_flags : int {
  ZEROPAD = 0x01,
  SIGN = 0x02,  // signed conversion
  PLUS = 0x04,
  SPACE = 0x08,
  LEFT = 0x10,
  SPECIAL = 0x20,  // alternate form
  LARGE = 0x40,    // upper-case digits
};

// The output position counts every character produced; only those below the limit are stored.
struct output {
  char* buf;
  size_t limit;
  size_t pos;
  void put(char c) {
    if (pos < limit) buf[pos] = c;
    ++pos;
  }
  void repeat(char c, int64_t n) {
    for (; n > 0; --n) put(c);
  }
};

// Reads a run of decimal digits. Overflow wraps silently, as two's complement would.
int skip_atoi(const char** s) {
  unsigned i = 0;
  while (isdigit(**s)) i = i * 10 + static_cast<unsigned>(*((*s)++) - '0');
  return static_cast<int>(i);
}

// num /= base for base 8, 10 or 16, returning the remainder, in 32-bit arithmetic without a
// division: 8 and 16 shift; 10 is long division a byte at a time, where each partial dividend
// (remainder * 256 + byte) is below 2560 and x * 6554 >> 16 is exactly x / 10 for such x.
// The image then needs no 64-bit division routine.
unsigned divide_by_base(uint64_t& num, unsigned base) {
  if (base != 10) {
    const unsigned rem = static_cast<unsigned>(num) & (base - 1);
    num >>= base == 16 ? 4 : 3;
    return rem;
  }
  uint32_t word[2] = {static_cast<uint32_t>(num >> 32), static_cast<uint32_t>(num)};
  unsigned rem = 0;
  for (uint32_t& w : word) {
    uint32_t quotient = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
      const unsigned x = (rem << 8) | ((w >> shift) & 0xFF);
      const unsigned q = (x * 6554) >> 16;
      rem = x - q * 10;
      quotient = (quotient << 8) | q;
    }
    w = quotient;
  }
  num = (uint64_t{word[0]} << 32) | word[1];
  return rem;
}

// Widths and precisions are carried as 64-bit values so that the subtractions below cannot
// overflow whatever a format asks for.
void number(output& out, uint64_t num, unsigned base, int64_t size, int64_t precision, int type) {
  const char* digits = (type & LARGE) ? large_digits : small_digits;
  if (type & LEFT) type &= ~ZEROPAD;
  const char pad = (type & ZEROPAD) ? '0' : ' ';

  char sign = 0;
  if (type & SIGN) {
    if (static_cast<int64_t>(num) < 0) {
      sign = '-';
      num = 0 - num;
    } else if (type & PLUS) {
      sign = '+';
    } else if (type & SPACE) {
      sign = ' ';
    }
    if (sign) --size;
  }
  if (type & SPECIAL) size -= base == 16 ? 2 : base == 8 ? 1 : 0;

  char tmp[66];
  int i = 0;
  if (num == 0) {
    tmp[i++] = '0';
  } else {
    while (num != 0) tmp[i++] = digits[divide_by_base(num, base)];
  }
  if (i > precision) precision = i;
  size -= precision;

  if (!(type & (ZEROPAD | LEFT))) {
    out.repeat(' ', size);
    size = 0;
  }
  if (sign) out.put(sign);
  if (type & SPECIAL) {
    if (base == 8) {
      out.put('0');
    } else if (base == 16) {
      out.put('0');
      out.put(digits[kPrefixLetter]);
    }
  }
  if (!(type & LEFT)) {
    out.repeat(pad, size);
    size = 0;
  }
  out.repeat('0', precision - i);
  while (i-- > 0) out.put(tmp[i]);
  out.repeat(' ', size);
}

void text(output& out, const char* s, int64_t field_width, int64_t precision, int flags) {
  if (!s) s = "(null)";
  const size_t count = precision < 0 ? SIZE_MAX : static_cast<size_t>(precision);
  const int64_t len = static_cast<int64_t>(strnlen(s, count));
  if (!(flags & LEFT)) out.repeat(' ', field_width - len);
  for (int64_t k = 0; k < len; ++k) out.put(s[k]);
  if (flags & LEFT) out.repeat(' ', field_width - len);
}

// Reads an integer argument by its qualifier and widens it to 64 bits. The widths are those
// of the target (long, size_t and ptrdiff_t are 32 bits there); on the host the argument is
// read at its own width and then narrowed the same way.
uint64_t integer_arg(va_list& args, int qualifier, bool is_signed) {
  switch (qualifier) {
    case 'L':
      return static_cast<uint64_t>(va_arg(args, long long));
    case 'l': {
      const auto v = static_cast<uint32_t>(va_arg(args, long));
      return is_signed ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))) : v;
    }
    case 'z':
    case 'Z':
      return static_cast<uint32_t>(va_arg(args, size_t));
    case 't':
      return static_cast<uint64_t>(static_cast<int64_t>(
          static_cast<int32_t>(static_cast<uint32_t>(va_arg(args, ptrdiff_t)))));
    case 'h': {
      const auto v = static_cast<uint16_t>(va_arg(args, int));
      return is_signed ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(v))) : v;
    }
    default: {
      const auto v = static_cast<uint32_t>(va_arg(args, int));
      return is_signed ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))) : v;
    }
  }
}

}  // namespace

int vsnprintf(char* buf, size_t size, const char* fmt, va_list args_in) {
  if (size > 0x7FFFFFFFu) return 0;
  // Never past the top of the address space.
  const uintptr_t room = UINTPTR_MAX - reinterpret_cast<uintptr_t>(buf);
  if (size > 0 && size - 1 > room) size = room + 1;

  va_list args;
  va_copy(args, args_in);
  output out{buf, size, 0};

  for (; *fmt; ++fmt) {
    if (*fmt != '%') {
      out.put(*fmt);
      continue;
    }
    int flags = 0;
    for (bool more = true; more;) {
      switch (*++fmt) {
        case '-':
          flags |= LEFT;
          break;
        case '+':
          flags |= PLUS;
          break;
        case ' ':
          flags |= SPACE;
          break;
        case '#':
          flags |= SPECIAL;
          break;
        case '0':
          flags |= ZEROPAD;
          break;
        default:
          more = false;
      }
    }

    int64_t field_width = -1;
    if (isdigit(*fmt)) {
      field_width = skip_atoi(&fmt);
    } else if (*fmt == '*') {
      ++fmt;
      field_width = va_arg(args, int);
      if (field_width < 0) {
        field_width = -field_width;
        flags |= LEFT;
      }
    }

    int64_t precision = -1;
    if (*fmt == '.') {
      ++fmt;
      if (isdigit(*fmt))
        precision = skip_atoi(&fmt);
      else if (*fmt == '*') {
        ++fmt;
        precision = va_arg(args, int);
      }
      if (precision < 0) precision = 0;
    }

    int qualifier = -1;
    if (*fmt == 'h' || *fmt == 'l' || *fmt == 'L' || *fmt == 'Z' || *fmt == 'z' || *fmt == 't') {
      qualifier = *fmt++;
      if (qualifier == 'l' && *fmt == 'l') {
        qualifier = 'L';
        ++fmt;
      }
    }

    unsigned base = 10;
    switch (*fmt) {
      case 'c':
        if (!(flags & LEFT)) out.repeat(' ', field_width - 1);
        out.put(static_cast<char>(va_arg(args, int)));
        if (flags & LEFT) out.repeat(' ', field_width - 1);
        continue;
      case 's':
        text(out, va_arg(args, const char*), field_width, precision, flags);
        continue;
      case 'p':
        if (field_width == -1) {
          field_width = 8;
          flags |= ZEROPAD;
        }
        number(out, reinterpret_cast<uintptr_t>(va_arg(args, void*)), 16, field_width, precision,
               flags);
        continue;
      case 'n':
        *va_arg(args, int*) = static_cast<int>(out.pos);
        continue;
      case '%':
        out.put('%');
        continue;
      case 'o':
        base = 8;
        break;
      case 'X':
        flags |= LARGE;
        [[fallthrough]];
      case 'x':
        base = 16;
        break;
      case 'd':
      case 'i':
        flags |= SIGN;
        break;
      case 'u':
        break;
      default:
        // Not a conversion: the percent sign and the character, nothing consumed. The rest of
        // the directive (flags, width, precision, qualifier) is dropped.
        out.put('%');
        if (*fmt) {
          out.put(*fmt);
          continue;
        }
        --fmt;  // the format ended inside the directive
        continue;
    }
    number(out, integer_arg(args, qualifier, flags & SIGN), base, field_width, precision, flags);
  }
  va_end(args);

  if (out.pos < out.limit)
    buf[out.pos] = 0;
  else if (out.limit > 0)
    buf[out.limit - 1] = 0;
  return static_cast<int>(out.pos);
}

int snprintf(char* buf, size_t size, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int n = vsnprintf(buf, size, fmt, args);
  va_end(args);
  return n;
}

}  // namespace velmora
