/* A busy loop that looks idle at its head, as count_loop's does (the registers are the same at
 * every pass, the counter in memory moves), for the first 5 s of 10 ms ticks; then an idle
 * loop that only reads memory. */
#define IRQ_HANDLER irq_entry
#include "test_image.inc"

	.bss
	.global counter, ticks
counter:	.space 4
ticks:		.space 4

	.text
	.global main, busy, idle
main:
	ldr	r0, =counter
	mov	r1, #0
	str	r1, [r0]
	str	r1, [r0, #4]
	ldr	r4, =ticks
	tick_10ms r5
	msr	cpsr_c, #0x53

busy:	ldr	r1, [r0]
	add	r1, r1, #1
	str	r1, [r0]
	ldr	r3, [r4]
	cmp	r3, #500
	mov	r1, #0
	mov	r3, #0
	blo	busy

idle:	ldr	r1, [r4]
	add	r2, r1, #1
	cmp	r2, #0
	b	idle
	.ltorg

irq_entry:
	counting_irq_entry
	.ltorg
