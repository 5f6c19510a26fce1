/* Code that rewrites itself: a loop copied to SRAM that stores over one of its own words every
 * round (the same word again). The engine throws its translation of the page away at each such
 * store, so the image runs at a small fraction of its usual speed on the host: a second of its
 * time takes minutes. Interrupts stay masked; nothing else happens. */
#include "test_image.inc"

	.text
	.global main, loop_copy
main:
	ldr	r0, =0x00810000		/* an SRAM page of its own */
	adr	r1, loop_copy
	mov	r2, #4			/* the loop's four words */
1:	ldr	r3, [r1], #4
	str	r3, [r0], #4
	subs	r2, r2, #1
	bne	1b
	ldr	r0, =0x00810000
	bx	r0

loop_copy:
	ldr	r5, [pc, #-8]		/* its own first word */
	str	r5, [pc, #-12]		/* written back over itself */
	add	r6, r6, #1
	b	loop_copy
	.ltorg
