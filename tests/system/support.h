// tests/system/support.h: the board, and where the system tests find their images.
#pragma once
#include "emulator/board.h"
#include "tests/system/paths.h"
