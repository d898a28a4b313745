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

#ifndef __ASSEMBLY__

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

#endif /* !__ASSEMBLY__ */
