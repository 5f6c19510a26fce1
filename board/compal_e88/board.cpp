// board/compal_e88/board.cpp: the board's facts and the order in which its drivers start.
#include "board/compal_e88/board.h"

namespace velmora {

void board_init(int) {}

}  // namespace velmora
