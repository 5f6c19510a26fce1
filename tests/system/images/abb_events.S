/* The TWL3025's interrupt lines: IRQ_EXTERNAL (12) as a level IRQ whose handler reads
 * ITSTATREG once and logs it, IRQ_EXTERNAL_FIQ (17) as a level FIQ whose handler switches the
 * phone off (VRPCDEV = 1) and waits. The main loop idles. */
#define IRQ_HANDLER irq_entry
#define FIQ_HANDLER fiq_entry
#include "test_image.inc"
#include "abb_spi.inc"

	.bss
	.global irq_count, itstat_log, fiq_count
irq_count:	.space 4
fiq_count:	.space 4
itstat_log:	.space 32

	.text
	.global main, wait_loop
main:
	ldr	r0, =irq_count
	mov	r1, #0
	str	r1, [r0]
	ldr	r0, =fiq_count
	str	r1, [r0]
	ldr	r0, =SPI
	mov	r1, #0x31
	strh	r1, [r0, #SPI_SET1]
	mov	r1, #0x01
	strh	r1, [r0, #SPI_SET2]
	ldr	r0, =INTH
	mov	r1, #0x00		/* external: IRQ, level, priority 0 */
	strh	r1, [r0, #ILR(12)]
	mov	r1, #0x01		/* external FIQ: FIQ, level, priority 0 */
	strh	r1, [r0, #ILR(17)]
	ldr	r1, =0xEFFF
	strh	r1, [r0, #MASK_IT_REG1]
	mov	r1, #0x1D		/* source 17 is bit 1 of the second register */
	strh	r1, [r0, #MASK_IT_REG2]
	msr	cpsr_c, #0x13
wait_loop:
	ldr	r0, =irq_count
	ldr	r1, [r0]
	b	wait_loop
	.ltorg

irq_entry:
	push	{r0-r5, lr}
	ldr	r0, =INTH
	ldrh	r1, [r0, #IRQ_NUM]
	mov	r1, #27			/* ITSTATREG */
	bl	abb_read
	ldr	r3, =irq_count
	ldr	r4, [r3]
	ldr	r5, =itstat_log
	str	r0, [r5, r4, lsl #2]
	add	r4, r4, #1
	and	r4, r4, #7
	str	r4, [r3]
	ldr	r0, =INTH
	mov	r1, #1
	strh	r1, [r0, #IRQ_CTRL]
	pop	{r0-r5, lr}
	subs	pc, lr, #4
	.ltorg

fiq_entry:
	ldr	r8, =INTH
	ldrh	r9, [r8, #FIQ_NUM]
	ldr	r8, =fiq_count
	ldr	r9, [r8]
	add	r9, r9, #1
	str	r9, [r8]
	mov	r1, #30			/* VRPCDEV = 1 */
	mov	r2, #1
	bl	abb_write
1:	b	1b
	.ltorg

