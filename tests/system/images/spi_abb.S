/* The TWL3025 through the SPI master: select page 0, read VRPCSTS, run one conversion of all
 * eight ADC channels (counting the MADCSTAT polls that read busy), read the results, write
 * and read a page-1 register, read ITSTATREG, then switch the phone off with VRPCDEV = 1.
 * The words land in `results`; `reached` is set just before the switch-off. */
#include "test_image.inc"
#include "abb_spi.inc"

	.bss
	.global results, reached
results:	.space 64	/* VRPCSTS, busy polls, 8 ADC results, AFCCTLADD, PAGEREG,
				   ADIN3REG, ITSTATREG */
reached:	.space 4

	.text
	.global main, done
main:
	ldr	r5, =results
	ldr	r0, =reached
	mov	r1, #0
	str	r1, [r0]
	ldr	r0, =SPI
	mov	r1, #0x31
	strh	r1, [r0, #SPI_SET1]
	mov	r1, #0x01
	strh	r1, [r0, #SPI_SET2]

	mov	r1, #1			/* PAGEREG = 1: page 0 */
	mov	r2, #1
	bl	abb_write
	mov	r1, #31			/* VRPCSTS */
	bl	abb_read
	str	r0, [r5, #0]

	mov	r1, #4			/* TOGBR1: MAD on */
	mov	r2, #0x200
	bl	abb_write
	mov	r1, #13			/* MADCTRL: every channel */
	mov	r2, #0xFF
	bl	abb_write
	mov	r1, #15			/* VBATREG: start */
	mov	r2, #0
	bl	abb_write
	mov	r6, #0
1:	mov	r1, #24			/* MADCSTAT */
	bl	abb_read
	tst	r0, #1
	addne	r6, r6, #1
	bne	1b
	str	r6, [r5, #4]
	mov	r7, #0
2:	add	r1, r7, #15		/* VBATREG + channel */
	bl	abb_read
	add	r1, r5, #8
	str	r0, [r1, r7, lsl #2]
	add	r7, r7, #1
	cmp	r7, #8
	blo	2b

	mov	r1, #1			/* PAGEREG = 2: page 1 */
	mov	r2, #2
	bl	abb_write
	mov	r1, #21			/* AFCCTLADD */
	ldr	r2, =0x155
	bl	abb_write
	mov	r1, #21
	bl	abb_read
	str	r0, [r5, #40]
	mov	r1, #1			/* PAGEREG */
	bl	abb_read
	str	r0, [r5, #44]
	mov	r1, #1			/* back to page 0 */
	mov	r2, #1
	bl	abb_write
	mov	r1, #21			/* ADIN3REG: same address, page 0 */
	bl	abb_read
	str	r0, [r5, #48]
	mov	r1, #27			/* ITSTATREG */
	bl	abb_read
	str	r0, [r5, #52]

	ldr	r0, =reached
	mov	r1, #1
	str	r1, [r0]
	mov	r1, #30			/* VRPCDEV = 1 */
	mov	r2, #1
	bl	abb_write
done:	b	done
	.ltorg

