/* An interrupt that waits while the processor masks IRQ: timer 2 runs one short period with
 * IRQ masked, the main code waits for its latch, then unmasks at `unmask` and goes on at
 * `after` to `done`. The handler counts the interrupt in `ticks`. */
#define IRQ_HANDLER irq_entry
#include "test_image.inc"

	.bss
	.global ticks
ticks:	.space 4

	.text
	.global main, unmask, after, done
main:
	ldr	r0, =ticks
	mov	r1, #0
	str	r1, [r0]
	ldr	r0, =INTH
	mov	r1, #(31 << 2) | 2	/* timer 2: IRQ, edge, priority 31 */
	strh	r1, [r0, #ILR(2)]
	ldr	r1, =0xFFFB
	strh	r1, [r0, #MASK_IT_REG1]
	ldr	r2, =TIMER2
	mov	r1, #8			/* 8 ticks, once */
	strh	r1, [r2, #2]
	mov	r1, #0x21		/* start, no auto-reload */
	strb	r1, [r2]
wait:	ldrh	r1, [r0, #IT_REG1]	/* the timer's latch, IRQ still masked */
	tst	r1, #4
	beq	wait
unmask:	msr	cpsr_c, #0x53
after:	mov	r0, #1
done:	b	done
	.ltorg

irq_entry:
	counting_irq_entry
	.ltorg
