// board/compal_e88/board.cpp: the board's facts and the order in which its drivers start.
#include "board/compal_e88/board.h"

#include <cstdint>

#include "abb/twl3025.h"
#include "battery/compal_e88.h"
#include "board/compal_e88/exceptions.h"
#include "calypso/arm.h"
#include "calypso/backlight.h"
#include "calypso/clock.h"
#include "calypso/dma.h"
#include "calypso/irq.h"
#include "calypso/keypad.h"
#include "calypso/rtc.h"
#include "calypso/timer.h"
#include "calypso/uart.h"
#include "comm/sercomm.h"
#include "comm/timer.h"
#include "fb/font.h"
#include "hw/mmio.h"
#include "lib/console.h"
#include "tiffs/init.h"

namespace velmora {
namespace {

// Each key's bit in the keypad's buttons word: 5 x column + row. The last three keys do not
// exist on this board (bit 30 is never set); the power key is an ordinary matrix position.
constexpr uint8_t keymap[BUTTON_CNT] = {
    13,  // KEY_0
    15,  // KEY_1
    10,  // KEY_2
    5,   // KEY_3
    16,  // KEY_4
    11,  // KEY_5
    6,   // KEY_6
    17,  // KEY_7
    12,  // KEY_8
    7,   // KEY_9
    18,  // KEY_STAR
    8,   // KEY_HASH
    14,  // KEY_MENU
    19,  // KEY_LEFT_SB
    9,   // KEY_RIGHT_SB
    1,   // KEY_UP
    2,   // KEY_DOWN
    3,   // KEY_LEFT
    4,   // KEY_RIGHT
    0,   // KEY_OK
    24,  // KEY_POWER
    30,  // KEY_MINUS
    30,  // KEY_PLUS
    30,  // KEY_CAMERA
};

// Board wiring of the pin configuration and the I/O block.
constexpr uint32_t PIN_CONF_REG = 0xFFFEF008;
constexpr uint32_t IO_CNTL_REG = 0xFFFE4804;
constexpr uint32_t ARMIO_LATCH_OUT = 0xFFFE4802;

// Flash file system: six 8 KiB sectors from 0x1F0000.
constexpr uint32_t kTiffsBase = 0x1F0000;
constexpr uint32_t kTiffsSectorSize = 0x2000;
constexpr unsigned kTiffsSectors = 6;

constexpr uint8_t kBacklightLevel = 50;

void board_io_init() {
  uint16_t reg = hw::read16(PIN_CONF_REG);
  reg = static_cast<uint16_t>((reg & ~0x0400) | 0x7000 | 0x0080);
  hw::write16(PIN_CONF_REG, reg);

  hw::write16(IO_CNTL_REG, hw::read16(IO_CNTL_REG) & ~0x0008);
  hw::write16(ARMIO_LATCH_OUT, hw::read16(ARMIO_LATCH_OUT) & ~0x0008);
}

}  // namespace

void board_init(int with_irq) {
  const uint8_t irq8 = static_cast<uint8_t>(with_irq);

  calypso_mem_cfg(CALYPSO_nCS0, 3, CALYPSO_MEM_16bit, 1);
  calypso_mem_cfg(CALYPSO_nCS1, 3, CALYPSO_MEM_16bit, 1);
  calypso_mem_cfg(CALYPSO_nCS2, 5, CALYPSO_MEM_16bit, 1);
  calypso_mem_cfg(CALYPSO_nCS3, 5, CALYPSO_MEM_16bit, 1);
  calypso_mem_cfg(CALYPSO_CS4, 0, CALYPSO_MEM_8bit, 1);
  calypso_mem_cfg(CALYPSO_nCS6, 0, CALYPSO_MEM_32bit, 1);
  calypso_mem_cfg(CALYPSO_nCS7, 0, CALYPSO_MEM_32bit, 0);

  // 13 MHz VTCXO halved, PLL x8, processor divider 2: 52 MHz.
  calypso_clock_set(2, 0x800, ARM_MCLK_DIV_2);

  calypso_rhea_cfg(0, 0, 0xFF, 0, 1, 0, 0);

  board_io_init();

  calypso_bootrom(with_irq);

  calypso_exceptions_install();
  exception_entries_install();  // before anything unmasks interrupts

  if (with_irq) irq_init();

  // Roles first: uart_init sets each UART up for the role bound to it.
  sercomm_bind_uart(UART_MODEM);
  cons_bind_uart(UART_IRDA);

  uart_init(UART_MODEM, irq8);
  uart_baudrate(UART_MODEM, UART_115200);
  uart_init(UART_IRDA, irq8);
  uart_baudrate(UART_IRDA, UART_115200);

  hwtimer_init();
  dma_init();
  rtc_init();
  timer_init();

  fb_init();

  bl_mode_pwl(1);
  bl_level(kBacklightLevel);

  keypad_init(keymap, irq8);

  twl3025_init();

  battery_compal_e88_init();

  tiffs_init(kTiffsBase, kTiffsSectorSize, kTiffsSectors);
}

}  // namespace velmora
