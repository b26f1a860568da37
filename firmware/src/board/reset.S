/*
 * Reset code: from the core's reset (or its start by the Linux side) to
 * main. Runs from the load area, which is where the loader put it; the code
 * image, .data, .bss and the stacks live in cacheable memory outside the
 * carve-out and are set up here.
 *
 * The two hooks use no stack and clobber r0-r11; only reset_entry calls them.
 */
	.syntax unified
	.arm
	.section .reset_text, "ax", %progbits

	.equ	MODE_FIQ, 0x11
	.equ	MODE_IRQ, 0x12
	.equ	MODE_SVC, 0x13
	.equ	MODE_ABT, 0x17
	.equ	MODE_UND, 0x1B
	.equ	MODE_SYS, 0x1F
	.equ	PSR_I, 0x80
	.equ	PSR_F, 0x40
	.equ	STACK_FILL, 0x55555555

/* Enter a mode with IRQ and FIQ masked, give it the stack pointer in r0 and
   lower r0 by the mode's stack size. */
	.macro	carve_stack mode, size
	msr	cpsr_c, #(\mode | PSR_I | PSR_F)
	mov	sp, r0
	ldr	r1, =\size
	sub	r0, r0, r1
	.endm

	.global	reset_entry
	.type	reset_entry, %function
reset_entry:
	ldr	r0, =__stack_top
	carve_stack MODE_UND, __und_stack_size
	carve_stack MODE_ABT, __abt_stack_size
	carve_stack MODE_FIQ, __fiq_stack_size
	carve_stack MODE_IRQ, __irq_stack_size
	carve_stack MODE_SVC, __svc_stack_size
	msr	cpsr_c, #(MODE_SYS | PSR_I | PSR_F)
	mov	sp, r0

	bl	startup_cache_invalidate

	/* Fill every stack word with the pattern; the word below the system
	   stack belongs to no stack and is left alone. */
	ldr	r0, =__sys_stack_base
	ldr	r1, =__stack_top
	ldr	r2, =STACK_FILL
1:	cmp	r0, r1
	strlo	r2, [r0], #4
	blo	1b

	/* .data from its load address to its run address. */
	ldr	r0, =__data_load
	ldr	r1, =__data_start
	ldr	r2, =__data_end
2:	cmp	r1, r2
	ldrlo	r3, [r0], #4
	strlo	r3, [r1], #4
	blo	2b

	/* .bss to zero. */
	ldr	r1, =__bss_start
	ldr	r2, =__bss_end
	mov	r3, #0
3:	cmp	r1, r2
	strlo	r3, [r1], #4
	blo	3b

	bl	startup_memory_enable

	/* main lies in the code image, out of reach of a plain branch. */
	ldr	r0, =main
	blx	r0

	/* main does not return; if it did, stop here, interrupts masked. */
4:	b	4b
	.size	reset_entry, . - reset_entry

	.global	startup_cache_invalidate
	.type	startup_cache_invalidate, %function
startup_cache_invalidate:
	mov	r0, #0
	mcr	p15, 0, r0, c8, c7, 0		/* TLBIALL: whole TLB */
	mcr	p15, 0, r0, c7, c5, 0		/* ICIALLU: whole instruction cache */
	mcr	p15, 0, r0, c7, c5, 6		/* BPIALL: all branch predictors */

	/* Data and unified caches by set and way, every level below the level
	   of coherence. r10 holds level << 1, the form the operand wants. */
	mrc	p15, 1, r0, c0, c0, 1		/* CLIDR */
	ands	r3, r0, #0x07000000
	mov	r3, r3, lsr #23			/* level of coherence << 1 */
	beq	6f
	mov	r10, #0
1:	add	r2, r10, r10, lsr #1		/* 3 * level: this level's type field */
	mov	r1, r0, lsr r2
	and	r1, r1, #7
	cmp	r1, #2				/* 2 data, 3 split, 4 unified */
	blt	5f
	mcr	p15, 2, r10, c0, c0, 0		/* CSSELR: this level's data cache */
	isb
	mrc	p15, 1, r1, c0, c0, 0		/* CCSIDR */
	and	r2, r1, #7
	add	r2, r2, #4			/* log2 of the line length in bytes */
	ldr	r4, =0x3FF
	ands	r4, r4, r1, lsr #3		/* highest way number */
	clz	r5, r4				/* the way's shift */
	ldr	r7, =0x7FFF
	ands	r7, r7, r1, lsr #13		/* highest set number */
2:	mov	r9, r4				/* each set, highest first */
3:	orr	r11, r10, r9, lsl r5		/* each way, highest first */
	orr	r11, r11, r7, lsl r2
	mcr	p15, 0, r11, c7, c6, 2		/* DCISW */
	subs	r9, r9, #1
	bge	3b
	subs	r7, r7, #1
	bge	2b
5:	add	r10, r10, #2
	cmp	r3, r10
	bgt	1b
6:	mov	r10, #0
	mcr	p15, 2, r10, c0, c0, 0		/* CSSELR: level 0 again */
	dsb
	isb

	mrc	p15, 0, r0, c1, c0, 0		/* MMU off; cache enables unchanged */
	bic	r0, r0, #0x1
	mcr	p15, 0, r0, c1, c0, 0
	bx	lr
	.size	startup_cache_invalidate, . - startup_cache_invalidate

	.global	startup_memory_enable
	.type	startup_memory_enable, %function
startup_memory_enable:
	/* The code image to its run address. */
	ldr	r0, =__cached_text_load
	ldr	r1, =__cached_text_start
	ldr	r2, =__cached_text_end
1:	cmp	r1, r2
	ldrlo	r3, [r0], #4
	strlo	r3, [r1], #4
	blo	1b

	ldr	r0, =translation_table
	orr	r0, r0, #0x2			/* table walks shareable, non-cacheable */
	mcr	p15, 0, r0, c2, c0, 0		/* TTBR0 */
	mvn	r0, #0
	mcr	p15, 0, r0, c3, c0, 0		/* DACR: every domain a manager */

	/* The Cortex-A9 takes part in coherency only with SMP set, and that
	   must be so before its caches and MMU are on: the run-time memory is
	   mapped shareable and write-back cacheable. */
	mrc	p15, 0, r0, c1, c0, 1
	orr	r0, r0, #0x41			/* ACTLR: SMP, maintenance broadcast */
	mcr	p15, 0, r0, c1, c0, 1
	isb

	mrc	p15, 0, r0, c1, c0, 0
	ldr	r1, =0x1005			/* I cache, D cache, MMU in one write */
	orr	r0, r0, r1
	mcr	p15, 0, r0, c1, c0, 0
	dsb
	isb

	mrc	p15, 0, r0, c1, c0, 2
	orr	r0, r0, #0x00F00000		/* CPACR: full access to cp10, cp11 */
	mcr	p15, 0, r0, c1, c0, 2
	isb

	vmrs	r0, fpexc
	orr	r0, r0, #0x40000000		/* FPEXC.EN */
	vmsr	fpexc, r0

	mrc	p15, 0, r0, c1, c0, 0
	orr	r0, r0, #0x800			/* branch prediction */
	mcr	p15, 0, r0, c1, c0, 0

	mrc	p15, 0, r0, c1, c0, 1
	orr	r0, r0, #0x6			/* ACTLR: L1 data prefetch, L2 hint */
	mcr	p15, 0, r0, c1, c0, 1

	mrc	p15, 0, r0, c1, c0, 0
	bic	r0, r0, #0x2			/* no alignment faults */
	mcr	p15, 0, r0, c1, c0, 0
	isb

	cpsie	a				/* asynchronous aborts; IRQ, FIQ stay masked */
	bx	lr
	.size	startup_memory_enable, . - startup_memory_enable

	.ltorg
