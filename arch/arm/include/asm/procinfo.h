/*
 * Processor records: one per supported core, gathered between
 * __proc_info_begin and __proc_info_end and walked by the boot code before
 * the MMU is on.  The field offsets are shared with the assembly.
 */
#pragma once

#define PROCINFO_CPU_VAL 0
#define PROCINFO_CPU_MASK 4
#define PROCINFO_MM_MMUFLAGS 8
#define PROCINFO_IO_MMUFLAGS 12
#define PROCINFO_INITFUNC 16
#define PROC_INFO_SZ 52

/* ELF hardware capabilities of a core (AT_HWCAP). */
#define HWCAP_SWP (1 << 0)
#define HWCAP_HALF (1 << 1)
#define HWCAP_THUMB (1 << 2)
#define HWCAP_26BIT (1 << 3)
#define HWCAP_FAST_MULT (1 << 4)
#define HWCAP_FPA (1 << 5)
#define HWCAP_VFP (1 << 6)
#define HWCAP_EDSP (1 << 7)
#define HWCAP_IWMMXT (1 << 9)

#ifndef __ASSEMBLY__

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct processor;
struct cpu_tlb_fns;
struct cpu_user_fns;
struct cpu_cache_fns;

struct proc_info_list {
	unsigned int cpu_val;
	unsigned int cpu_mask;
	unsigned long __cpu_mm_mmu_flags; /* first-level flags for normal memory */
	unsigned long __cpu_io_mmu_flags; /* first-level flags for device memory */
	unsigned long __cpu_flush;	  /* set-up routine, as an offset from this record */
	const char *arch_name;
	const char *elf_name;
	unsigned int elf_hwcap;
	const char *cpu_name;
	struct processor *proc;
	struct cpu_tlb_fns *tlb;
	struct cpu_user_fns *user;
	struct cpu_cache_fns *cache;
};

static_assert(offsetof(proc_info_list, cpu_val) == PROCINFO_CPU_VAL);
static_assert(offsetof(proc_info_list, cpu_mask) == PROCINFO_CPU_MASK);
static_assert(offsetof(proc_info_list, __cpu_mm_mmu_flags) == PROCINFO_MM_MMUFLAGS);
static_assert(offsetof(proc_info_list, __cpu_io_mmu_flags) == PROCINFO_IO_MMUFLAGS);
static_assert(offsetof(proc_info_list, __cpu_flush) == PROCINFO_INITFUNC);
static_assert(sizeof(proc_info_list) == PROC_INFO_SZ);

__BEGIN_DECLS
extern const struct proc_info_list __proc_info_begin[], __proc_info_end[];

/* The first record matching the main ID register value, or NULL. */
struct proc_info_list *lookup_processor_type(unsigned int cpuid);
__END_DECLS

#endif /* !__ASSEMBLY__ */
