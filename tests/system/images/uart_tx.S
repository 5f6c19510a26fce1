/* UART transmit: the modem UART at divisor 7; 70 bytes written as fast as SSR allows. Records
 * how many went in before SSR bit 0 (TX FIFO full) first read 1. */
#include "test_image.inc"

	.bss
	.global written_before_full
written_before_full:	.space 4

	.text
	.global main, done
main:
	ldr	r0, =UART_MODEM
	uart_115200 r0
	mov	r1, #0x07
	strb	r1, [r0, #2]

	mov	r2, #0			/* bytes written */
	mov	r4, #-1			/* count when first full */
next:	cmp	r2, #70
	beq	finished
1:	ldrb	r1, [r0, #17]		/* SSR */
	tst	r1, #1
	beq	2f
	cmp	r4, #-1
	moveq	r4, r2
	b	1b
2:	add	r3, r2, #0x30
	strb	r3, [r0, #0]
	add	r2, r2, #1
	b	next
finished:
	ldr	r0, =written_before_full
	str	r4, [r0]
done:	b	done
	.ltorg
