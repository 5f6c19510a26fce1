/* IRQ and FIQ entry and return: timer 1 is routed to FIQ, timer 2 to IRQ, with the loads the
 * test writes to `loads` before the run. Each handler records its view of r8-r12, SPSR, LR,
 * CPSR and the source number, and the first to run writes its number to `first`; the main
 * loop keeps its own r8-r12 and checks nothing was lost. */
#define IRQ_HANDLER irq_entry
#define FIQ_HANDLER fiq_entry
#include "test_image.inc"

	.bss
	.global seen, first, loads, fiq_record, irq_record, svc_after
seen:		.space 4
first:		.space 4
loads:		.space 8	/* timer 1, timer 2 */
fiq_record:	.space 40	/* r8-r12, spsr, lr, cpsr, number */
irq_record:	.space 40
svc_after:	.space 20

	.text
	.global main, wait_loop, done
main:
	ldr	r0, =seen
	mov	r1, #0
	str	r1, [r0]
	str	r1, [r0, #4]

	msr	cpsr_c, #0xD1		/* FIQ's own r8-r12 */
	ldr	r8, =0xF1000008
	ldr	r9, =0xF1000009
	ldr	r10, =0xF100000A
	ldr	r11, =0xF100000B
	ldr	r12, =0xF100000C
	msr	cpsr_c, #0xD3
	ldr	r8, =0x5C000008
	ldr	r9, =0x5C000009
	ldr	r10, =0x5C00000A
	ldr	r11, =0x5C00000B
	ldr	r12, =0x5C00000C

	ldr	r0, =INTH
	mov	r1, #0x03		/* timer 1: FIQ, edge, priority 0 */
	strh	r1, [r0, #ILR(1)]
	mov	r1, #0x02		/* timer 2: IRQ, edge, priority 0 */
	strh	r1, [r0, #ILR(2)]
	ldr	r1, =0xFFF9
	strh	r1, [r0, #MASK_IT_REG1]

	ldr	r2, =loads
	ldr	r0, =TIMER1
	ldr	r1, [r2]
	strh	r1, [r0, #2]
	mov	r1, #0x21		/* start, clock on, one shot */
	strb	r1, [r0]
	ldr	r0, =TIMER2
	ldr	r1, [r2, #4]
	strh	r1, [r0, #2]
	mov	r1, #0x21
	strb	r1, [r0]

	msr	cpsr_c, #0x13		/* unmask IRQ and FIQ */
wait_loop:
	ldr	r0, =seen
	ldr	r1, [r0]
	cmp	r1, #3
	bne	wait_loop
	ldr	r0, =svc_after
	stmia	r0, {r8-r12}
done:	b	done
	.ltorg

/* Both entries record the same things: the banked r8-r12, SPSR, LR, CPSR and the source
 * number read from the controller; then they end the service and note which came first. */
	.macro	record_entry record, num_reg, end_bit, first_code, seen_bit
	push	{r0, r1}
	ldr	r0, =\record
	stmia	r0, {r8-r12}
	mrs	r1, spsr
	str	r1, [r0, #20]
	str	lr, [r0, #24]
	mrs	r1, cpsr
	str	r1, [r0, #28]
	ldr	r1, =INTH
	ldrh	r1, [r1, #\num_reg]
	str	r1, [r0, #32]
	ldr	r0, =INTH
	mov	r1, #\end_bit		/* end of the service */
	strh	r1, [r0, #IRQ_CTRL]
	ldr	r0, =seen
	ldr	r1, [r0, #4]
	cmp	r1, #0
	moveq	r1, #\first_code
	streq	r1, [r0, #4]
	ldr	r1, [r0]
	orr	r1, r1, #\seen_bit
	str	r1, [r0]
	pop	{r0, r1}
	subs	pc, lr, #4
	.endm

fiq_entry:
	record_entry fiq_record, FIQ_NUM, 2, 17, 1	/* 17: FIQ first */

irq_entry:
	record_entry irq_record, IRQ_NUM, 1, 18, 2	/* 18: IRQ first */
	.ltorg
