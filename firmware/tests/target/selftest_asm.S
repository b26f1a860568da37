/* Test build only: fault sites, register checks and semihosting calls. */
	.syntax unified
	.arm
	.text

/* uint32_t semihost_call(uint32_t op, const void *arg) */
	.global	semihost_call
	.type	semihost_call, %function
semihost_call:
	svc	#0x123456
	bx	lr

	.global	selftest_undefined
	.global	selftest_undefined_site
	.type	selftest_undefined, %function
selftest_undefined:
selftest_undefined_site:
	.inst	0xe7f000f0			/* permanently undefined */
	b	.

/* uint32_t selftest_read(uint32_t address) */
	.global	selftest_read
	.global	selftest_read_site
	.type	selftest_read, %function
selftest_read:
selftest_read_site:
	ldr	r0, [r0]
	bx	lr

/* void selftest_jump(uint32_t address) */
	.global	selftest_jump
	.type	selftest_jump, %function
selftest_jump:
	bx	r0

	.global	selftest_svc
	.global	selftest_svc_site
	.type	selftest_svc, %function
selftest_svc:
selftest_svc_site:
	svc	#0
	b	.

/* uint32_t selftest_unaligned_read(const void *address): one ldr, whatever
   the alignment. */
	.global	selftest_unaligned_read
	.type	selftest_unaligned_read, %function
selftest_unaligned_read:
	ldr	r0, [r0]
	bx	lr

/* uint32_t selftest_banked_sp(uint32_t mode): that mode's stack pointer. */
	.global	selftest_banked_sp
	.type	selftest_banked_sp, %function
selftest_banked_sp:
	mrs	r2, cpsr
	orr	r3, r0, #0xC0
	msr	cpsr_c, r3
	mov	r0, sp
	msr	cpsr_c, r2
	bx	lr

	.equ	FPSCR_PATTERN, 0xA3C0009F	/* flags, DN, FZ, round to zero, sticky bits */

	.macro	d_pattern reg, index
	ldr	r8, =(0xD0D00000 + \index)
	mvn	r9, r8
	vmov	\reg, r8, r9
	.endm

	.macro	d_check reg, index, bit
	vmov	r10, r11, \reg
	ldr	r8, =(0xD0D00000 + \index)
	cmp	r10, r8
	mvneq	r8, r8
	cmpeq	r11, r8
	orrne	r4, r4, #(1 << \bit)
	.endm

/*
 * uint32_t selftest_irq_preserve(volatile uint32_t *count, uint32_t target,
 *                                uint32_t *sgi_register, uint32_t sgi_value)
 * Loads patterns into r0-r3, r12, lr, the FP status and d0-d7, d16-d31,
 * then raises the software interrupt until *count reaches target, the
 * handler clobbering those registers each time. Returns a mask of the
 * registers that came back changed: bits 0-5 r0-r3, r12, lr; 6 FPSCR;
 * 7-14 d0-d7; 15-30 d16-d31.
 */
	.global	selftest_irq_preserve
	.type	selftest_irq_preserve, %function
selftest_irq_preserve:
	push	{r4-r11, lr}
	vmrs	r8, fpscr
	push	{r8, r9}
	mov	r4, r0
	mov	r5, r1
	mov	r6, r2
	mov	r7, r3
	.irp	i, 0,1,2,3,4,5,6,7
	d_pattern d\i, \i
	.endr
	.irp	i, 16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
	d_pattern d\i, \i
	.endr
	ldr	r8, =FPSCR_PATTERN
	vmsr	fpscr, r8
	ldr	r0, =0x10101010
	ldr	r1, =0x11111111
	ldr	r2, =0x12121212
	ldr	r3, =0x13131313
	ldr	r12, =0x1C1C1C1C
	ldr	lr, =0x1E1E1E1E
1:	str	r7, [r6]
	ldr	r8, [r4]
	cmp	r8, r5
	blo	1b

	mov	r4, #0
	ldr	r8, =0x10101010
	cmp	r0, r8
	orrne	r4, r4, #(1 << 0)
	ldr	r8, =0x11111111
	cmp	r1, r8
	orrne	r4, r4, #(1 << 1)
	ldr	r8, =0x12121212
	cmp	r2, r8
	orrne	r4, r4, #(1 << 2)
	ldr	r8, =0x13131313
	cmp	r3, r8
	orrne	r4, r4, #(1 << 3)
	ldr	r8, =0x1C1C1C1C
	cmp	r12, r8
	orrne	r4, r4, #(1 << 4)
	ldr	r8, =0x1E1E1E1E
	cmp	lr, r8
	orrne	r4, r4, #(1 << 5)
	vmrs	r10, fpscr
	ldr	r8, =FPSCR_PATTERN
	cmp	r10, r8
	orrne	r4, r4, #(1 << 6)
	.irp	i, 0,1,2,3,4,5,6,7
	d_check d\i, \i, (7 + \i)
	.endr
	.irp	i, 16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
	d_check d\i, \i, (\i - 1)
	.endr
	pop	{r8, r9}
	vmsr	fpscr, r8
	mov	r0, r4
	pop	{r4-r11, pc}
	.ltorg

/* void selftest_clobber_handler(void *count): an interrupt handler that
   counts and then wrecks every register the AAPCS lets it wreck. */
	.global	selftest_clobber_handler
	.type	selftest_clobber_handler, %function
selftest_clobber_handler:
	ldr	r1, [r0]
	add	r1, r1, #1
	str	r1, [r0]
	mvn	r1, #0
	.irp	i, 0,1,2,3,4,5,6,7,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
	vmov	d\i, r1, r1
	.endr
	mov	r2, #0
	vmsr	fpscr, r2
	mov	r0, r1
	mov	r3, r1
	mov	r12, r1
	bx	lr
