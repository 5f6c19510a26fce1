/* The 10 ms system tick: timer 2 loaded with 4062 at prescaler 0, auto-reload, edge IRQ. The
 * handler counts ticks; the main loop spins as an idle firmware does. */
#define IRQ_HANDLER irq_entry
#include "test_image.inc"

	.bss
	.global ticks
ticks:	.space 4

	.text
	.global main, idle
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
	ldr	r1, =4062
	strh	r1, [r0, #2]
	mov	r1, #0x02		/* auto-reload, stopped */
	strb	r1, [r0]
	mov	r1, #0x23		/* start */
	strb	r1, [r0]
	msr	cpsr_c, #0x53
idle:	ldr	r0, =ticks		/* an idle loop that reads memory, like a timer walk */
	ldr	r1, [r0]
	add	r2, r1, #1
	cmp	r2, #0
	b	idle
	.ltorg

irq_entry:
	counting_irq_entry
	.ltorg
