// calypso/dma.h: the DMA controller's allocation set-up.
#pragma once

namespace velmora {

void dma_init();

}  // namespace velmora
