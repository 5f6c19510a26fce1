/* The I2C master and the LCD behind it. The controller is set up, then the word `scenario`
 * (written by the test before the run) picks what follows:
 *   0  the LCD set up as a command message, then a picture sent page by page: one command
 *      message (page, column 0) and six data messages of 16 columns each; the column moves on
 *      from one message to the next
 *   1  a message to 0x3D, where no chip answers
 *   2  17 bytes written into the 16-byte transmit FIFO
 *   3  a 16-bit read of a register that takes 8-bit accesses only
 * The picture: a frame around the glass (columns 0 and 95, rows 0 and 64), a diagonal from the
 * top left (row = column) down to column 71, and a checkerboard in page 2, columns 80-89. */
#include "test_image.inc"

#define I2C			0xFFFE2800
#define DEVICE_REG		0
#define ADDRESS_REG		1
#define DATA_WR_REG		2
#define CMD_REG			4
#define CONF_FIFO_REG		5
#define CONF_CLK_REG		6
#define CONF_CLK_FUNC_REF	7
#define STATUS_FIFO_REG		8
#define STATUS_ACTIVITY_REG	9

	.bss
	.global scenario
scenario:	.space 4
cmd:		.space 4
chunk:		.space 16

	.text
	.global main, done, silent_start, overflow_store, wide_read
main:
	ldr	r4, =I2C
	mov	r1, #0x01
	strb	r1, [r4, #CMD_REG]
	mov	r1, #0x00
	strb	r1, [r4, #CONF_CLK_REG]
	mov	r1, #0x15
	strb	r1, [r4, #CONF_CLK_FUNC_REF]
	mov	r1, #0x02
	strb	r1, [r4, #CMD_REG]
	ldr	r0, =scenario
	ldr	r0, [r0]
	cmp	r0, #1
	beq	silent
	cmp	r0, #2
	beq	overflow
	cmp	r0, #3
	beq	wide

	mov	r0, #0x3C
	mov	r1, #0x00		/* commands */
	ldr	r2, =setup
	mov	r3, #(setup_end - setup)
	bl	i2c_write

	mov	r5, #0			/* page */
page:	ldr	r2, =cmd
	orr	r1, r5, #0x40		/* page address */
	strb	r1, [r2]
	mov	r1, #0x80		/* column 0 */
	strb	r1, [r2, #1]
	mov	r0, #0x3C
	mov	r1, #0x00
	mov	r3, #2
	bl	i2c_write
	mov	r6, #0			/* column */
chunk_loop:
	ldr	r7, =chunk
	mov	r8, #0
fill:	add	r0, r6, r8		/* column of this byte */
	bl	pattern
	strb	r0, [r7, r8]
	add	r8, r8, #1
	cmp	r8, #16
	bne	fill
	mov	r0, #0x3C
	mov	r1, #0x40		/* display data */
	ldr	r2, =chunk
	mov	r3, #16
	bl	i2c_write
	add	r6, r6, #16
	cmp	r6, #96
	bne	chunk_loop
	add	r5, r5, #1
	cmp	r5, #9
	bne	page
	b	done

/* r0 = the page byte at column r0 of page r5. */
pattern:
	mov	r1, r0
	mov	r0, #0
	cmp	r1, #0
	cmpne	r1, #95
	moveq	r0, #0xFF		/* left and right edge */
	cmp	r5, #0
	cmpne	r5, #8
	orreq	r0, r0, #0x01		/* top row (page 0), bottom row 64 (page 8) */
	cmp	r5, r1, lsr #3
	andeq	r2, r1, #7
	moveq	r3, #1
	orreq	r0, r0, r3, lsl r2	/* the diagonal */
	cmp	r5, #2
	bxne	lr
	cmp	r1, #80
	bxlo	lr
	cmp	r1, #90
	bxhs	lr
	tst	r1, #1
	orreq	r0, r0, #0x55
	orrne	r0, r0, #0xAA
	bx	lr

/* One write message: device r0, address byte r1, r3 bytes from r2. Waits until it is on the
 * wire. */
i2c_write:
	push	{r4, r5}
	ldr	r4, =I2C
	strb	r0, [r4, #DEVICE_REG]
	strb	r1, [r4, #ADDRESS_REG]
	sub	r5, r3, #1
	strb	r5, [r4, #CONF_FIFO_REG]
1:	ldrb	r5, [r2], #1
	strb	r5, [r4, #DATA_WR_REG]
	subs	r3, r3, #1
	bne	1b
	ldrb	r5, [r4, #CMD_REG]
	orr	r5, r5, #0x04
	strb	r5, [r4, #CMD_REG]
2:	ldrb	r5, [r4, #STATUS_ACTIVITY_REG]
	tst	r5, #0x04
	bne	2b
	pop	{r4, r5}
	bx	lr

silent:
	mov	r1, #0x3D
	strb	r1, [r4, #DEVICE_REG]
	mov	r1, #0x00
	strb	r1, [r4, #ADDRESS_REG]
	strb	r1, [r4, #CONF_FIFO_REG]
	strb	r1, [r4, #DATA_WR_REG]
	mov	r1, #0x06
silent_start:
	strb	r1, [r4, #CMD_REG]
	b	done

overflow:
	mov	r2, #0
overflow_store:
	strb	r2, [r4, #DATA_WR_REG]
	add	r2, r2, #1
	cmp	r2, #17
	bne	overflow_store
	b	done

wide:
	add	r1, r4, #STATUS_FIFO_REG
wide_read:
	ldrh	r1, [r1]
	b	done

done:	b	done
	.ltorg

/* Extended instruction set, two of its commands (0x0B there is no display control), back to
 * the basic set, display normal, page 0, column 0. */
setup:	.byte	0x21, 0x12, 0x0B, 0x20, 0x0C, 0x40, 0x80
setup_end:
