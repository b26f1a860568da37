/*
 * Exception vector table. Every vector but the reserved one loads the pc
 * from the address table that follows, so the targets may lie anywhere.
 * All targets but the reset code lie in the code image at its run address:
 * the table serves once the reset code has copied the image, and main makes
 * it the vector base.
 */
	.syntax unified
	.arm
	.section startup, "ax", %progbits
	.global vector_table
vector_table:
	ldr	pc, reset_address		/* 0x00 reset */
	ldr	pc, undefined_address		/* 0x04 undefined instruction */
	ldr	pc, svc_address			/* 0x08 supervisor call */
	ldr	pc, prefetch_abort_address	/* 0x0C prefetch abort */
	ldr	pc, data_abort_address		/* 0x10 data abort */
	nop					/* 0x14 reserved */
	ldr	pc, irq_address			/* 0x18 IRQ */
	ldr	pc, fiq_address			/* 0x1C FIQ */
reset_address:		.word reset_entry		/* 0x20 */
undefined_address:	.word und_exception_entry	/* 0x24 */
svc_address:		.word swi_exception_entry	/* 0x28 */
prefetch_abort_address:	.word prefetch_abort_entry	/* 0x2C */
data_abort_address:	.word data_abort_entry		/* 0x30 */
fiq_address:		.word fiq_exception_entry	/* 0x34 */
irq_address:		.word irq_entry			/* 0x38 */
	b	.					/* 0x3C */
