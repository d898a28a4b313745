/*
 * The context switch: the outgoing thread's callee-saved registers, kernel
 * sp and resume address go into its thread_info; the incoming thread's TLS
 * value and domain register are installed, the thread notifier chain hears
 * of the switch, and the incoming thread resumes where it last left off
 * (or at ret_from_fork on its first run).
 */
#include <asm/assembler.h>
#include <asm/thread_info.h>
#include <asm/tls.h>

	.text
/*
 * struct task_struct *__switch_to(prev_task, prev_ti, next_ti)
 * Returns prev_task in r0 to the incoming thread.
 */
ENTRY(__switch_to)
	.cantunwind
	add	ip, r1, #TI_CPU_SAVE
	stmia	ip, {r4 - r9, sl, fp, sp, lr}
	mrc	p15, 0, r4, c3, c0, 0
	str	r4, [r1, #TI_CPU_DOMAIN]
	/* User code reads the TLS value from the vectors page's TLS word,
	 * written here through the page's kernel address (none yet early
	 * in start-up).  The data cache is indexed by virtual address: the
	 * store is cleaned to memory and the line user space may hold at
	 * the word's user address dropped (see asm/tls.h). */
	ldr	r4, [r2, #TI_TP_VALUE]
	ldr	r5, =vectors_page
	ldr	r5, [r5]
	cmp	r5, #0
	strne	r4, [r5, #VECTORS_TLS_OFFSET]!
	mcrne	p15, 0, r5, c7, c10, 1		@ clean the kernel's line
	ldrne	r5, =VECTORS_TLS_USER
	mcrne	p15, 0, r5, c7, c6, 1		@ drop user space's line
	movne	r5, #0
	mcrne	p15, 0, r5, c7, c10, 4		@ drain the write buffer
	ldr	r6, [r2, #TI_CPU_DOMAIN]
	mcr	p15, 0, r6, c3, c0, 0
	mov	r5, r0
	add	r4, r2, #TI_CPU_SAVE
	ldr	r0, =thread_notify_head
	ldr	r1, [r0, #THREAD_NOTIFY_FIRST]
	cmp	r1, #0				@ nobody listens: no call
	movne	r1, #THREAD_NOTIFY_SWITCH
	blne	atomic_notifier_call_chain
	mov	r0, r5
	ldmia	r4, {r4 - r9, sl, fp, sp, pc}
ENDPROC(__switch_to)
	.ltorg
