/* IRQ and FIQ entry, and the report path of the other exceptions.
 *
 * The RAM exception slots load the program counter from the words at 0x800038..0x800050;
 * board initialisation stores the addresses of the routines below there.
 *
 * IRQ and FIQ run on their own mode's stack with the processor's own masking in force (IRQ
 * masked, and FIQ too during an FIQ), so handlers never nest and the mode's SPSR stays as the
 * exception left it.
 *
 * The IRQ entry is the way in for every received and sent byte of the serial link, so it runs
 * from SRAM (.ramtext, copied there by the start-up code) and saves only what the C++
 * dispatch may change: the registers a called function need not preserve, r0-r3, r12 and the
 * return address (six words, keeping the stack 8-byte aligned). The C++ code preserves
 * r4-r11 itself. The FIQ entry saves every register and the SPSR; its one source is rare. */
	.syntax unified
	.arm

	.section .ramtext.velmora_irq_entry, "ax"
	.global velmora_irq_entry
	.type velmora_irq_entry, %function
velmora_irq_entry:
	sub	lr, lr, #4
	stmfd	sp!, {r0-r3, r12, lr}
	bl	velmora_irq_dispatch
	.global velmora_irq_leave	/* the return path: profiling on the virtual board stops here */
velmora_irq_leave:
	ldmfd	sp!, {r0-r3, r12, pc}^
	.size velmora_irq_entry, . - velmora_irq_entry

	.section .text.velmora_fiq_entry, "ax"
	.global velmora_fiq_entry
	.type velmora_fiq_entry, %function
velmora_fiq_entry:
	sub	lr, lr, #4
	stmfd	sp!, {r0-r12, lr}
	mrs	r0, spsr
	stmfd	sp!, {r0, r1}
	bl	velmora_fiq_dispatch
	ldmfd	sp!, {r0, r1}
	msr	spsr_cxsf, r0
	ldmfd	sp!, {r0-r12, pc}^
	.size velmora_fiq_entry, . - velmora_fiq_entry

/* Undefined instruction, software interrupt, prefetch abort, data abort, reserved vector:
 * r0 = kind, r1 = address of the instruction concerned, r2 = SPSR (the interrupted mode).
 * The aborting mode may have no stack. The report never returns and runs with IRQ and FIQ
 * masked, so it borrows the top of the FIQ stack, which only the brown-out FIQ uses. */
	.section .text.velmora_exception_entries, "ax"
	.global velmora_undef_entry
	.global velmora_swi_entry
	.global velmora_prefetch_abort_entry
	.global velmora_data_abort_entry
	.global velmora_reserved_entry
velmora_undef_entry:
	mov	r0, #0
	sub	r1, lr, #4
	b	1f
velmora_swi_entry:
	mov	r0, #1
	sub	r1, lr, #4
	b	1f
velmora_prefetch_abort_entry:
	mov	r0, #2
	sub	r1, lr, #4
	b	1f
velmora_data_abort_entry:
	mov	r0, #3
	sub	r1, lr, #8
	b	1f
velmora_reserved_entry:
	mov	r0, #4
	mov	r1, lr
1:	mrs	r2, spsr
	mrs	r3, cpsr
	orr	r3, r3, #0xC0
	msr	cpsr_c, r3
	ldr	sp, =_fiq_stack_top
	bl	velmora_exception_report
2:	b	2b
	.ltorg
