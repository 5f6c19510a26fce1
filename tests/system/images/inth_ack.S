/* The acknowledge sequence: timers 1 (priority 5) and 2 (priority 3) both latch while masked;
 * unmasked together, the handler sees timer 2 first. It records IRQ_NUM and IT_REG1 after
 * each acknowledge. Then a latch set while masked is cleared by writing 0 to IT_REG1. */
#define IRQ_HANDLER irq_entry
#include "test_image.inc"

	.bss
	.global count, order, it_before, it_after_clear
count:		.space 4
order:		.space 16	/* (IRQ_NUM, IT_REG1 after it) twice */
it_before:	.space 4
it_after_clear:	.space 4

	.text
	.global main, done
main:
	ldr	r0, =count
	mov	r1, #0
	str	r1, [r0]
	ldr	r0, =INTH
	mov	r1, #(5 << 2) | 2	/* timer 1: IRQ, edge, priority 5 */
	strh	r1, [r0, #ILR(1)]
	mov	r1, #(3 << 2) | 2	/* timer 2: IRQ, edge, priority 3 */
	strh	r1, [r0, #ILR(2)]
	ldr	r1, =0xFFFF
	strh	r1, [r0, #MASK_IT_REG1]

	ldr	r2, =TIMER1
	mov	r1, #10
	strh	r1, [r2, #2]
	mov	r1, #0x21
	strb	r1, [r2]
	ldr	r2, =TIMER2
	mov	r1, #20
	strh	r1, [r2, #2]
	mov	r1, #0x21
	strb	r1, [r2]

1:	ldrh	r1, [r0, #IT_REG1]	/* both latched, neither delivered */
	and	r1, r1, #6
	cmp	r1, #6
	bne	1b
	ldr	r2, =it_before
	str	r1, [r2]

	msr	cpsr_c, #0x53		/* IRQ on */
	ldr	r1, =0xFFF9
	strh	r1, [r0, #MASK_IT_REG1]
2:	ldr	r2, =count
	ldr	r1, [r2]
	cmp	r1, #2
	bne	2b

	ldr	r1, =0xFFFF		/* latch timer 1 again, masked, and clear it by hand */
	strh	r1, [r0, #MASK_IT_REG1]
	ldr	r2, =TIMER1
	mov	r1, #0x21
	strb	r1, [r2]
3:	ldrh	r1, [r0, #IT_REG1]
	tst	r1, #2
	beq	3b
	mov	r1, #0
	strh	r1, [r0, #IT_REG1]
	ldrh	r1, [r0, #IT_REG1]
	ldr	r2, =it_after_clear
	str	r1, [r2]
done:	b	done
	.ltorg

irq_entry:
	push	{r0-r3, r12}
	ldr	r0, =INTH
	ldrh	r1, [r0, #IRQ_NUM]
	ldrh	r2, [r0, #IT_REG1]
	ldr	r3, =count
	ldr	r3, [r3]
	ldr	r12, =order
	add	r12, r12, r3, lsl #3
	stmia	r12, {r1, r2}
	ldr	r12, =count
	add	r3, r3, #1
	str	r3, [r12]
	mov	r1, #1
	strh	r1, [r0, #IRQ_CTRL]
	pop	{r0-r3, r12}
	subs	pc, lr, #4
	.ltorg
