/* Sends a fixed stream on the modem UART as the phone's multiplexer would: two console frames
 * on channel 10, then a frame on channel 5 whose payload needs escaping, then a frame on
 * channel 0 (its address escaped too). */
#include "test_image.inc"

	.text
	.global main, done
main:
	ldr	r0, =UART_MODEM
	uart_115200 r0
	ldr	r2, =stream
	ldr	r3, =stream_end
1:	cmp	r2, r3
	beq	done
2:	ldrb	r1, [r0, #17]		/* wait while the TX FIFO is full */
	tst	r1, #1
	bne	2b
	ldrb	r1, [r2], #1
	strb	r1, [r0, #0]
	b	1b
done:	b	done
	.ltorg

stream:
	.byte 0x7E, 0x0A, 0x03
	.ascii "Hello "
	.byte 0x7E, 0x7E, 0x0A, 0x03
	.ascii "World!\n"
	.byte 0x7E, 0x7E, 0x05, 0x03, 0x7D, 0x20, 0x7D, 0x5D, 0x7D, 0x5E, 0x41, 0x7E
	.byte 0x7E, 0x7D, 0x20, 0x03, 0x42, 0x7E
stream_end:
