// emulator/core/time.h: virtual time of the board, counted in processor cycles at 52 MHz.
#pragma once
#include <cstdint>

namespace velmora::emu {

using Cycles = uint64_t;

constexpr Cycles kCpuHz = 52'000'000;
constexpr Cycles kNever = ~Cycles{0};

constexpr double to_seconds(Cycles c) { return double(c) / double(kCpuHz); }

inline namespace literals {
constexpr Cycles operator""_s(unsigned long long v) { return v * kCpuHz; }
constexpr Cycles operator""_ms(unsigned long long v) { return v * (kCpuHz / 1000); }
constexpr Cycles operator""_us(unsigned long long v) { return v * (kCpuHz / 1'000'000); }
}  // namespace literals

}  // namespace velmora::emu
