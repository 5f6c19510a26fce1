/* UART receive: the modem UART with its receive interrupt on. The handler records the IIR
 * type and how many bytes it drained (LSR bit 0, RHR) for each interrupt. */
#define IRQ_HANDLER irq_entry
#include "test_image.inc"

	.bss
	.global events, event_count, received
event_count:	.space 4
events:		.space 64	/* (IIR, bytes drained) pairs */
received:	.space 64

	.text
	.global main, wait_loop
main:
	ldr	r0, =event_count
	mov	r1, #0
	str	r1, [r0]
	ldr	r0, =rx_total
	str	r1, [r0]
	ldr	r0, =UART_MODEM
	uart_115200 r0
	mov	r1, #0x07
	strb	r1, [r0, #2]
	mov	r1, #0x01		/* IER: receive */
	strb	r1, [r0, #1]

	ldr	r0, =INTH
	mov	r1, #(8 << 2)		/* UART modem: IRQ, level, priority 8 */
	strh	r1, [r0, #ILR(7)]
	ldr	r1, =0xFF7F
	strh	r1, [r0, #MASK_IT_REG1]
	msr	cpsr_c, #0x53
wait_loop:
	b	wait_loop
	.ltorg

irq_entry:
	push	{r0-r5}
	ldr	r0, =INTH
	ldrh	r1, [r0, #IRQ_NUM]
	ldr	r0, =UART_MODEM
	ldrb	r2, [r0, #2]		/* IIR */
	and	r2, r2, #0x3F
	mov	r3, #0			/* drained */
	ldr	r4, =received
	ldr	r5, =rx_total
	ldr	r5, [r5]
1:	ldrb	r1, [r0, #5]		/* LSR */
	tst	r1, #1
	beq	2f
	ldrb	r1, [r0, #0]
	strb	r1, [r4, r5]
	add	r5, r5, #1
	add	r3, r3, #1
	b	1b
2:	ldr	r1, =rx_total
	str	r5, [r1]
	ldr	r0, =event_count
	ldr	r1, [r0]
	ldr	r4, =events
	add	r4, r4, r1, lsl #3
	stmia	r4, {r2, r3}
	add	r1, r1, #1
	str	r1, [r0]
	ldr	r0, =INTH
	mov	r1, #1
	strh	r1, [r0, #IRQ_CTRL]
	pop	{r0-r5}
	subs	pc, lr, #4
	.ltorg

	.bss
	.global rx_total
rx_total:	.space 4
