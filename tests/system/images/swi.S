/* A software interrupt reaches the image's vector: the handler records LR, SPSR and CPSR and
 * returns past the SWI. */
#define SWI_HANDLER swi_entry
#include "test_image.inc"

	.bss
	.global swi_record
swi_record:	.space 16

	.text
	.global main, the_swi, after_swi, done
main:
	mov	r0, #0
	msr	cpsr_f, #0x20000000	/* C set, to see it in SPSR */
the_swi:
	swi	0x42
after_swi:
	add	r0, r0, #1
done:	b	done

swi_entry:
	push	{r1, r2}
	ldr	r1, =swi_record
	str	lr, [r1]
	mrs	r2, spsr
	str	r2, [r1, #4]
	mrs	r2, cpsr
	str	r2, [r1, #8]
	pop	{r1, r2}
	movs	pc, lr
	.ltorg
