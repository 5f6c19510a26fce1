/* Known shares of the cycles and known lines: the main loop calls `quarter`, 500 instructions
 * in a row, and `three_quarters`, 1500 of the same, so they take a quarter and three quarters
 * of its cycles (a loop that changes nothing: idle fast-forward skips whole rounds of it); the
 * 10 ms tick interrupts it all along, and `never` never runs. Built with debug information:
 * every instruction line of this file says whether it runs (ran) or not (never). */
#define IRQ_HANDLER irq_entry
#include "test_image.inc"

	.bss
	.global ticks
ticks:	.space 4

	.text
	.global main, quarter, three_quarters, never
	.type	main, %function
main:
	ldr	r0, =INTH			/* ran */
	mov	r1, #(31 << 2) | 2		/* ran */
	strh	r1, [r0, #ILR(2)]		/* ran */
	ldr	r1, =0xFFFB			/* ran */
	strh	r1, [r0, #MASK_IT_REG1]		/* ran */
	ldr	r0, =TIMER2			/* ran */
	ldr	r1, =4062			/* ran */
	strh	r1, [r0, #2]			/* ran */
	mov	r1, #0x23			/* ran */
	strb	r1, [r0]			/* ran */
	cmp	r1, #0x23			/* ran */
	bne	never				/* ran */
	msr	cpsr_c, #0x53			/* ran */
1:	bl	quarter				/* ran */
	bl	three_quarters			/* ran */
	b	1b				/* ran */
	.size	main, . - main
	.ltorg

	.type	quarter, %function
quarter:
	.rept	500
	mov	r0, r0				/* ran */
	.endr
	bx	lr				/* ran */
	.size	quarter, . - quarter

	.type	three_quarters, %function
three_quarters:
	.rept	1500
	mov	r0, r0				/* ran */
	.endr
	bx	lr				/* ran */
	.size	three_quarters, . - three_quarters

	.type	never, %function
never:
	mov	r0, #0				/* never */
	b	never				/* never */
	.size	never, . - never

	.type	irq_entry, %function
irq_entry:
	counting_irq_entry			/* ran */
	.size	irq_entry, . - irq_entry
	.ltorg
