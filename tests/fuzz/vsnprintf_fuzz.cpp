// Fuzz target: the formatter.
//
// The input gives a buffer size, a pool of argument values and a format string. The harness
// reads the format the way the formatter does to pass a valid pointer wherever a directive
// takes one (%s, %n); every other argument is a number from the pool (widths and precisions
// from '*' kept small). Each format runs three times: into a huge buffer, with size 0, and into
// a buffer of the chosen size followed by guard bytes. All three must return the same length
// and store the same %n counts; the sized run must store exactly the cut output and its NUL,
// and no byte past the size.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/vsprintf.h"

namespace {

constexpr int kMaxDirectives = 16;
constexpr int kArgs = 3 * kMaxDirectives;  // width, precision and value at most per directive
constexpr size_t kHuge = 1 << 16;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "vsnprintf_fuzz: %s\n", what);
  std::abort();
}

int format(char* buf, size_t size, const char* fmt, const uint64_t* a) {
  return velmora::snprintf(buf, size, fmt, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8],
                           a[9], a[10], a[11], a[12], a[13], a[14], a[15], a[16], a[17], a[18],
                           a[19], a[20], a[21], a[22], a[23], a[24], a[25], a[26], a[27], a[28],
                           a[29], a[30], a[31], a[32], a[33], a[34], a[35], a[36], a[37], a[38],
                           a[39], a[40], a[41], a[42], a[43], a[44], a[45], a[46], a[47]);
}
static_assert(kArgs == 48);

const char* const kStrings[] = {"", "a", "hello", "0123456789abcdefghijklmnopqrstuvwxyz", nullptr};

struct Pool {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  uint64_t next() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | (n ? p[at++ % n] : 0);
    return v;
  }
};

// Builds the argument list for fmt, or returns false for formats the harness does not run.
bool build_args(const std::string& fmt, Pool& pool, uint64_t* args, int* counts) {
  int used = 0, directives = 0, slot = 0;
  auto take = [&](uint64_t v) { args[used++] = v; };
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') continue;
    if (++directives > kMaxDirectives) return false;
    ++i;
    while (i < fmt.size() && std::strchr("-+ #0", fmt[i])) ++i;
    if (i < fmt.size() && fmt[i] == '*') {
      take(static_cast<uint64_t>(static_cast<int64_t>(pool.next() % 601) - 300));
      ++i;
    } else {
      while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') ++i;
    }
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      if (i < fmt.size() && fmt[i] == '*') {
        take(static_cast<uint64_t>(static_cast<int64_t>(pool.next() % 601) - 300));
        ++i;
      } else {
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') ++i;
      }
    }
    if (i < fmt.size() && std::strchr("hlLZzt", fmt[i])) {
      if (fmt[i] == 'l' && i + 1 < fmt.size() && fmt[i + 1] == 'l') ++i;
      ++i;
    }
    if (i >= fmt.size()) break;
    switch (fmt[i]) {
      case 's':
        take(reinterpret_cast<uintptr_t>(kStrings[pool.next() % 5]));
        break;
      case 'n':
        take(reinterpret_cast<uintptr_t>(&counts[slot++]));
        break;
      case 'c':
      case 'p':
      case 'o':
      case 'x':
      case 'X':
      case 'd':
      case 'i':
      case 'u':
        take(pool.next());
        break;
      default:
        break;  // %% and unknown conversions take nothing
    }
  }
  return true;
}

bool has_long_digit_run(const std::string& s) {
  int run = 0;
  for (char c : s) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run > 3) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const size_t buf_size = (data[0] | (data[1] & 3) << 8);
  const size_t pool_len = data[2] % 64;
  if (size < 3 + pool_len) return 0;
  Pool pool{data + 3, pool_len};
  // Digit runs are kept to three so that widths and precisions stay below 1000.
  const std::string fmt(
      reinterpret_cast<const char*>(data + 3 + pool_len),
      strnlen(reinterpret_cast<const char*>(data + 3 + pool_len), size - 3 - pool_len));
  if (has_long_digit_run(fmt)) return 0;

  uint64_t args[kArgs] = {};
  int counts_huge[kMaxDirectives] = {}, counts_zero[kMaxDirectives] = {},
      counts_sized[kMaxDirectives] = {};
  if (!build_args(fmt, pool, args, counts_huge)) return 0;
  auto with_counts = [&](int* counts) {
    uint64_t a[kArgs];
    std::memcpy(a, args, sizeof a);
    for (auto& v : a) {
      const auto p = reinterpret_cast<int*>(static_cast<uintptr_t>(v));
      if (p >= counts_huge && p < counts_huge + kMaxDirectives)
        v = reinterpret_cast<uintptr_t>(counts + (p - counts_huge));
    }
    return std::vector<uint64_t>(a, a + kArgs);
  };

  static std::vector<char> huge(kHuge);
  const int full = format(huge.data(), kHuge, fmt.c_str(), args);
  if (full < 0 || static_cast<size_t>(full) >= kHuge) fail("output longer than the harness allows");

  const auto zero_args = with_counts(counts_zero);
  if (format(nullptr, 0, fmt.c_str(), zero_args.data()) != full) fail("size 0 gave another length");

  constexpr size_t kGuard = 16;
  std::vector<char> sized(buf_size + kGuard, '\x5A');
  const auto sized_args = with_counts(counts_sized);
  if (format(sized.data(), buf_size, fmt.c_str(), sized_args.data()) != full)
    fail("a sized buffer gave another length");
  for (size_t i = buf_size; i < buf_size + kGuard; ++i)
    if (sized[i] != '\x5A') fail("byte written past the size");
  if (buf_size > 0) {
    const size_t kept = std::min(buf_size - 1, static_cast<size_t>(full));
    if (std::memcmp(sized.data(), huge.data(), kept) != 0) fail("cut output differs");
    if (sized[kept] != 0) fail("cut output not terminated");
  }
  if (std::memcmp(counts_huge, counts_zero, sizeof counts_huge) != 0 ||
      std::memcmp(counts_huge, counts_sized, sizeof counts_huge) != 0)
    fail("%n counts depend on the buffer size");
  return 0;
}
