/*
 * What the boot entry leaves behind for the rest of the kernel: the values
 * the boot loader handed over and the control-register value the MMU was
 * switched on with.
 */
#pragma once

/* The initial stack starts this far into init_thread_union. */
#define THREAD_SIZE		8192
#define THREAD_START_SP		(THREAD_SIZE - 8)

/* First-level entries of the fixed boot mappings. */
#define BOOT_DATA_VIRT		0xff800000	/* two sections: the boot data */
#define DEBUG_UART_SECT_VIRT	0xfe000000	/* one section: the SoC registers */
#define DEBUG_UART_SECT_PHYS	0xf1000000
#define PMD_SECT_BIT4		(1 << 4)

/* Boot data recognised by __vet_atags. */
#define OF_DT_MAGIC_LE		0xedfe0dd0	/* d0 0d fe ed read as a little-endian word */
#define ATAG_CORE		0x54410001
#define ATAG_CORE_SIZE		5
#define ATAG_CORE_SIZE_EMPTY	2

#ifdef __ASSEMBLY__

/*
 * Clears the zero-initialised data [start, end), both 32-byte aligned, with
 * eight-register stores, then stores the words of the ".bss_init_words"
 * table (address, value pairs; BSS_INIT_WORD in <ovrin/init.h>), so that
 * data that is zero but for a few words need not be initialised data.
 * Runs before any C code.  Clobbers r0 - r4, r8, r10, ip and lr; leaves fp 0.
 */
	.macro	clear_bss, start, end
	ldr	r0, =\start
	ldr	r1, =\end
	mov	r2, #0
	mov	r3, #0
	mov	r4, #0
	mov	r8, #0
	mov	r10, #0
	mov	fp, #0
	mov	ip, #0
	mov	lr, #0
	b	2f
1:	stmia	r0!, {r2 - r4, r8, r10, fp, ip, lr}
2:	cmp	r0, r1
	blo	1b
	ldr	r0, =__bss_init_words_start
	ldr	r1, =__bss_init_words_end
	b	4f
3:	ldmia	r0!, {r2, r3}
	str	r3, [r2]
4:	cmp	r0, r1
	blo	3b
	.endm

#else /* !__ASSEMBLY__ */

#include <ovrin/compiler.h>
#include <ovrin/types.h>

union thread_union;

__BEGIN_DECLS
extern unsigned int processor_id;
extern unsigned int __machine_arch_type;
extern unsigned long __atags_pointer;
extern unsigned long cr_alignment;
extern union thread_union init_thread_union;

__noreturn void start_kernel(void);
__END_DECLS

#endif /* __ASSEMBLY__ */
