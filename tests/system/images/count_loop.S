/* A busy loop that looks idle at its head: the registers are the same at every pass, only
 * the counter in memory moves. After each 20000 passes it sends a byte on the modem UART;
 * the 10 ms tick interrupts it all along. */
#define IRQ_HANDLER irq_entry
#include "test_image.inc"

	.bss
	.global counter, ticks
counter:	.space 4
ticks:		.space 4

	.text
	.global main, loop
main:
	ldr	r0, =counter
	mov	r1, #0
	str	r1, [r0]
	str	r1, [r0, #4]
	ldr	r4, =UART_MODEM
	uart_115200 r4

	tick_10ms r5
	msr	cpsr_c, #0x53

	ldr	r2, =20000
	mov	r3, #'A'
loop:	ldr	r1, [r0]
	add	r1, r1, #1
	str	r1, [r0]
	cmp	r1, r2
	movne	r1, #0
	bne	loop
	strb	r3, [r4, #0]
	add	r3, r3, #1
	mov	r1, #0
	str	r1, [r0]
	b	loop
	.ltorg

irq_entry:
	counting_irq_entry
	.ltorg
