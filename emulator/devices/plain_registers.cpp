// emulator/devices/plain_registers.cpp
#include "emulator/devices/plain_registers.h"

namespace velmora::emu {
namespace {

bool fits(const std::vector<uint8_t>& b, uint32_t offset, unsigned width) {
  return (width == 1 || width == 2 || width == 4) && uint64_t(offset) + width <= b.size();
}
uint32_t get(const std::vector<uint8_t>& b, uint32_t offset, unsigned width) {
  uint32_t v = 0;
  for (unsigned i = 0; i < width; i++) v |= uint32_t(b[offset + i]) << (8 * i);
  return v;
}
void put(std::vector<uint8_t>& b, uint32_t offset, unsigned width, uint32_t v) {
  for (unsigned i = 0; i < width; i++) b[offset + i] = uint8_t(v >> (8 * i));
}

}  // namespace

std::optional<uint32_t> PlainRegisters::read(uint32_t offset, unsigned width) {
  if (!fits(bytes_, offset, width)) return std::nullopt;
  return get(bytes_, offset, width);
}

bool PlainRegisters::write(uint32_t offset, unsigned width, uint32_t value) {
  if (!fits(bytes_, offset, width)) return false;
  put(bytes_, offset, width, value);
  return true;
}

void PlainRegisters::preset(uint32_t offset, unsigned width, uint32_t value) {
  put(bytes_, offset, width, value);
}

uint32_t PlainRegisters::peek(uint32_t offset, unsigned width) const {
  return get(bytes_, offset, width);
}

std::optional<uint32_t> IdRegisters::read(uint32_t offset, unsigned width) {
  if (!fits(bytes_, offset, width)) return std::nullopt;
  return get(bytes_, offset, width);
}

bool IdRegisters::write(uint32_t offset, unsigned width, uint32_t) {
  return fits(bytes_, offset, width);
}

void IdRegisters::set(uint32_t offset, unsigned width, uint32_t value) {
  put(bytes_, offset, width, value);
}

}  // namespace velmora::emu
