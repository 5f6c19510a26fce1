/* The key matrix the way its driver scans it: all columns driven while idle, the level keypad
 * interrupt (8) on. The handler masks the interrupt, drives columns 0-4 one at a time and then
 * none (for column 5), builds the buttons word (bit 5 x column + row, pressed = 1) and logs it.
 * The main loop idles; after a scan it waits until every row reads 1 again and unmasks the
 * interrupt. */
#define IRQ_HANDLER irq_entry
#include "test_image.inc"

#define KEYPAD		0xFFFE480A
#define KEYPAD_ROW	0x00
#define KEYPAD_COL	0x02

	.bss
	.global scan_count, scans, pending
scan_count:	.space 4
pending:	.space 4
scans:		.space 64

	.text
	.global main, wait_loop
main:
	ldr	r0, =scan_count
	mov	r1, #0
	str	r1, [r0]
	ldr	r0, =pending
	str	r1, [r0]
	ldr	r0, =KEYPAD
	strh	r1, [r0, #KEYPAD_COL]	/* every column driven */
	ldr	r0, =INTH
	strh	r1, [r0, #ILR(8)]	/* keypad: IRQ, level, priority 0 */
	ldr	r1, =0xFEFF
	strh	r1, [r0, #MASK_IT_REG1]
	msr	cpsr_c, #0x53
wait_loop:
	ldr	r0, =pending
	ldr	r1, [r0]
	cmp	r1, #0
	beq	wait_loop
	mov	r1, #0
	str	r1, [r0]
	ldr	r0, =KEYPAD
1:	ldrh	r1, [r0, #KEYPAD_ROW]
	and	r1, r1, #0x1F
	cmp	r1, #0x1F
	bne	1b
	ldr	r0, =INTH
	ldr	r1, =0xFEFF
	strh	r1, [r0, #MASK_IT_REG1]
	b	wait_loop
	.ltorg

irq_entry:
	push	{r0-r5}
	ldr	r0, =INTH
	ldrh	r1, [r0, #IRQ_NUM]
	ldr	r1, =0xFFFF		/* keypad masked while its scan runs */
	strh	r1, [r0, #MASK_IT_REG1]
	ldr	r0, =KEYPAD
	mov	r2, #0			/* buttons */
	mov	r3, #0			/* column */
1:	mov	r1, #1
	mvn	r1, r1, lsl r3
	and	r1, r1, #0x1F		/* drive this column alone */
	cmp	r3, #5
	moveq	r1, #0xFF		/* column 5: none driven */
	strh	r1, [r0, #KEYPAD_COL]
	ldrh	r1, [r0, #KEYPAD_ROW]
	mvn	r1, r1
	and	r1, r1, #0x1F
	add	r4, r3, r3, lsl #2
	orr	r2, r2, r1, lsl r4
	add	r3, r3, #1
	cmp	r3, #6
	blo	1b
	mov	r1, #0
	strh	r1, [r0, #KEYPAD_COL]
	ldr	r0, =scan_count
	ldr	r1, [r0]
	ldr	r4, =scans
	str	r2, [r4, r1, lsl #2]
	add	r1, r1, #1
	and	r1, r1, #15
	str	r1, [r0]
	ldr	r0, =pending
	mov	r1, #1
	str	r1, [r0]
	ldr	r0, =INTH
	mov	r1, #1
	strh	r1, [r0, #IRQ_CTRL]
	pop	{r0-r5}
	subs	pc, lr, #4
	.ltorg
