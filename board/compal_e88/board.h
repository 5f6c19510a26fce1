// board/compal_e88/board.h: bringing the Compal E88 up.
#pragma once

namespace velmora {

void board_init(int with_irq);

}  // namespace velmora
