/* A firmware fault: a second SPI transfer started while the first is still being shifted. */
#include "test_image.inc"

#define SPI 0xFFFE3000

	.text
	.global main, second_start, done
main:
	ldr	r0, =SPI
	mov	r1, #0
	strh	r1, [r0, #0x08]
	strh	r1, [r0, #0x0A]
	mov	r1, #0x3D		/* 16 bits, receive, device 0: 256 cycles */
	strh	r1, [r0, #0x04]
	b	second_start
second_start:
	strh	r1, [r0, #0x04]
done:	b	done
	.ltorg
