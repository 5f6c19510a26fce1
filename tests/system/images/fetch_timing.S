/* The same countdown loop in ARM and in Thumb, run in place from flash and again from a copy
 * in SRAM. Each routine takes its count in r0 and returns with bx lr, so the ARM caller
 * reaches the Thumb ones by interworking. A routine of count n executes 2n + 1 instructions
 * between its entry and the instruction after its call. */
#include "test_image.inc"

#define COUNT 1000

	.bss
	.balign 4
	.global sram_code
sram_code:	.space 64

	.text
	.global main, ret_arm_flash, ret_thumb_flash, ret_arm_sram, ret_thumb_sram, done
main:
	/* Copy the routines to SRAM. */
	ldr	r4, =loops_start
	ldr	r5, =loops_end
	ldr	r6, =sram_code
copy:	ldr	r1, [r4], #4
	str	r1, [r6], #4
	cmp	r4, r5
	blo	copy

	ldr	r0, =COUNT
	bl	arm_loop
ret_arm_flash:
	ldr	r0, =COUNT
	ldr	r1, =thumb_loop		/* bit 0 set: enters Thumb state */
	mov	lr, pc
	bx	r1
ret_thumb_flash:
	ldr	r6, =sram_code
	ldr	r0, =COUNT
	add	r1, r6, #arm_loop - loops_start
	mov	lr, pc
	bx	r1
ret_arm_sram:
	ldr	r0, =COUNT
	add	r1, r6, #thumb_loop - loops_start + 1
	mov	lr, pc
	bx	r1
ret_thumb_sram:
done:	b	done
	.ltorg

	.balign 4
	.global loops_start, arm_loop, thumb_loop, loops_end
loops_start:
arm_loop:
	subs	r0, r0, #1
	bne	arm_loop
	bx	lr

	.thumb
	.thumb_func
thumb_loop:
	subs	r0, #1
	bne	thumb_loop
	bx	lr
	.balign 4
loops_end:
	.arm
