// emulator/devices/plain_registers.cpp
#include "emulator/devices/plain_registers.h"

namespace velmora::emu {
namespace {

// Serves register blocks kept as little-endian byte vectors. Bus reads and writes pass this bounds
// check first, so an odd width or an access past the end is refused before get() or put() touches
// a byte. preset(), peek() and set() skip it, so their callers must stay inside the block. The
// 64-bit sum keeps an offset near 0xFFFFFFFF from wrapping round to a small one.
bool fits(const std::vector<uint8_t>& b, uint32_t offset, unsigned width) {
  return (width == 1 || width == 2 || width == 4) && uint64_t(offset) + width <= b.size();
}
uint32_t get(const std::vector<uint8_t>& b, uint32_t offset, unsigned width) {
  uint32_t v = 0;
  // Bytes 34 12 read with width 2 give 0x1234; the cast keeps a top byte of 0x80 or more from
  // overflowing int when shifted by 24.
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
  // Changes nothing, but the result still tells the bus whether the offset exists.
  return fits(bytes_, offset, width);
}

void IdRegisters::set(uint32_t offset, unsigned width, uint32_t value) {
  put(bytes_, offset, width, value);
}

// ---- snapshots ----------------------------------------------------------------------------

void PlainRegisters::save(StateWriter& w) const { w.bytes(bytes_); }

void PlainRegisters::restore(StateReader& r) {
  std::vector<uint8_t> b = r.bytes(bytes_.size());
  // fits() takes its bound from the vector's size, so another length would change which offsets
  // exist.
  if (b.size() != bytes_.size()) r.fail("a block of " + std::to_string(b.size()) + " bytes");
  bytes_ = std::move(b);
}

// Values from preset() go to zero too, as they share the same bytes.
void PlainRegisters::reset() { std::fill(bytes_.begin(), bytes_.end(), uint8_t{0}); }

// The values are the board's make (its options); a snapshot carries them so that a board made
// otherwise is caught.
void IdRegisters::save(StateWriter& w) const { w.bytes(bytes_); }

void IdRegisters::restore(StateReader& r) {
  if (r.bytes(bytes_.size()) != bytes_) r.fail("identification values other than this board's");
}

// Values given by set() outlive a reset.
void IdRegisters::reset() {}

}  // namespace velmora::emu
