/*
 * Entries of the exceptions the firmware does not serve: each reports the
 * exception mode's link register and halts. They run on the interrupted
 * code's system-mode stack, with IRQ masked and FIQ unmasked.
 */
	.syntax unified
	.arm
	.text

	.equ	MODE_SYS, 0x1F
	.equ	PSR_I, 0x80

	.macro	exception_entry name, text
	.global	\name
	.type	\name, %function
\name:
	mov	r1, lr
	msr	cpsr_c, #(MODE_SYS | PSR_I)
	bic	sp, sp, #7
	ldr	r0, =\text
	bl	exception_report
	.size	\name, . - \name
	.endm

	exception_entry und_exception_entry, text_undefined
	exception_entry prefetch_abort_entry, text_prefetch_abort
	exception_entry data_abort_entry, text_data_abort
	exception_entry swi_exception_entry, text_svc
	exception_entry fiq_exception_entry, text_fiq
	.ltorg

	.section .rodata.exception_texts, "a", %progbits
text_undefined:		.asciz "Undefined instruction!"
text_prefetch_abort:	.asciz "Prefetch Handler!"
text_data_abort:	.asciz "Abort Handler!"
text_svc:		.asciz "Software Interrupt!"
text_fiq:		.asciz "Unused FIQ!"
