// calypso/dma.cpp
#include "calypso/dma.h"

#include <cstdint>

#include "hw/mmio.h"

namespace velmora {
namespace {

// Writes one fixed value to the DMA allocation register, replacing its whole content without
// reading it.
constexpr uint32_t kBase = 0xFFFFFC00;
enum dma_reg : uint8_t { CONTROLLER_CONF = 0, ALLOC_CONFIG = 2 };

}  // namespace

void dma_init() { hw::write16(kBase + ALLOC_CONFIG, 0x000C); }

}  // namespace velmora
