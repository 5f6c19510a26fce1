/* Image header, exception vector block and start-up code of the Compal E88 image. */
#include "velmora_revision.h"

	.syntax unified
	.arm

/* 160-byte header at 0x2000: name field (32 bytes), then the revision string, zero padded. */
	.section .compal.header, "a"
	.ascii "VELMORA"
	.org 0x20, 0
	.asciz VELMORA_REVISION
	.org 0xA0, 0

/* Exception vector block at 0x20A0. Each instruction loads the program counter from the word
 * 0x1C bytes further on; copied to the RAM slots, the same words load from 0x1C past the slot. */
	.section .text.exceptions, "ax"

_undef_instr:		.word 0xE59FF014
_sw_interr:		.word 0xE59FF014
_prefetch_abort:	.word 0xE59FF014
_data_abort:		.word 0xE59FF014
_reserved:		.word 0xE59FF014
_irq:			.word 0xE59FF014
_fiq:			.word 0xE59FF014
_vec_undef_instr:	.word 0x0080001C
_vec_sw_interr:		.word 0x00800020
_vec_prefetch_abort:	.word 0x00800024
_vec_data_abort:	.word 0x00800028
_vec_reserved:		.word 0x0080002C
_vec_irq:		.word 0x00800030
_vec_fiq:		.word 0x00800034

/* Entry point at 0x20F8. Until the stacks are set only registers are used. */
	.section .text.start, "ax"
	.global _start
	.type _start, %function
_start:
	/* 1. Clear the zero-initialised data, one word at a time. */
	ldr	r0, =__bss_start
	ldr	r1, =__bss_end
	mov	r2, #0
1:	cmp	r0, r1
	strlo	r2, [r0], #4
	blo	1b

	/* 2. Copy the initialised data from its flash copy, byte by byte. */
	ldr	r0, =__data_start
	ldr	r1, =_data_start
	ldr	r2, =__data_end
	cmp	r0, r2
	beq	3f
2:	ldrb	r3, [r0], #1
	strb	r3, [r1], #1
	cmp	r0, r2
	bne	2b

	/* 3. Copy the RAM-resident code the same way. */
3:	ldr	r0, =__ramtext_start
	ldr	r1, =_ramtext_start
	ldr	r2, =__ramtext_end
	cmp	r0, r2
	beq	5f
4:	ldrb	r3, [r0], #1
	strb	r3, [r1], #1
	cmp	r0, r2
	bne	4b

	/* 4. Stacks: FIQ, IRQ and supervisor mode, interrupts masked; stay in supervisor mode. */
5:	msr	cpsr_c, #0xD1
	ldr	sp, =_fiq_stack_top
	msr	cpsr_c, #0xD2
	ldr	sp, =_irq_stack_top
	msr	cpsr_c, #0xD3
	ldr	sp, =_svc_stack_top

	/* 5. Run the constructor table. */
	ldr	r0, =_ctor_start
	ldr	r1, =_ctor_end
	bl	do_global_ctors

	/* 6. A plain jump to main, whose address is held next to this code. */
	ldr	pc, =velmora_main
6:	b	6b
	.ltorg
	.size _start, . - _start
