/*
 * Test-only loader for the emulator. On the receiver the Linux side has
 * enabled the console UART's transmitter before it starts the firmware; this
 * does the same and then enters the image through its reset vector's address
 * word, as the core would.
 *
 * It also writes a pattern over the whole run-time memory of the image, so
 * a word the reset code forgets to copy, clear or fill shows as that
 * pattern and not as the emulator's zeroed memory.
 */
	.syntax unified
	.arm
	.text
	.global	loader_start
loader_start:
	ldr	r0, =0xE0001000			/* UART control register */
	mov	r1, #0x14			/* receiver and transmitter enabled */
	str	r1, [r0]

	ldr	r0, =__cached_text_start
	ldr	r1, =__stack_top
	ldr	r2, =0xA5A5A5A5
1:	cmp	r0, r1
	strlo	r2, [r0], #4
	blo	1b

	ldr	r0, =0x1B000020			/* the reset vector's address word */
	ldr	pc, [r0]
	.ltorg
