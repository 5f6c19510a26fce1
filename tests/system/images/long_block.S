/* A straight run of Thumb code longer than the engine puts in one block, from flash, and a
 * shorter one, while timer 2 interrupts every 1,280 cycles. Each step reads the timer's count (a register access
 * sees the time at the end of its block) and the tick count, and stores their sum in a ring
 * of 16 words: where each event and each interrupt falls shows in what is stored. The rest of
 * such a block, translated afresh from where a stop left it, runs past the block's end. */
#define IRQ_HANDLER irq_entry
#include "test_image.inc"

	.bss
	.balign 4
	.global ticks, ring
ticks:	.space 4
ring:	.space 4 * 16

	.text
	.global main
main:
	ldr	r0, =ticks
	mov	r1, #0
	str	r1, [r0]
	ldr	r0, =INTH
	mov	r1, #(31 << 2) | 2	/* timer 2: IRQ, edge, priority 31 */
	strh	r1, [r0, #ILR(2)]
	ldr	r1, =0xFFFB
	strh	r1, [r0, #MASK_IT_REG1]
	ldr	r0, =TIMER2
	mov	r1, #10			/* 10 ticks of 128 cycles */
	strh	r1, [r0, #2]
	mov	r1, #0x02		/* auto-reload, stopped */
	strb	r1, [r0]
	mov	r1, #0x23		/* start */
	strb	r1, [r0]
	msr	cpsr_c, #0x53
	ldr	r0, =long_run + 1
	bx	r0
	.ltorg

irq_entry:
	counting_irq_entry
	.ltorg

	.balign	1024		/* a page to itself: the engine ends its block where its
				   buffer for one block is full, not at the page's end */
	.thumb
	.thumb_func
	.global long_run
long_run:
	ldr	r4, =TIMER2
	ldr	r5, =ring
	ldr	r6, =ticks
	.macro	steps n
	.set	step, 0
	.rept	\n
	ldrh	r0, [r4, #4]		/* READ_TIMER */
	ldr	r1, [r6]
	adds	r0, r0, r1
	str	r0, [r5, #((step & 15) * 4)]
	.set	step, step + 1
	.endr
	.endm
	steps	120
	b	mid_run
	.ltorg

	/* A run of 100 instructions in a page of its own: the engine's block ends at its branch,
	   where a breakpoint's hook call cannot move it. */
	.balign	1024
	.thumb_func
	.global mid_run
mid_run:
	steps	25
	b	long_run
