/*
 * Interrupt entry and thread switch of the kernel.
 *
 * irq_entry keeps everything the interrupted code may hold in caller-saved
 * registers on that code's own stack (system mode), so the IRQ-mode stack
 * only carries irq_dispatch and the handlers, and a thread switch may take
 * place between the save and the restore.
 */
	.syntax unified
	.arm
	.text

	.equ	MODE_IRQ, 0x12
	.equ	MODE_SYS, 0x1F

	.global	irq_entry
	.type	irq_entry, %function
irq_entry:
	sub	lr, lr, #4			/* return address */
	cps	#MODE_SYS			/* IRQ stays masked */
	push	{r0-r3, r12, lr}
	and	r0, sp, #4			/* align the stack to 8 for the calls */
	sub	sp, sp, r0
	vmrs	r1, fpscr
	push	{r0, r1}			/* the alignment step, the FP status */
	vpush	{d16-d31}
	vpush	{d0-d7}
	cps	#MODE_IRQ
	srsdb	sp!, #MODE_SYS			/* IRQ mode's return address and SPSR */
	bl	irq_dispatch
	cps	#MODE_SYS
	cmp	r0, #0
	beq	1f
	/* Taking the IRQ masked asynchronous aborts as well; the thread
	   switched to resumes with the status left here, and must get them
	   unmasked like every thread. The interrupted thread's own status comes
	   back from the SPSR below. */
	cpsie	a
	bl	kernel_irq_reschedule
1:
	ldmia	sp!, {r0, r1}			/* return address, SPSR */
	cps	#MODE_IRQ
	msr	spsr_cxsf, r1
	mov	lr, r0
	cps	#MODE_SYS
	vpop	{d0-d7}
	vpop	{d16-d31}
	pop	{r0, r1}
	vmsr	fpscr, r1
	add	sp, sp, r0
	pop	{r0-r3, r12, lr}
	cps	#MODE_IRQ
	movs	pc, lr
	.size	irq_entry, . - irq_entry

/* r0 = thread to resume, r1 = thread to save. */
	.global	kernel_port_switch
	.type	kernel_port_switch, %function
kernel_port_switch:
	vmrs	r12, fpscr
	push	{r4-r12, lr}
	vpush	{d8-d15}
	str	sp, [r1]
	ldr	sp, [r0]
	vpop	{d8-d15}
	pop	{r4-r12, lr}
	vmsr	fpscr, r12
	bx	lr
	.size	kernel_port_switch, . - kernel_port_switch

/* A new thread's frame holds fn in r4 and arg in r5; it was switched to
   under the kernel lock. */
	.global	kernel_port_thread_start
	.type	kernel_port_thread_start, %function
kernel_port_thread_start:
	cpsie	i
	mov	r0, r5
	blx	r4
	bl	kernel_thread_returned
	.size	kernel_port_thread_start, . - kernel_port_thread_start
