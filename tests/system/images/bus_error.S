/* Faults that stop the board with a report. The word `which` (written by the test before the
 * run) selects one: 0 a read no peripheral answers, 1 a store to flash, 2 a read outside the
 * memory map, 3 an undefined instruction, 4 a read no peripheral answers from Thumb code. */
#include "test_image.inc"

	.bss
	.global which
which:	.space 4

	.text
	.global main, peripheral_read, flash_store, unmapped_read, undefined_insn
	.global thumb_peripheral_read
main:
	ldr	r0, =which
	ldr	r0, [r0]
	ldr	r1, =0xFFFE0100		/* no device there */
	ldr	r2, =0x00001000		/* boot loader flash */
	ldr	r3, =0x00400000		/* nothing mapped */
	cmp	r0, #1
	beq	flash_store
	cmp	r0, #2
	beq	unmapped_read
	cmp	r0, #3
	beq	undefined_insn
	cmp	r0, #4
	ldreq	r6, =thumb_read
	bxeq	r6
	mov	r4, #1
	add	r4, r4, #1
peripheral_read:
	ldr	r5, [r1]
	b	.
flash_store:
	strh	r0, [r2]
	b	.
unmapped_read:
	ldrb	r5, [r3, #4]
	b	.
undefined_insn:
	.word	0xE7F000F0		/* permanently undefined */
	b	.
	.ltorg

	.thumb
	.thumb_func
thumb_read:
	movs	r4, #1
	adds	r4, #1
thumb_peripheral_read:
	ldrh	r5, [r1, #2]
	b	.
	.arm
